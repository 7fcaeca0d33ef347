import { describe, expect, it } from 'vitest';
import {
  atr,
  ema,
  findPivots,
  lastClosedIndex,
  macdHistogram,
  recentPivots,
  rsiSeries,
  supertrend,
  trueRange,
  wilderAverage,
  type Ohlc,
  type Pivot,
} from './indicators';

const bar = (high: number, low: number, close: number, time = 0, open = close): Ohlc => ({ time, open, high, low, close });
const round = (xs: (number | null)[]) => xs.map((x) => (x === null ? null : Math.round(x * 1e6) / 1e6));

describe('averages', () => {
  it.each([
    ['ema 3 seeds at the first value and shows from index 2', ema([1, 2, 3, 4, 5], 3), [null, null, 2.25, 3.125, 4.0625]],
    // The index test is on positions, not on a count of values; a gap is skipped, not zeroed.
    ['ema 2 across a missing value', ema([null, 2, null, 4], 2), [null, 2, null, 3.333333]],
    ['ema treats NaN as missing', ema([1, NaN, 3], 2), [null, null, 2.333333]],
    ['wilder 3: the mean first, then (prev × 2 + v) / 3', wilderAverage([1, 2, 3, 4], 3), [null, null, 2, 2.666667]],
    ['wilder with fewer values than its period', wilderAverage([1, 2], 3), [null, null]],
  ])('%s', (_name, got, want) => {
    expect(round(got)).toStrictEqual(want);
  });

  it('true range takes gaps from the previous close; ATR is its Wilder average', () => {
    const candles = [bar(10, 8, 9), bar(12, 10.5, 11), bar(10, 9, 9.5)];
    expect(trueRange(candles)).toStrictEqual([2, 3, 2]);
    expect(atr(candles, 2)).toStrictEqual([null, 2.5, 2.25]);
  });
});

describe('oscillators', () => {
  it('RSI starts at index n, is 100 without losses, and follows Wilder-smoothed gains and losses', () => {
    // changes +1 +1 −1 +1: gains 1, 0.5, 0.75 against losses 0, 0.5, 0.25
    expect(rsiSeries([1, 2, 3, 2, 3], 2)).toStrictEqual([null, null, 100, 50, 75]);
    expect(rsiSeries([5, 5, 5], 2)).toStrictEqual([null, null, 100]);
  });

  it('MACD histogram needs 26 closes for the line and 9 more for its signal', () => {
    const flat = macdHistogram(new Array(40).fill(100));
    expect(flat.findIndex((v) => v !== null)).toBe(33);
    expect(flat[33]).toBe(0);
    const ramp = macdHistogram(Array.from({ length: 40 }, (_, i) => 100 + i));
    expect(ramp[32]).toBeNull();
    expect(ramp[33]).toBeGreaterThan(0);
  });

  it('supertrend flips down below the lower band and back up above the upper band', () => {
    // n 2, mult 1; worked by hand: bands (12, 8), (11, 8), (8.25, 8) then (8.25, 5.625)
    const candles = [bar(10, 8, 9), bar(11, 9, 10), bar(10, 8, 8.5), bar(6, 4, 4.5), bar(12, 10, 11.5)];
    expect(supertrend(candles, 2, 1)).toStrictEqual([0, 1, 1, -1, 1]);
  });
});

describe('pivots', () => {
  const series = (highs: number[], lows: number[]) => highs.map((h, i) => bar(h, lows[i], h, i * 3600));

  it('marks highs above the k bars before and not below the k after; of equal highs the first', () => {
    const candles = series([1, 2, 5, 3, 5, 2, 1], [0.5, 1, 4, 2.5, 4, 1, 0.5]);
    const pivots = findPivots(candles, 2, 100);
    expect(pivots).toStrictEqual([{ time: 7200, confirm: 4 * 3600 + 100, price: 5, type: 1 }]);
  });

  it('lists a bar that is both a pivot high and low with the high first', () => {
    const candles = series([2, 2, 9, 2, 2], [1, 1, 0, 1, 1]);
    expect(findPivots(candles, 2, 0).map((p) => [p.price, p.type])).toStrictEqual([
      [9, 1],
      [0, -1],
    ]);
  });

  it('takes the newest confirmed highs and lows, highs first', () => {
    const p = (confirm: number, type: 1 | -1): Pivot => ({ time: confirm, confirm, price: confirm, type });
    const pivots = [p(1, 1), p(2, -1), p(3, 1), p(4, -1), p(5, 1), p(9, -1)];
    expect(recentPivots(pivots, 5, 2).map((x) => x.confirm)).toStrictEqual([5, 3, 4, 2]);
    expect(recentPivots(pivots, 0, 2)).toStrictEqual([]);
  });

  it.each([
    [0, -1],
    [3599, -1],
    [3600, 0],
    [7199, 0],
    [10800, 2],
    [1e9, 2],
  ])('at %i the last closed hourly bar is %i', (time, index) => {
    const candles = [{ time: 0 }, { time: 3600 }, { time: 7200 }];
    expect(lastClosedIndex(candles, 3600, time)).toBe(index);
  });
});
