import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import type { Ohlcv } from '../../lib/analysis/indicators';
import { breakText, createScanner, passesFilter, scanPriceText, scanSymbol, sortScanRows, type ScanRow } from './scanner';

const HOUR = 3600;
const MONDAY = Date.UTC(2026, 0, 5) / 1000;

/** Hourly bars along f, up bars with volume `upVol`, down bars with `downVol`. */
function series(n: number, f: (i: number) => number, upVol = 2, downVol = 1): Ohlcv[] {
  const out: Ohlcv[] = [];
  for (let i = 0; i < n; i++) {
    const open = f(i);
    const close = f(i + 1);
    out.push({ time: MONDAY + i * HOUR, open, high: Math.max(open, close) + 0.2, low: Math.min(open, close) - 0.2, close, volume: close >= open ? upVol : downVol });
  }
  return out;
}

// A rising zigzag: higher highs, fresh breaks up, most volume on up bars.
const rising = (i: number) => 100 + i * 0.4 + 3 * Math.sin((i * 2 * Math.PI) / 12);
const falling = (i: number) => 300 - rising(i);
const sideways = (i: number) => 100 + 3 * Math.sin((i * 2 * Math.PI) / 12);

describe('scanSymbol', () => {
  it('needs 60 candles', () => {
    const bars = series(60, rising);
    expect(scanSymbol('BTC', bars.slice(1), HOUR)).toBeNull();
    expect(scanSymbol('BTC', bars, HOUR)).not.toBeNull();
  });

  it.each([
    ['rising', series(100, rising), { trend: 'up', event: 'BOS ↑', eventDir: 1, evAgo: 4, pos: 'above', buyShare: 0.75, score: 6 }, [1, 1, 1]],
    ['falling', series(100, falling, 1, 2), { trend: 'down', event: 'BOS ↓', eventDir: -1, evAgo: 4, pos: 'below', buyShare: 0.25, score: -6 }, [-1, -1, -1]],
    // The last break 10 bars back still counts; 11 bars back it does not.
    ['break 10 bars old', series(82, rising), { trend: 'up', evAgo: 10, pos: 'above', score: 6 }, [1, 1, 1]],
    ['break 11 bars old', series(83, rising), { trend: 'up', evAgo: 11, pos: 'above', score: 5 }, [1, 1, 1]],
    // No break, inside the value area: only VWAP side, up-bar share and RSI add up.
    ['sideways', series(100, sideways, 1, 1), { trend: 'range', event: '—', eventDir: 0, evAgo: null, pos: 'inside', score: 3 }, [1, 1, 1]],
  ] as const)('scores a %s market', (_name, bars, want, [vwapSide, shareSide, rsiSide]) => {
    const row = scanSymbol('BTC', bars, HOUR)!;
    expect(row).toMatchObject(want);
    expect(Math.sign(row.vwDist!)).toBe(vwapSide);
    expect(Math.sign(row.buyShare! - 0.5)).toBe(shareSide);
    expect(Math.sign(row.rsi! - 50)).toBe(rsiSide);
    expect(row.price).toBe(bars.at(-1)!.close);
    expect(row.spark).toStrictEqual(bars.slice(-48).map((b) => b.close));
  });

  it('takes the one-day change over a day of bars and tags a spike of the last 6 bars', () => {
    const bars = series(100, rising);
    const row = scanSymbol('BTC', bars, HOUR)!;
    expect(row.ch24).toBeCloseTo(((bars[99].close - bars[75].close) / bars[75].close) * 100, 9);
    expect(row.spike).toBeNull();
    const spiked = bars.map((b, i) => (i === 95 ? { ...b, volume: 10 } : b));
    expect(scanSymbol('BTC', spiked, HOUR)!.spike).toMatch(/^(climax|absorption|spike) \d+\.\d×$/);
    const old = bars.map((b, i) => (i === 90 ? { ...b, volume: 10 } : b));
    expect(scanSymbol('BTC', old, HOUR)!.spike).toBeNull();
    // Daily bars: one bar per day.
    const daily = bars.map((b, i) => ({ ...b, time: MONDAY + i * 86_400 }));
    expect(scanSymbol('BTC', daily, 86_400)!.ch24).toBeCloseTo(((bars[99].close - bars[98].close) / bars[98].close) * 100, 9);
  });
});

const row = (symbol: string, over: Partial<ScanRow>): ScanRow => ({
  symbol, price: 1, ch24: null, trend: 'range', event: '—', eventDir: 0, evAgo: null, rvol: null, buyShare: null, spike: null,
  vwDist: null, pos: null, rsi: null, score: 0, spark: [], ...over,
});

