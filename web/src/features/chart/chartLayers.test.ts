import { describe, expect, it } from 'vitest';
import {
  OVERLAY_DEFAULTS,
  barTimeAt,
  bookWalls,
  buildMarkers,
  chartLocale,
  coinFromEntry,
  fmtAge,
  fmtPrice,
  fmtUsd,
  barsToUpdate,
  mergeLiveCandle,
  nextBarTime,
  pricePrecision,
  wallLines,
} from './chartLayers';
import type { SignalPayload } from '../../lib/backendTypes';
import type { DepthCluster } from '../../lib/analysis/depth';
import type { PointOfInterest } from './pois';

const c = (time: number, close: number, volume = 1) => ({ time, open: close, high: close, low: close, close, volume });

describe('formats', () => {
  it.each([
    [fmtPrice(null), '—'],
    [fmtPrice(0.000123), '0.00012300'],
    [fmtPrice(0.5), '0.5000'],
    [fmtPrice(42.129), '42.13'],
    [fmtPrice(64209.46), '64,209.5'],
    [fmtUsd(2.345e9), '$2.35B'],
    [fmtUsd(1.5e6), '$1.50M'],
    [fmtUsd(12_499), '$12K'],
    [fmtUsd(999.6), '$1K'],
    [fmtUsd(999_999), '$1.00M'],
    [fmtPrice(64200), '64,200'],
    [fmtPrice(99.999), '100'],
    [fmtAge(undefined), ''],
    [fmtAge(59_999), 'new'],
    [fmtAge(5 * 60_000), '5m'],
    [fmtAge(120 * 60_000), '2h'],
    [fmtAge(135 * 60_000), '2h15m'],
  ])('%s', (got, want) => expect(got).toBe(want));

  it.each([
    ['de-DE', 'de-DE'],
    ['c', 'en-US'],
    ['C.UTF-8', 'en-US'],
    ['en_US', 'en-US'],
    ['', 'en-US'],
    [undefined, 'en-US'],
  ])('chart locale for the language %j is %s', (language, want) => {
    expect(chartLocale(language)).toBe(want);
    // Whatever comes back formats a date without throwing.
    expect(() => new Date(0).toLocaleString(chartLocale(language), { month: 'short' })).not.toThrow();
  });

  it('price precision by magnitude', () => {
    expect([null, 0.00005, 0.005, 0.5, 50, 500].map((v) => pricePrecision(v))).toEqual([2, 9, 6, 4, 3, 1]);
  });

  it('coin entry keeps letters and digits', () => {
    expect(coinFromEntry('pepe!')).toBe('PEPE');
    expect(coinFromEntry('1000sats')).toBe('1000SATS');
    expect(coinFromEntry('!?-')).toBeNull();
  });
});

describe('barTimeAt', () => {
  const list = [c(60, 1), c(120, 1), c(180, 1)];
  it.each([
    [30, null],
    [60, 60],
    [179, 120],
    [999, 180],
  ])('t=%s', (t, want) => expect(barTimeAt(list, t)).toBe(want));

  it('reads event times in milliseconds', () => {
    expect(barTimeAt([c(1.7e9, 1), c(1.7e9 + 60, 1)], (1.7e9 + 59) * 1000)).toBe(1.7e9);
  });
});

describe('mergeLiveCandle', () => {
  const list = [c(0, 10), c(60, 11, 5)];
  it('replaces the last bar, appends a newer one and ignores an older one', () => {
    const same = mergeLiveCandle(list, { ...c(60, 12), volume: NaN });
    expect(same.at(-1)).toEqual({ time: 60, open: 12, high: 12, low: 12, close: 12, volume: 5 });
    expect(mergeLiveCandle(list, c(120, 13)).map((x) => x.time)).toEqual([0, 60, 120]);
    expect(mergeLiveCandle(list, c(0, 9))).toBe(list);
  });

  it('spot day bars take only the last bar or the next aligned one', () => {
    const day = 86400;
    const days = [c(0, 10), c(day, 11)];
    // The live stream's day bar opening at 16:00 UTC is left to the poll.
    expect(mergeLiveCandle(days, c(day + 16 * 3600, 12), '1d', true)).toBe(days);
    expect(mergeLiveCandle(days, c(2 * day, 12), '1d', true)).toHaveLength(3);
    expect(mergeLiveCandle(days, c(day, 12), '1d', true).at(-1)!.close).toBe(12);
    // Without alignment any newer bar is appended.
    expect(mergeLiveCandle(days, c(day + 16 * 3600, 12), '1d', false)).toHaveLength(3);
  });

  it('month bars align on the next calendar month', () => {
    const jan = Date.UTC(2026, 0, 1) / 1000;
    const feb = Date.UTC(2026, 1, 1) / 1000;
    expect(nextBarTime(jan, '1M')).toBe(feb);
    expect(mergeLiveCandle([c(jan, 1)], c(jan + 31 * 86400 - 3600 * 8, 2), '1M', true)).toHaveLength(1);
    expect(mergeLiveCandle([c(jan, 1)], c(feb, 2), '1M', true)).toHaveLength(2);
  });

  it('holds at most 1,500 bars plus the new one', () => {
    const long = Array.from({ length: 1600 }, (_, i) => c(i * 60, 1));
    expect(mergeLiveCandle(long, c(1600 * 60, 1))).toHaveLength(1501);
  });
});

