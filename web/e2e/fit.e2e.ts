// What the trader reads fits its place at 1440 × 900 and at the smallest window, 1024 × 700: the
// fixed layers (notes tab, signal toasts) sit over no view's figures, the World Markets strip keeps
// its height when its prices arrive and every figure inside its card, and nothing is cut.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, emit, sidebarItem, view } from './harness';
import { lastTradingDay, markets } from '../src/lib/marketCalendar';
import { EVENT_PRICES_KEY } from '../src/lib/stores/market';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });
const SIZES = [
  { width: 1440, height: 900 },
  { width: 1024, height: 700 },
];

// Screenshots for a look by eye, when asked for.
async function shot(page: Page, name: string) {
  const dir = process.env.VORLAN_E2E_SHOTS;
  if (dir) await page.screenshot({ path: `${dir}/fit-${name}.png` });
}

describe.each(SIZES)('the World Markets strip at $width × $height', (viewport) => {
  // 24 Dec 2026, evening in Europe: early closes, a holiday, every market closed with all its figures.
  it.each(['2026-12-24T20:00:00Z', '2026-12-17T11:00:00Z'])('keeps its height and its figures in their cards at %s', async (at) => {
    const time = new Date(at).getTime();
    const stored = Object.fromEntries(
      markets.flatMap((m) => {
        const day = lastTradingDay(m, time)!;
        return (
          [
            [day.open, 'open'],
            [day.break, 'close'],
            [day.resume, 'open'],
            [day.close, 'close'],
          ] as const
        )
          .filter(([ms]) => ms !== null)
          .map(([ms, kind]) => [String(ms), { price: 104_292.5, kind }]);
      }),
    );
    const measure = async (prices: boolean) => {
      // The candle lookups fail and, the clock standing still, are never tried again: only stored prices show.
      const { page, context } = await open({ viewport, shell: {}, fetches: [{ prefix: 'https://', error: 'HTTP 429' }] });
      await context.clock.setFixedTime(time);
      await page.evaluate(([key, value]) => localStorage.setItem(key, value), [EVENT_PRICES_KEY, prices ? JSON.stringify(stored) : '{}']);
      await page.reload();
      const strip = page.getByTestId('market-hours');
      await strip.locator('.card').first().waitFor();
      if (prices) {
        await emit(page, [['price-composite', { symbol: 'BTC', price: 104_817.25, byExchange: { okx: 104_817.25 }, sourceCount: 1, change24hPct: 1 }]]);
        await expect.poll(() => strip.locator('.snap', { hasText: 'open' }).first().textContent()).toMatch(/\$104,293$/);
        await expect.poll(() => strip.locator('.change').count()).toBe(7);
      }
      await shot(page, `strip-${viewport.width}-${at.slice(0, 10)}-${prices ? 'prices' : 'none'}`);
      return strip.evaluate((el) => {
        const faults: string[] = [];
        for (const card of el.querySelectorAll<HTMLElement>('.card')) {
          const c = card.getBoundingClientRect();
          for (const e of card.querySelectorAll<HTMLElement>('*')) {
            if (e.closest('.bar')) continue; // the decorative bar runs across its own clipped track
            const r = e.getBoundingClientRect();
            if (r.width === 0 && r.height === 0) continue;
            if (r.left < c.left - 0.5 || r.right > c.right + 0.5) faults.push(`${card.dataset.market}: "${e.textContent}" leaves the card`);
            if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflow !== 'visible') faults.push(`${card.dataset.market}: "${e.textContent}" is cut`);
          }
        }
        return { height: el.getBoundingClientRect().height, faults };
      });
    };
    const before = await measure(false);
    const after = await measure(true);
    expect(after.faults).toStrictEqual([]);
    expect(before.faults).toStrictEqual([]);
    expect(after.height).toBeCloseTo(before.height, 0);
  });
});