describe('table', () => {
  it('orders by strength, bullish first on ties, and other columns descending with missing values last', () => {
    const rows = [row('A', { score: 3, rsi: 40 }), row('B', { score: -4, rsi: null }), row('C', { score: 4, rsi: 70 }), row('D', { score: -1, rsi: 55 })];
    expect(sortScanRows(rows, 'score').map((r) => r.symbol)).toStrictEqual(['C', 'B', 'A', 'D']);
    expect(sortScanRows(rows, 'rsi').map((r) => r.symbol)).toStrictEqual(['C', 'D', 'A', 'B']);
  });

  it.each([
    ['bull', row('x', { score: 3 }), true],
    ['bull', row('x', { score: 2 }), false],
    ['bear', row('x', { score: -3 }), true],
    ['choch', row('x', { event: 'CHoCH ↑', evAgo: 10 }), true],
    ['choch', row('x', { event: 'CHoCH ↑', evAgo: 11 }), false],
    ['choch', row('x', { event: 'BOS ↑', evAgo: 1 }), false],
    ['surge', row('x', { rvol: 1.8 }), true],
    ['surge', row('x', { rvol: null }), false],
    ['all', row('x', {}), true],
  ] as const)('filter %s', (filter, r, want) => expect(passesFilter(r, filter)).toBe(want));

  it.each([
    [64_210.6, '64,211'],
    [148.456, '148.46'],
    [0.000009123, '0.00000912'],
    [0.4217, '0.422'],
  ])('price %s reads %s', (p, want) => expect(scanPriceText(p)).toBe(want));

  it('shows a break with its age', () => {
    expect(breakText({ event: 'CHoCH ↓', evAgo: 3 })).toBe('CHoCH ↓ · 3b');
    expect(breakText({ event: '—', evAgo: null })).toBe('—');
  });
});

describe('createScanner', () => {
  const good = series(100, rising);

  /** A loader whose answers the test releases coin by coin. */
  function gated() {
    const waiting = new Map<string, (v: readonly Ohlcv[] | null) => void>();
    const asked: string[] = [];
    const load = (symbol: string) =>
      new Promise<readonly Ohlcv[] | null>((resolve) => {
        asked.push(symbol);
        waiting.set(symbol, resolve);
      });
    const release = async (symbol: string, value: readonly Ohlcv[] | null = good) => {
      waiting.get(symbol)!(value);
      for (let i = 0; i < 5; i++) await Promise.resolve();
    };
    return { load, asked, release };
  }
  const noPause = () => Promise.resolve();

  it('runs two workers in universe order, counts every coin, and lists failures and short series under no data', async () => {
    const scanner = createScanner(
      async (symbol) => {
        if (symbol === 'BAD') throw new Error('rate limited');
        return symbol === 'SHORT' ? good.slice(0, 59) : good;
      },
      noPause,
      () => 42,
    );
    await scanner.run(['BTC', 'BAD', 'SHORT', 'ETH'], '1h', HOUR);
    const s = get(scanner.state);
    expect(s).toMatchObject({ running: false, done: 4, total: 4, noData: ['BAD', 'SHORT'], scannedAt: 42 });
    expect(s.rows.map((r) => r.symbol)).toStrictEqual(['BTC', 'ETH']);
  });

  it('drops the answers of a superseded scan and stops after the current coin', async () => {
    const g = gated();
    const scanner = createScanner(g.load, noPause);
    const first = scanner.run(['A', 'B', 'C'], '1h', HOUR);
    expect(g.asked).toStrictEqual(['A', 'B']);
    const second = scanner.run(['X'], '1h', HOUR);
    await g.release('A');
    await g.release('B');
    await first;
    // The old workers took no further coin and left no row behind.
    expect(g.asked).toStrictEqual(['A', 'B', 'X']);
    expect(get(scanner.state)).toMatchObject({ running: true, done: 0, total: 1, rows: [] });
    await g.release('X');
    await second;
    expect(get(scanner.state).rows.map((r) => r.symbol)).toStrictEqual(['X']);

    const third = scanner.run(['P', 'Q', 'R', 'S'], '1h', HOUR);
    scanner.stop();
    await g.release('P');
    await g.release('Q');
    await third;
    expect(g.asked.slice(3)).toStrictEqual(['P', 'Q']);
    expect(get(scanner.state)).toMatchObject({ running: false, done: 0 });
  });
});

describe('scanner prices at their edges', () => {
  it.each([
    [1.234e-7, '0.000000123'],
    [999.996, '1,000'],
    [0.99999, '1.00'],
  ])('%s reads %s', (v, text) => {
    expect(scanPriceText(v)).toBe(text);
  });
});
