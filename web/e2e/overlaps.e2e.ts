// Fixed layers never sit on what the trader reads: the ping pill clears the last sidebar item,
// and the signal toasts clear the rows of the signal feed, at both window sizes.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { browserSuite, emit } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

describe.each([
  { width: 1440, height: 900 },
  { width: 1024, height: 700 },
])('at $width × $height', (viewport) => {
  it('keeps the last sidebar item clear of the ping pill', async () => {
    const { page } = await open({ viewport });
    await page.getByTestId('ping').waitFor();
    const r = await page.evaluate(() => {
      const nav = document.querySelector('nav.sidebar')!;
      nav.scrollTop = nav.scrollHeight;
      const last = [...nav.querySelectorAll('button.item')].at(-1)!.getBoundingClientRect();
      return { lastBottom: last.bottom, pingTop: document.querySelector('[data-testid="ping"]')!.getBoundingClientRect().top };
    });
    expect(r.lastBottom).toBeLessThanOrEqual(r.pingTop);
  });

  it('keeps the signal feed rows clear of the toasts', async () => {
    const { page } = await open({ viewport, shell: { get_candle_history: [] } });
    await page.locator('section[data-view="signals"]').waitFor();
    const now = Date.now();
    await emit(page, [1, 2, 3].map((i) => ['signal', { id: `s${i}`, source: 'test', symbol: 'BTC', kind: 'long', message: `Long setup number ${i} `.repeat(6), ts: now + i }] as const));
    await page.getByTestId('signal-toasts').locator('.toast').first().waitFor();
    const r = await page.evaluate(() => {
      // The feed's bottom, where the toasts sit, on screen.
      document.querySelector('section[data-view="signals"]')!.scrollIntoView({ block: 'end' });
      const toasts = [...document.querySelectorAll('[data-testid="signal-toasts"] .toast')].map((t) => t.getBoundingClientRect());
      const rows = [...document.querySelectorAll('section[data-view="signals"] .row')].map((t) => t.getBoundingClientRect());
      const meets = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      return { rows: rows.length, covered: rows.filter((row) => toasts.some((t) => meets(row, t))).length };
    });
    expect(r.rows).toBeGreaterThan(0);
    expect(r.covered).toBe(0);
  });
});
