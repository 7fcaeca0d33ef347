import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { ChartCandle } from '../../lib/backendTypes';

const shell = vi.hoisted(() => ({
  present: true,
  fetchCandles: vi.fn(),
  getCandleHistory: vi.fn(),
  fetchBigTrades: vi.fn(),
}));
vi.mock('../../lib/backendApi', () => ({
  get inDesktopShell() {
    return shell.present;
  },
  get shellReady() {
    return Promise.resolve(shell.present);
  },
  fetchCandles: (...a: unknown[]) => shell.fetchCandles(...a),
  getCandleHistory: (...a: unknown[]) => shell.getCandleHistory(...a),
  fetchBigTrades: (...a: unknown[]) => shell.fetchBigTrades(...a),
  onCandle: async () => () => {},
}));

const { chartCandles, clearWhaleCache, loadChartCandles, loadWhalePrints, whaleTrades, whalePrintsTick } = await import('./chartStore');
const { chartError, chartInterval, chartLoading, chartMarket, chartSymbol } = await import('../../lib/stores/market');

const bars = (n: number): ChartCandle[] => Array.from({ length: n }, (_, i) => ({ time: i * 60, open: 1, high: 1, low: 1, close: 1, volume: 1 }));

beforeEach(() => {
  shell.present = true;
  shell.fetchCandles.mockReset();
  shell.getCandleHistory.mockReset();
  shell.fetchBigTrades.mockReset();
  chartSymbol.set('BTC');
  chartInterval.set('15m');
  chartMarket.set('perp');
  chartCandles.set([]);
  chartError.set(null);
  clearWhaleCache();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('loading chart candles', () => {
  it('caps at 1,500 and clears loading', async () => {
    shell.fetchCandles.mockResolvedValue(bars(1600));
    await loadChartCandles();
    expect(shell.fetchCandles).toHaveBeenCalledWith('BTC', '15m', 1500, 'perp');
    expect(get(chartCandles)).toHaveLength(1500);
    expect(get(chartLoading)).toBe(false);
  });

  it('a coin without live candles reports the failure and tries no live buffer', async () => {
    chartSymbol.set('WIF');
    shell.fetchCandles.mockRejectedValue(new Error('OKX said 51001'));
    await loadChartCandles();
    expect(shell.getCandleHistory).not.toHaveBeenCalled();
    expect(get(chartError)).toBe('No perp candles for WIF (OKX said 51001)');
  });

  it('a live coin with no candles falls back to the live buffer', async () => {
    chartMarket.set('spot');
    shell.fetchCandles.mockResolvedValue([]);
    shell.getCandleHistory.mockResolvedValue([{ time: 60, open: 1, high: 2, low: 0.5, close: 1.5 }]);
    await loadChartCandles();
    expect(get(chartCandles)).toEqual([{ time: 60, open: 1, high: 2, low: 0.5, close: 1.5, volume: 0 }]);
    expect(get(chartError)).toBeNull();
  });

  it('drops the answer when the coin changed meanwhile', async () => {
    let answer!: (v: ChartCandle[]) => void;
    shell.fetchCandles.mockReturnValueOnce(new Promise((ok) => (answer = ok)));
    const first = loadChartCandles();
    chartSymbol.set('ETH');
    shell.fetchCandles.mockResolvedValueOnce(bars(3));
    await loadChartCandles();
    answer(bars(9));
    await first;
    expect(get(chartCandles)).toHaveLength(3);
  });
});

describe('whale prints', () => {
  const trade = (id: string, ts: number) => ({ id, ts, venue: 'Bybit', price: 100, usd: 3e5, side: 1 as const });

  it('shows the cached prints of a coin at once and keeps them across answers', async () => {
    const now = Date.now();
    shell.fetchBigTrades.mockResolvedValueOnce({ trades: [trade('a', now - 1000)], venues: ['Bybit'], errors: [] });
    await loadWhalePrints('BTC', 100);
    shell.fetchBigTrades.mockResolvedValueOnce({ trades: [trade('a', now - 1000), trade('b', now)], venues: ['Bybit', 'OKX'], errors: ['Gate: timeout'] });
    await loadWhalePrints('BTC', 100);
    expect(shell.fetchBigTrades).toHaveBeenCalledWith('BTC', 250_000);
    expect(get(whaleTrades)).toMatchObject({ symbol: 'BTC', venues: ['Bybit', 'OKX'], errors: ['Gate: timeout'], demo: false, minUsd: 250_000 });
    expect(get(whaleTrades).trades.map((t) => t.id)).toEqual(['b', 'a']);

    shell.fetchBigTrades.mockReturnValueOnce(new Promise(() => {}));
    whalePrintsTick('ETH', 10);
    expect(get(whaleTrades)).toMatchObject({ symbol: 'ETH', trades: [], minUsd: 100_000 });
    shell.fetchBigTrades.mockReturnValueOnce(new Promise(() => {}));
    whalePrintsTick('BTC', 100);
    expect(get(whaleTrades).trades.map((t) => t.id)).toEqual(['b', 'a']);
  });

  it('a failure keeps the prints and shows the error', async () => {
    shell.fetchBigTrades.mockResolvedValueOnce({ trades: [trade('a', Date.now())], venues: ['Bybit'], errors: [] });
    await loadWhalePrints('BTC', 100);
    shell.fetchBigTrades.mockRejectedValueOnce(new Error('fetch_big_trades timed out'));
    await loadWhalePrints('BTC', 100);
    expect(get(whaleTrades)).toMatchObject({ errors: ['fetch_big_trades timed out'] });
    expect(get(whaleTrades).trades).toHaveLength(1);
  });

  it('outside the shell the prints are demo data from the venue "demo"', async () => {
    shell.present = false;
    await loadWhalePrints('SOL', 140);
    const s = get(whaleTrades);
    expect(s).toMatchObject({ symbol: 'SOL', demo: true, venues: ['demo'], minUsd: 50_000 });
    expect(s.trades.length).toBeGreaterThanOrEqual(3);
    for (const t of s.trades) expect(Math.abs(t.price / 140 - 1)).toBeLessThan(0.02);
  });
});
