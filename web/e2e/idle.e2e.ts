// The page at rest in the shell: nothing arrives, so nothing may keep drawing.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { browserSuite, emit, sidebarItem, view } from './harness';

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
    await expect.poll(() => page.getByTestId('price-BTC').textContent()).toBe('$70,123.50');
    const moved = await page.evaluate(() => (window as unknown as { __frames: number }).__frames);
    expect(moved).toBeGreaterThan(0);
    await page.waitForTimeout(6000);
    expect((await idle()).frames).toBe(0);
  });

  it('keeps the candle rail still while signals keep coming, redrawing it once swollen and once settled', async () => {
    const { page } = await open({ shell: {}, motion: true });
    await sidebarItem(page, 'glossary').click();
    await view(page, 'glossary').waitFor();
    await page.getByTestId('candle-rail').waitFor();
    await page.waitForTimeout(2000);
    // A live market's signals: one a second for five seconds, then none until the swell settles.
    const drawn = await page.evaluate(
      () =>
        new Promise<{ redraws: number; frames: number }>((resolve) => {
          const w = window as unknown as { __vorlanEvents: (b: unknown) => void };
          const rect = document.querySelector('[data-testid="candle-rail"] rect')!;
          let redraws = 0;
          let frames = 0;
          const raf = window.requestAnimationFrame.bind(window);
          window.requestAnimationFrame = (cb) => raf((t) => (frames++, cb(t)));
          new MutationObserver(() => redraws++).observe(rect, { attributes: true, attributeFilter: ['height'] });
          let n = 0;
          const timer = setInterval(() => {
            w.__vorlanEvents([['signal', { id: `s${n}`, kind: 'volume-spike', symbol: 'BTC', message: 'x', source: 'test', ts: Date.now(), interval: '5m' }]]);
            if (++n === 5) clearInterval(timer);
          }, 1000);
          setTimeout(() => resolve({ redraws, frames }), 11_000);
        }),
    );
    // Before, the swell played out on every frame: about 60 redraws a second for nine seconds.
    expect(drawn.redraws).toBeGreaterThanOrEqual(1);
    expect(drawn.redraws).toBeLessThanOrEqual(2);
    expect(drawn.frames).toBeLessThanOrEqual(4);
  });
});

// Every requestAnimationFrame callback of the page, installed before the page's own scripts so the
// loops they start are counted too: the frame's time (shared by the callbacks of one frame) and
// when the callback ran.
function countFrames() {
  const w = window as unknown as { __raf: Array<[number, number]> };
  w.__raf = [];
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => (w.__raf.push([t, performance.now()]), cb(t)));
}

const TILES = ['BTC', 'ETH', 'SOL', 'ADA', 'DOGE', 'XMR', 'PEPE', 'BNB', 'XRP', 'TRX', 'HYPE', 'ZEC'];
// A glide's length (PRICE_TWEEN_MS), and the time from a tick's clock reading to its glide's start.
const GLIDE_MS = 350;
const SLACK_MS = 50;

describe('the dashboard with prices moving', () => {
  it('draws moving prices with one frame callback a frame, only while a changed price glides, none while prices repeat', async () => {
    const { page, context } = await open({ shell: {}, motion: true });
    await context.addInitScript(countFrames);
    await page.reload();
    await view(page, 'dashboard').waitFor();
    await page.getByTestId('candle-rail').waitFor();
    // The first prices land at once; then the entrance animations end.
    await page.evaluate((tiles) => {
      const w = window as unknown as { __vorlanEvents: (b: unknown) => void; __walk: Record<string, number> };
      w.__walk = Object.fromEntries(tiles.map((s, i) => [s, 100 * (i + 1)]));
      w.__vorlanEvents(tiles.map((symbol) => ['price-composite', { symbol, price: w.__walk[symbol], byExchange: { coinbase: w.__walk[symbol] }, sourceCount: 1, change24hPct: 0 }]));
    }, TILES);
    await page.waitForTimeout(2500);

    // A seeded random walk: every 200 ms (the back end's spacing of one coin's composites) each
    // tile's price moves with even odds, else repeats; the shell hands each tick over as one batch.
    const run = (ticks: number, moving: boolean) =>
      page.evaluate(
        ({ tiles, ticks, moving }) =>
          new Promise<{ changed: number; ticks: number[]; raf: Array<[number, number]>; btc: number }>((resolve) => {
            const w = window as unknown as { __raf: Array<[number, number]>; __vorlanEvents: (b: unknown) => void; __walk: Record<string, number> };
            const walk = w.__walk;
            let seed = 35;
            const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
            let changed = 0;
            const changedAt: number[] = [];
            let n = 0;
            w.__raf = [];
            const timer = setInterval(() => {
              let moved = 0;
              const batch = tiles.map((symbol) => {
                if (moving && random() < 0.5) {
                  walk[symbol] = Math.round(walk[symbol] * (1 + (random() - 0.5) / 50) * 100) / 100 + 0.01;
                  moved++;
                }
                return ['price-composite', { symbol, price: walk[symbol], byExchange: { coinbase: walk[symbol] }, sourceCount: 1, change24hPct: 0 }];
              });
              if (moved) changedAt.push(performance.now());
              changed += moved;
              w.__vorlanEvents(batch);
              if (++n < ticks) return;
              clearInterval(timer);
              // The glides of the last tick land within their own length.
              setTimeout(() => resolve({ changed, ticks: changedAt, raf: w.__raf, btc: walk.BTC }), 1000);
            }, 200);
          }),
        { tiles: TILES, ticks, moving },
      );

    const moving = await run(25, true);
    expect(moving.changed).toBeGreaterThan(100);
    // What reached the tiles: BTC shows the walk's last price.
    expect(Number((await page.getByTestId('price-BTC').textContent())?.replace(/[$,]/g, ''))).toBeCloseTo(moving.btc, 1);
    const perFrame = new Map<number, number>();
    for (const [t] of moving.raf) perFrame.set(t, (perFrame.get(t) ?? 0) + 1);
    expect(perFrame.size).toBeGreaterThan(0);
    // One loop for the whole page: twelve gliding tiles still cost one callback a frame.
    expect(Math.max(...perFrame.values())).toBe(1);
    // And it runs only while a changed price glides: a callback follows a tick that moved a price,
    // or a frame at which that tick's glide was still under way (late frames don't count against it).
    const stray = moving.raf.filter(([, at], i) => {
      const prev = i > 0 ? moving.raf[i - 1][1] : -Infinity;
      return !moving.ticks.some((tick) => (tick > prev && tick <= at) || (tick <= prev && prev < tick + GLIDE_MS + SLACK_MS));
    });
    expect(stray).toStrictEqual([]);
    // The same prices again at the same rate: nothing to draw.
    const repeated = await run(10, false);
    expect({ changed: repeated.changed, callbacks: repeated.raf.length }).toStrictEqual({ changed: 0, callbacks: 0 });
  });
});
