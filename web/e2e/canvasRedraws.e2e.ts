// The chart's and the order flow's canvases in the shell: data that comes again unchanged draws
// nothing, a burst of changes within one frame draws as much as a single change, and a hidden page
// draws nothing until it shows again.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, emit, sidebarItem, view } from './harness';
import { countDrawsAndChanges, countsOf } from './viewCost';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const BAR_S = 900;
const lastBarTime = () => Math.floor(Date.now() / 1000 / BAR_S) * BAR_S;

function candles(count: number) {
  const last = lastBarTime();
  return Array.from({ length: count }, (_, i) => {
    const open = 90_000 + 400 * Math.sin(i / 9);
    const close = open + 120 * Math.cos(i / 4);
    return { time: last - (count - 1 - i) * BAR_S, open, high: Math.max(open, close) + 60, low: Math.min(open, close) - 60, close, volume: 10 + (i % 17) };
  });
}

/** Footprint minute bars ending at the current minute, 40 rows of 10 around 90,000. */
function footprintBars(count: number) {
  const now = Math.floor(Date.now() / 60_000) * 60;
  return Array.from({ length: count }, (_, i) => {
    const lo = 89_800 + (i % 7) * 10;
    const rows = Array.from({ length: 40 }, (_, k) => [lo + k * 10, 1 + ((k * 7 + i) % 13), 1 + ((k * 5 + i) % 11)]);
    const buy = rows.reduce((a, c) => a + c[1], 0);
    const sell = rows.reduce((a, c) => a + c[2], 0);
    return {
      t: now - (count - 1 - i) * 60, o: lo + 170, h: lo + 390, l: lo, c: lo + 200, buy, sell,
      perpBuy: buy * 0.7, perpSell: sell * 0.7, spotBuy: buy * 0.3, spotSell: sell * 0.3,
      maxD: Math.max(0, buy - sell), minD: Math.min(0, buy - sell), n: 400, rows, big: [],
    };
  });
}

const history = candles(300);
const bars = footprintBars(60);
const lastCandle = history.at(-1)!;
const lastBar = bars.at(-1)!;

interface Case {
  name: string;
  id: 'chart' | 'orderflow';
  ready: (page: Page) => Promise<void>;
  /** The last candle or bar; `k` > 0 moves its close by k ticks. */
  event: (k: number) => [string, unknown];
  /** Until the view has taken an event and drawn it: the order flow gathers live bars for a while. */
  settleMs: number;
  /** How many frames the chart has drawn, where the view counts them. */
  frames?: (page: Page) => Promise<number>;
}

const CASES: Case[] = [
  {
    name: 'chart',
    id: 'chart',
    ready: async (page) => {
      await view(page, 'chart').getByRole('button', { name: 'Spot', exact: true }).click();
      await expect.poll(() => page.getByTestId('chart-layer').getAttribute('data-draw-ms'), { timeout: 20_000 }).not.toBeNull();
    },
    event: (k) => ['candle', { symbol: 'BTC', interval: '15m', candle: { ...lastCandle, volume: undefined, close: lastCandle.close + k } }],
    settleMs: 300,
  },
  {
    name: 'order flow',
    id: 'orderflow',
    ready: (page) => page.getByTestId('of-side').waitFor(),
    event: (k) => ['orderflow-live', { symbol: 'BTC', bars: [{ ...lastBar, c: lastBar.c + 10 * k, buy: lastBar.buy + k }] }],
    settleMs: 900,
    frames: async (page) => Number((await page.getByTestId('of-chart-host').getAttribute('data-frames')) ?? 0),
  },
];

/** The page as the window's being minimised or covered makes it: hidden, with the event that says so. */
const setHidden = (page: Page, hidden: boolean) =>
  page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);

describe('canvas redraws', () => {
  it.each(CASES)('draws the $name again only for changed data, once for a burst, never while hidden', async ({ id, ready, event, settleMs, frames }) => {
    const { page, context, pageErrors } = await open({
      shell: {
        get_candle_history: [],
        fetch_candles: history,
        orderflow_history: bars,
        orderflow_status: { symbols: ['BTC', 'ETH', 'SOL'], ticks: [1, 0.1, 0.01], venues: [] },
      },
    });
    await context.addInitScript(countDrawsAndChanges);
    await page.reload();
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    await sidebarItem(page, id).click();
    await ready(page);
    // The view's first loads and their draws are over; the live candle or bar as it stands is in.
    await emit(page, [event(0)]);
    await page.waitForTimeout(3000);
    // Draws from sending until the count has stood still for a while: a loaded machine draws late.
    const drawsOver = async (send: () => Promise<void>) => {
      const before = (await countsOf(page)).draws;
      await send();
      await page.waitForTimeout(settleMs);
      let now = (await countsOf(page)).draws;
      for (let last = -1; now !== last; ) {
        last = now;
        await page.waitForTimeout(settleMs);
        now = (await countsOf(page)).draws;
      }
      return now - before;
    };
    // The same candle or bar again, a few times: no canvas is cleared, neither the series' nor the layer's.
    expect(await drawsOver(async () => {
      for (let i = 0; i < 4; i++) await emit(page, [event(0)]);
    })).toBe(0);
    const framesBefore = await frames?.(page);
    const one = await drawsOver(() => emit(page, [event(1)]));
    expect(one).toBeGreaterThan(0);
    // One change, one frame: nothing in it asks the chart to lay itself out and draw again.
    if (frames) expect((await frames(page)) - framesBefore!).toBe(1);
    // Ten changes delivered in one batch draw as one.
    expect(await drawsOver(() => emit(page, Array.from({ length: 10 }, (_, k) => event(k + 2))))).toBe(one);
    // A hidden page draws nothing; it catches up when shown again.
    expect(await drawsOver(async () => (await setHidden(page, true), emit(page, [event(20)])))).toBe(0);
    expect(await drawsOver(() => setHidden(page, false))).toBeGreaterThan(0);
    expect(pageErrors).toStrictEqual([]);
  });
});
