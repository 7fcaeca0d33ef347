// The dashboard's price tiles while prices move: what a change of a figure may touch.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, emit, sidebarItem, view } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });
const shell = { get_candle_history: [], list_alerts: [] };

const TILES = ['BTC', 'ETH', 'SOL', 'ADA', 'DOGE', 'XMR', 'PEPE', 'BNB', 'XRP', 'TRX', 'HYPE', 'ZEC'];
const composite = (symbol: string, price: number) =>
  ['price-composite', { symbol, price, byExchange: { coinbase: price }, sourceCount: 1, change24hPct: 0 }] as const;

interface Glide {
  /** Frames the glide took. */
  frames: number;
  /** Texts the BTC figure showed, in order, and writes to it. */
  texts: string[];
  writes: number;
  /** Tiles whose box moved or changed size in some frame. */
  moved: string[];
}

/** Sends BTC to `price` and follows every frame until its glide has long landed. */
function glideBtc(page: Page, price: number): Promise<Glide> {
  return page.evaluate(
    ({ tiles, price }) =>
      new Promise<Glide>((resolve) => {
        const w = window as unknown as { __vorlanEvents: (b: unknown) => void };
        const box = (s: string) => {
          const r = document.querySelector(`[data-testid="crypto-tiles"] [data-symbol="${s}"]`)!.getBoundingClientRect();
          return [r.x, r.y, r.width, r.height].join();
        };
        const start = Object.fromEntries(tiles.map((s) => [s, box(s)]));
        const figure = document.querySelector('[data-testid="price-BTC"]')!;
        let writes = 0;
        const observer = new MutationObserver((list) => (writes += list.length));
        observer.observe(figure, { subtree: true, childList: true, characterData: true });
        const texts = [figure.textContent ?? ''];
        const moved = new Set<string>();
        let frames = 0;
        const began = performance.now();
        const frame = () => {
          frames++;
          const text = figure.textContent ?? '';
          if (text !== texts.at(-1)) texts.push(text);
          for (const s of tiles) if (box(s) !== start[s]) moved.add(s);
          if (performance.now() - began < 800) requestAnimationFrame(frame);
          else {
            observer.disconnect();
            resolve({ frames, texts, writes, moved: [...moved] });
          }
        };
        w.__vorlanEvents([['price-composite', { symbol: 'BTC', price, byExchange: { coinbase: price }, sourceCount: 1, change24hPct: 0 }]]);
        requestAnimationFrame(frame);
      }),
    { tiles: TILES, price },
  );
}

describe('price tiles under a glide', () => {
  it('keep every tile where it was while a figure changes, and write a figure only when its text changes', async () => {
    const { page, pageErrors } = await open({ shell, motion: true });
    await view(page, 'dashboard').waitFor();
    await emit(page, TILES.map((s, i) => composite(s, s === 'BTC' ? 64_200 : 10 * (i + 1))));
    await expect.poll(() => page.getByTestId('price-BTC').textContent()).toBe('$64,200.00');
    // The entrance animations end.
    await page.waitForTimeout(1500);

    // "$64,200.00" to "$64,200.50": this page draws without a GPU, so its loops stand still and
    // the price lands at once, with no cents between.
    const widening = await glideBtc(page, 64_200.5);
    expect(widening.texts).toStrictEqual(['$64,200.00', '$64,200.50']);
    expect(widening.moved).toStrictEqual([]);

    // A glide within one text: frames, but no write.
    const still = await glideBtc(page, 64_200.501);
    expect(still.frames).toBeGreaterThan(5);
    expect({ texts: still.texts, writes: still.writes }).toStrictEqual({ texts: ['$64,200.50'], writes: 0 });
    expect(pageErrors).toStrictEqual([]);
  });

  it('runs no glide on a view without tiles: the strip above every view shows the landed figure', async () => {
    const { page, context } = await open({ shell, motion: true });
    // A Tuesday with New York open: the strip's "now" figure shows only on an open market's card.
    await context.clock.setFixedTime(new Date('2026-01-27T15:00:00Z'));
    await page.reload();
    await view(page, 'dashboard').waitFor();
    await emit(page, [composite('BTC', 64_200)]);
    await sidebarItem(page, 'glossary').click();
    await view(page, 'glossary').waitFor();
    await page.waitForTimeout(1500);
    const now = page.getByTestId('market-hours').locator('.snap', { hasText: 'now' }).first();
    await expect.poll(() => now.textContent()).toBe('now$64,200');

    const frames = await page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          const w = window as unknown as { __vorlanEvents: (b: unknown) => void };
          let n = 0;
          const raf = window.requestAnimationFrame.bind(window);
          window.requestAnimationFrame = (cb) => raf((t) => (n++, cb(t)));
          w.__vorlanEvents([['price-composite', { symbol: 'BTC', price: 65_000, byExchange: { coinbase: 65_000 }, sourceCount: 1, change24hPct: 0 }]]);
          setTimeout(() => resolve(n), 800);
        }),
    );
    await expect.poll(() => now.textContent()).toBe('now$65,000');
    // The frame that lands the event, and none for a glide (350 ms of them).
    expect(frames).toBeLessThanOrEqual(2);
  });
});
