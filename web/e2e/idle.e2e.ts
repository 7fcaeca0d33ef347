// The page at rest in the shell: nothing arrives, so nothing may keep drawing.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { browserSuite, emit, view } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

describe('the page at rest', () => {
  it('runs no animation frame loop and no endless animation while nothing changes, and moves again on an event', async () => {
    // Motion allowed: the page must still find that this browser draws without a GPU.
    const { page } = await open({ shell: {}, motion: true });
    await view(page, 'dashboard').waitFor();
    await page.getByTestId('candle-rail').waitFor();
    // Entrance animations and the boot banner have ended.
    await page.waitForTimeout(2000);
    await page.evaluate(() => {
      const w = window as unknown as { __frames: number };
      w.__frames = 0;
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb) => raf((t) => (w.__frames++, cb(t)));
    });
    const idle = () =>
      page.evaluate(
        () =>
          new Promise<{ frames: number; running: string[]; loops: string | undefined }>((resolve) => {
            const w = window as unknown as { __frames: number };
            w.__frames = 0;
            setTimeout(
              () =>
                resolve({
                  frames: w.__frames,
                  running: document
                    .getAnimations()
                    .filter((a) => a.playState === 'running')
                    .map((a) => (a as CSSAnimation).animationName ?? 'transition'),
                  loops: document.documentElement.dataset.loops,
                }),
              2000,
            );
          }),
      );
    expect(await idle()).toStrictEqual({ frames: 0, running: [], loops: 'off' });
    expect(await page.locator('.ambient').getAttribute('data-mode')).toBe('blobs');

    // A price glides on frames and stops at its target; a signal swells the rail, which settles.
    await emit(page, [
      ['price-composite', { symbol: 'BTC', price: 70123.5, byExchange: { coinbase: 70123.5 }, sourceCount: 1, change24hPct: 1.5 }],
      ['signal', { id: 's1', kind: 'volume-spike', symbol: 'BTC', message: 'x', source: 'test', ts: Date.now(), interval: '5m' }],
    ]);
    await expect.poll(() => page.getByTestId('price-BTC').textContent()).toBe('$70,123.5');
    const moved = await page.evaluate(() => (window as unknown as { __frames: number }).__frames);
    expect(moved).toBeGreaterThan(0);
    await page.waitForTimeout(6000);
    expect((await idle()).frames).toBe(0);
  });
});