describe('walls', () => {
  it('groups flagged levels into 0.05 % buckets, heaviest three first', () => {
    const lv = (price: number, qty: number, exchange: string, wall = true) => ({ price, qty, exchange, market: 'spot', wall });
    const walls = bookWalls(
      [lv(100, 10, 'okx'), lv(100.01, 10, 'kraken'), lv(99, 30, 'okx'), lv(98, 1, 'okx'), lv(97, 2, 'okx'), lv(96, 99, 'okx', false)],
      100,
    );
    expect(walls.map((w) => Math.round(w.notional))).toEqual([2970, 2000, 194]);
    expect(walls[1].exchanges).toEqual(['okx', 'kraken']);
  });

  it('a depth cluster inside a point of interest loses its label; without clusters the book walls show', () => {
    const cl = (price: number, ageMs: number): DepthCluster =>
      ({ side: 'bid', price, lo: price, hi: price, usd: 2e6, strength: 6, venues: 3, ageMs }) as DepthCluster;
    const poi = { lo: 99, hi: 101 } as PointOfInterest;
    const [inside, outside] = wallLines([cl(100, 400_000), cl(95, 90_000)], { bids: [], asks: [] }, [poi]);
    expect(inside).toMatchObject({ title: '', axisLabelVisible: false, lineStyle: 'solid', lineWidth: 2 });
    expect(outside).toMatchObject({ title: 'BID $2.00M · 3v · 1m', axisLabelVisible: true, lineStyle: 'largeDashed' });
    expect(wallLines([], { bids: [{ price: 90, notional: 6e5, exchanges: [] }], asks: [] }, null)).toEqual([
      expect.objectContaining({ price: 90, color: '#22c55e', title: 'BID WALL $600K', lineWidth: 2 }),
    ]);
  });
});

describe('buildMarkers', () => {
  const T = 1.7e9;
  const candles = [c(T, 1), c(T + 60, 1), c(T + 120, 1)];
  const sig = (kind: SignalPayload['kind'], message: string, candleTime: number): SignalPayload => ({
    id: message,
    source: 'klines',
    symbol: 'BTC',
    interval: '1m',
    kind,
    message,
    ts: 0,
    candleTime,
  });
  const base = { candles, symbol: 'BTC', interval: '1m', overlays: { ...OVERLAY_DEFAULTS, patterns: true } };

  it('places pattern signals, sorted by time, and only for the shown coin and interval', () => {
    const m = buildMarkers({
      ...base,
      signals: [
        sig('liquidity-grab', 'swept liquidity above the high', T + 125),
        sig('liquidity-grab', 'swept the lows', T + 61),
        sig('orderblock', 'bullish OB', T),
        { ...sig('fakeout', 'other interval', T + 60), interval: '5m' },
      ],
    });
    expect(m.map((x) => [x.time - T, x.text, x.position])).toEqual([
      [0, 'OB', 'aboveBar'],
      [60, 'GRAB', 'belowBar'],
      [120, 'GRAB', 'aboveBar'],
    ]);
  });

  it('groups real liquidations by bar and side, and marks strategy trades', () => {
    const liq = (ts: number, side: 'long' | 'short') => ({ id: `${ts}${side}`, symbol: 'BTC', side, price: 1, size: 1, exchange: 'okx' as const, ts });
    const m = buildMarkers({
      ...base,
      overlays: { ...OVERLAY_DEFAULTS, patterns: false },
      liqs: [liq((T + 61) * 1000, 'long'), liq((T + 62) * 1000, 'long'), liq((T + 63) * 1000, 'short')],
      trades: [{ side: -1, entryTime: T + 10, exitTime: T + 130, R: 1.26, lev: 20 } as never],
    });
    expect(m.map((x) => `${x.time - T} ${x.text} ${x.position}`)).toEqual([
      '0 S 20x aboveBar',
      '60 L-liq×2 belowBar',
      '60 S-liq aboveBar',
      '120 +1.3R belowBar',
    ]);
  });
});

describe('barsToUpdate', () => {
  const a = c(0, 10);
  const b = c(60, 11);
  const b2 = c(60, 12);
  const d = c(120, 13);
  it.each([
    ['nothing changed', [a, b], [a, b], []],
    ['the live bar changed', [a, b], [a, b2], [b2]],
    ['a bar appended', [a, b], [a, b, d], [d]],
    // A poll brings the closed bar's final values with the next bar: both are drawn.
    ['the closed bar and the next one', [a, b], [a, b2, d], [b2, d]],
  ])('%s', (_name, prev, next, want) => {
    expect(barsToUpdate(prev, next)).toEqual(want);
  });
  it.each([
    ['an older bar changed', [a, b, d], [c(0, 9), b, d]],
    ['the head moved (a capped list)', [a, b], [b, d]],
    ['the list shrank', [a, b], [a]],
    ['nothing drawn yet', [], [a]],
  ])('sets the whole list when %s', (_name, prev, next) => {
    expect(barsToUpdate(prev, next)).toBeNull();
  });
});
