import { describe, expect, it } from 'vitest';
import { clockTime, localDateTime, monthDayTime, signedFixed, stepText, utcTickText } from './numberText';
import { levelPriceFormat } from './analysis/orderbookBias';
import { fmtSignedVol } from './analysis/orderflow';

describe('signed numbers', () => {
  it.each([
    [-0.004, 2, '0.00'],
    [-0.3, 0, '0'],
    [0, 1, '0.0'],
    [0.004, 2, '0.00'],
    [0.005, 2, '+0.01'],
    [-1.234, 2, '-1.23'],
    [12.5, 1, '+12.5'],
  ])('%s with %s decimals reads %s', (v, d, text) => {
    expect(signedFixed(v, d)).toBe(text);
  });

  it.each([
    [0.001, '0.00'],
    [-0.004, '0.00'],
    [-0.02, '\u22120.02'],
    [1500, '+1.5K'],
  ])('a signed volume %s reads %s', (v, text) => {
    expect(fmtSignedVol(v)).toBe(text);
  });
});

describe('level prices', () => {
  it.each([
    // XRP: six asks a tick (0.0001) apart all read "1.35" at the default two decimals.
    ['XRP levels', [1.3506, 1.3505, 1.3504, 1.3503, 1.3502, 1.3501], ['1.3506', '1.3505', '1.3504', '1.3503', '1.3502', '1.3501']],
    // PEPE: best bid and ask a fraction of a tick apart both read "0.00000910" at eight decimals.
    ['PEPE bid and ask', [0.0000091, 0.0000091004], ['0.0000091000', '0.0000091004']],
    ['PEPE a tick apart', [0.0000091, 0.00000911], ['0.00000910', '0.00000911']],
    ['PEPE 1e-10 apart', [0.0000091, 0.0000091001], ['0.0000091000', '0.0000091001']],
    ['BTC keeps its form', [90_000.5, 90_001], ['90,000.5', '90,001']],
    ['binary noise is one price', [1.35 + 0.0001 * 3, 1.3503], ['1.35', '1.35']],
  ])('%s', (_name, prices, texts) => {
    const f = levelPriceFormat(prices);
    expect(prices.map((p) => f(p))).toStrictEqual(texts);
  });

  it('a missing price reads "—"', () => {
    expect(levelPriceFormat([1.35, null])(null)).toBe('—');
  });

  it.each([
    [1e-10, '0.0000000001'],
    [5e-10, '0.0000000005'],
    [0.0005, '0.0005'],
    [0.05, '0.05'],
    [5, '5'],
    [500, '500'],
    [1000, '1,000'],
  ])('grouping step %s reads %s', (step, text) => {
    expect(stepText(step)).toBe(text);
  });
});

describe('times of day on a 0–23 clock', () => {
  const local = (h: number, m: number) => new Date(2026, 11, 17, h, m).getTime();
  it.each([
    [0, 5, '00:05', 'Dec 17, 00:05'],
    [12, 0, '12:00', 'Dec 17, 12:00'],
    [23, 59, '23:59', 'Dec 17, 23:59'],
  ])('%s:%s', (h, m, clock, stamp) => {
    expect(clockTime(local(h, m))).toBe(clock);
    expect(monthDayTime(local(h, m))).toBe(stamp);
    expect(localDateTime(local(h, m), 'en-US')).toBe(`12/17/2026, ${clock}:00`);
  });

  it('writes the chart axis midnight as 00:00 in UTC', () => {
    const midnight = Date.UTC(2026, 11, 17) / 1000;
    expect(utcTickText(midnight + 300, 'time')).toBe('00:05');
    expect(utcTickText(midnight, 'seconds')).toBe('00:00:00');
    expect(utcTickText(midnight, 'day')).toBe('17');
    expect(utcTickText(midnight, 'month')).toBe('Dec');
  });
});
