// The dashboard in the shell under the back end's live rates: every coin's composite price and CVD
// (and the books of the coins read) every 200 ms, candles with their bias every 250 ms, volume every
// second, open interest now and then. Main-thread figures of the dashboard open against a view that
// reads none of it, which must stay nearly idle.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { COST_SECONDS, browserSuite } from './harness';
import { startStream } from './liveStream';
import { costWhileOpen, type ViewCost } from './viewCost';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const shell = { get_candle_history: [], list_alerts: [] };
const ready = (page: Page) => page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });

describe('the dashboard at live rates', () => {
  it(`prints the dashboard's main-thread cost over ${COST_SECONDS} s of live-rate events`, async () => {
    const { page, pageErrors } = await open({ shell, motion: true });
    await ready(page);
    await startStream(page);
    const books = () => page.evaluate(() => (window as unknown as { __streamed: { books: number } }).__streamed.books);
    const booksBefore = await books();
    const baseline = await costWhileOpen(page, 'glossary', COST_SECONDS * 1000, { viewMutations: true });
    const glossaryBooks = (await books()) - booksBefore;
    const dashboard = await costWhileOpen(page, 'dashboard', COST_SECONDS * 1000, { viewMutations: true });
    const events = await page.evaluate(() => (window as unknown as { __streamed: { events: number } }).__streamed.events);
    const share = (c: ViewCost) => `${((c.TaskDuration / (COST_SECONDS * 1000)) * 100).toFixed(1)}%`;
    console.log(
      JSON.stringify({ windowMs: COST_SECONDS * 1000, events, baseline, dashboard, mainThread: { baseline: share(baseline), dashboard: share(dashboard) } }),
    );
    // Glossary reads none of it: no book is sent for it, its text never changes, and the page's main
    // thread stays nearly idle (renderer CPU time, which does not grow while waiting for a core;
    // measured near 9 % of the window with the decorative loops on).
    expect(glossaryBooks).toBe(0);
    expect(baseline.viewMutations).toBe(0);
    expect(baseline.rendererCpu).toBeLessThan(COST_SECONDS * 1000 * 0.25);
    // What reached the tiles while it ran.
    await expect.poll(() => page.getByTestId('crypto-tiles').locator('.src').allTextContents()).toContain('2x');
    expect(pageErrors).toStrictEqual([]);
  }, 150_000);
});

describe('a burst of events', () => {
  it('lands a burst of one coin within a frame as one update of its tile, showing the last', async () => {
    const { page } = await open({ shell });
    await ready(page);
    const N = 20;
    const result = await page.evaluate(
      (N) =>
        new Promise<{ writes: number; frames: number; shown: string }>((resolve) => {
          const w = window as unknown as { __vorlanEvents: (b: unknown) => void };
          const composite = (i: number) => ['price-composite', { symbol: 'BTC', price: 70_000 + i, byExchange: { okx: 70_000 + i }, sourceCount: 1, change24hPct: i / 10, quote: 'USDT' }];
          // The first price, so the tile has its change figure to rewrite.
          w.__vorlanEvents([composite(0)]);
          const settle = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          void settle().then(() => {
            const chg = document.querySelector('[data-symbol="BTC"] .chg')!;
            let writes = 0;
            new MutationObserver((list) => (writes += list.length)).observe(chg, { subtree: true, characterData: true, childList: true });
            let frames = 0;
            let counting = true;
            const count = () => {
              frames++;
              if (counting) requestAnimationFrame(count);
            };
            requestAnimationFrame(count);
            // Each event its own task, as the shell's script evaluations are.
            const channel = new MessageChannel();
            let i = 1;
            channel.port1.onmessage = () => {
              w.__vorlanEvents([composite(i)]);
              if (++i <= N) return;
              const framesDuring = frames;
              void settle().then(() => {
                counting = false;
                resolve({ writes, frames: framesDuring, shown: chg.textContent ?? '' });
              });
            };
            for (let k = 1; k <= N; k++) channel.port2.postMessage(k);
          });
        }),
      N,
    );
    expect(result.shown).toBe('+2.00%');
    // One write per frame the burst spanned (a frame may fall inside it), not one per event.
    expect(result.writes).toBeLessThanOrEqual(result.frames + 1);
    expect(result.writes).toBeLessThan(N / 2);
  });
});
