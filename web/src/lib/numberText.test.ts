import { describe, expect, it } from 'vitest';
import { bandText, bands, clockTime, localDateTime, monthDayTime, signedFixed, significantText, stepText, utcTickText } from './numberText';
import { levelPriceFormat } from './analysis/orderbookBias';
import { fmtBigUsd, fmtSignedVol, fmtVol } from './analysis/orderflow';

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

describe('figures in bands', () => {
  const money = bands([
    [1e12, 1e12, 'T', 2],
    [1e9, 1e9, 'B', 2],
    [1e6, 1e6, 'M', 1],
    [1e3, 1e3, 'K', 1],
    [0, 1, '', 0],
  ]);
  it.each([
    [999.6, '$1.0K'],
    [999_960, '$1.0M'],
    [999_960_000, '$1.00B'],
    [999_996_000_000, '$1.00T'],
    [2_306_730_000_000, '$2.31T'],
    [123_456, '$123.5K'],
    [-999_960, '-$1.0M'],
    [-0.4, '$0'],
    [0, '$0'],
  ])('%s reads %s', (v, text) => {
    expect(bandText(v, money, { prefix: '$' })).toBe(text);
  });

  it.each([
    ['plus', 0.004, '0.00'],
    ['plus', -0.004, '0.00'],
    ['plus', 1.5, '+1.50'],
    ['plusZero', -0.004, '+0.00'],
    ['plusZero', 0, '+0.00'],
    ['plusZero', -1.5, '-1.50'],
    ['none', -1.5, '1.50'],
  ] as const)('sign rule %s: %s reads %s', (sign, v, text) => {
    expect(bandText(v, bands([[0, 1, '', 2]]), { sign })).toBe(text);
  });

  it('groups and trims where the band says', () => {
    const price = [...bands([[1000, 1, '', 2]], { group: true }), ...bands([[0, 1, '', 3]])];
    expect(bandText(999.9999, price)).toBe('1,000.00');
    expect(bandText(64_328.4, price)).toBe('64,328.40');
    expect(bandText(12.3456, price)).toBe('12.346');
    expect(bandText(1_920, bands([[0, 1, '', 1]], { group: true, trim: true }))).toBe('1,920');
  });

  it('a zero with a "+" rule for values at or above zero still gets its "+"', () => {
    expect(signedFixed(-0.00001, 4, '-', '+')).toBe('+0.0000');
    expect(signedFixed(0.00001, 4)).toBe('0.0000');
  });
});

describe('tiny numbers', () => {
  it.each([
    [1e-7, 2, '0.00000010'],
    [1.234e-9, 2, '0.0000000012'],
    [9.96e-8, 2, '0.00000010'],
    [0.0000091, 3, '0.00000910'],
    [-3.4e-7, 2, '-0.00000034'],
    [0, 2, '0'],
    [1234.5, 2, '1200'],
  ])('%s at %s digits reads %s', (v, digits, text) => {
    expect(significantText(v, digits)).toBe(text);
  });
});

describe('order-flow figures at their band edges', () => {
  it.each([
    ['order-flow volume 999.6', () => fmtVol(999.6), '1.0K'],
    ['order-flow volume 99.96', () => fmtVol(99.96), '100'],
    ['order-flow volume 9.996', () => fmtVol(9.996), '10.0'],
    ['a big print rounding into millions', () => fmtBigUsd(999_600), '$1.00M'],
  ])('%s', (_name, text, expected) => {
    expect(text()).toBe(expected);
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
    ['BTC keeps its form', [90_000.5, 90_001], ['90,000.50', '90,001.00']],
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
