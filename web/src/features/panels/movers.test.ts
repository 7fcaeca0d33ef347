import { describe, expect, it } from 'vitest';
import { compoundedChange, extremes, formatMoverChange, formatMoverPrice, moverRow, moverSummary, nextMoverSort, plural, sortMovers, type MoverRow } from './movers';
import type { SeriesCandle } from '../../lib/stores/rules';

const day = (i: number, open: number | null, close: number | null, high: number | null = null, low: number | null = null): SeriesCandle => ({
  time: 1_767_225_600 + i * 86_400,
  open,
  high: high ?? Math.max(open ?? 0, close ?? 0),
  low: low ?? Math.min(open ?? Infinity, close ?? Infinity),
  close,
});

describe('7-day change', () => {
  it('compounds the seven days before the forming one', () => {
    // Day 0 lies outside the window; day 8 is still forming.
    const daily = [day(0, 100, 200), ...[10, -10, 0, 5, 0, 0, 0].map((p, i) => day(i + 1, 100, 100 + p)), day(8, 100, 50)];
    expect(compoundedChange(daily)).toBeCloseTo((1.1 * 0.9 * 1.05 - 1) * 100, 10);
  });

  it.each([
    ['no candles', []],
    ['only today', [day(0, 100, 110)]],
    ['earlier days without an open', [day(0, null, 10), day(1, 0, 10), day(2, 100, 110)]],
  ])('is null with %s', (_, daily) => {
    expect(compoundedChange(daily)).toBeNull();
  });

  it('skips a day without an open', () => {
    expect(compoundedChange([day(0, 100, 110), day(1, null, 120), day(2, 100, 100)])).toBeCloseTo(10, 10);
  });
});

describe('45-day extremes', () => {
  it.each([
    ['one candle: no earlier day to beat', [day(0, 1, 2, 3, 0.5)], false, false],
    ['a new high', [day(0, 1, 2, 3, 0.5), day(1, 2, 4, 4, 1.5)], true, false],
    ['a tied low', [day(0, 1, 2, 3, 0.5), day(1, 2, 1, 2, 0.5)], false, true],
    ['inside the range', [day(0, 1, 2, 3, 0.5), day(1, 2, 2, 2.5, 1)], false, false],
    ['today without a high', [day(0, 1, 2, 3, 0.5), { ...day(1, 2, 2), high: null, low: null }], false, false],
  ])('%s', (_, daily, isHigh, isLow) => {
    expect(extremes(daily)).toStrictEqual({ isHigh, isLow });
  });
});

describe('rows', () => {
  it('fills only 24h from the price store when there are no candles', () => {
    expect(moverRow('BTC', [], [], -1.5)).toStrictEqual({ symbol: 'BTC', price: null, change1h: null, change24h: -1.5, change7d: null, isHigh: false, isLow: false });
  });

  it('takes the price from the last daily close and 1h from the last hourly candle', () => {
    const r = moverRow('ETH', [day(0, 100, 110), day(1, 110, 121)], [day(0, 200, 210), day(1, 210, 189)], undefined);
    expect([r.price, r.change24h]).toStrictEqual([121, null]);
    expect(r.change1h).toBeCloseTo(-10, 10);
    expect(r.change7d).toBeCloseTo(10, 10);
  });
});

const m = (symbol: string, change24h: number | null, change1h: number | null = null, over: Partial<MoverRow> = {}): MoverRow => ({
  symbol,
  price: 1,
  change1h,
  change24h,
  change7d: null,
  isHigh: false,
  isLow: false,
  ...over,
});

describe('order and summary', () => {
  const rows = [m('BTC', 1, null), m('ETH', null, 2), m('SOL', 3, -1), m('ADA', 3, 0), m('DOGE', -2, 5)];

  it.each([
    ['change24h', 'desc', ['SOL', 'ADA', 'BTC', 'DOGE', 'ETH']],
    ['change24h', 'asc', ['DOGE', 'BTC', 'SOL', 'ADA', 'ETH']],
    ['change1h', 'desc', ['DOGE', 'ETH', 'ADA', 'SOL', 'BTC']],
    ['change1h', 'asc', ['SOL', 'ADA', 'ETH', 'DOGE', 'BTC']],
  ] as const)('by %s %s: missing values last', (key, dir, want) => {
    expect(sortMovers(rows, { key, dir }).map((r) => r.symbol)).toStrictEqual(want);
  });

  it('flips the chosen column and starts another descending', () => {
    expect(nextMoverSort({ key: 'change24h', dir: 'desc' }, 'change24h')).toStrictEqual({ key: 'change24h', dir: 'asc' });
    expect(nextMoverSort({ key: 'change24h', dir: 'asc' }, 'change7d')).toStrictEqual({ key: 'change7d', dir: 'desc' });
  });

  it('averages the known changes and breaks ties by list order', () => {
    const s = moverSummary([...rows, m('XRP', 0, null, { isHigh: true }), m('TRX', -2, null, { isLow: true, isHigh: true })])!;
    expect(s.avg24h).toBeCloseTo(0.5, 10);
    expect([s.up, s.down, s.gainer.symbol, s.loser.symbol, s.highs, s.lows]).toStrictEqual([3, 2, 'SOL', 'DOGE', 2, 1]);
    expect(moverSummary([m('BTC', null)])).toBeNull();
  });

  it.each([
    [0, '0 highs'],
    [1, '1 high'],
    [2, '2 highs'],
  ])('%d counts as "%s"', (n, text) => {
    expect(plural(n, 'high')).toBe(text);
  });
});

describe('formats', () => {
  it.each([
    [null, '—'],
    [0.0000091, '0.00000910'],
    [0.42, '0.4200'],
    [1.35, '1.35'],
    [99.999, '100.00'],
    [64_200.456, '64,200.46'],
    [100, '100.00'],
    [147.2, '147.20'],
  ])('price %s is %s', (v, s) => {
    expect(formatMoverPrice(v)).toBe(s);
  });

  it('signs changes', () => {
    expect([formatMoverChange(0), formatMoverChange(-1.005), formatMoverChange(null)]).toStrictEqual(['+0.00%', '-1.00%', '—']);
  });
});
