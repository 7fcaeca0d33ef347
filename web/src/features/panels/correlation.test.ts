import { describe, expect, it } from 'vitest';
import { correlationCellColor, correlationMatrix, correlationRead, dailyLogReturns, formatR, notablePairs, pairCorrelation } from './correlation';
import type { SeriesCandle } from '../../lib/stores/rules';

const DAY0 = Date.UTC(2026, 0, 1) / 1000;
const series = (closes: (number | null)[], from = 0): SeriesCandle[] =>
  closes.map((close, i) => ({ time: DAY0 + (from + i) * 86_400, open: close, high: close, low: close, close }));
const returns = (n: number, f: (i: number) => number, from = 0) => dailyLogReturns(series(Array.from({ length: n + 1 }, (_, i) => 100 * Math.exp(f(i))), from));

describe('daily log returns', () => {
  it('keys each return by the later candle’s UTC day and skips missing or zero closes', () => {
    const r = dailyLogReturns(series([100, 110, null, 121, 0, 50]));
    expect([...r.keys()]).toStrictEqual(['2026-01-02']);
    expect(r.get('2026-01-02')).toBeCloseTo(Math.log(1.1), 12);
  });
});

describe('pairCorrelation', () => {
  const wiggle = (i: number) => Math.sin(i * 1.3) * 0.05 + i * 0.001;

  it.each([
    [7, null],
    [8, 1],
  ])('with %d common days gives %s', (days, want) => {
    const a = returns(days, wiggle);
    const b = returns(days, (i) => 2 * wiggle(i));
    const r = pairCorrelation(a, b);
    if (want === null) expect(r).toBeNull();
    else expect(r).toBeCloseTo(want, 10);
  });

  it('is −1 for mirrored moves and counts only the days both have', () => {
    const a = returns(20, wiggle);
    expect(pairCorrelation(a, returns(20, (i) => -wiggle(i)))).toBeCloseTo(-1, 10);
    // b copies a's moves on 10 of its days and adds days of its own that a lacks.
    const b = new Map([...a].slice(0, 10));
    b.set('2025-12-01', 3).set('2025-12-02', -3);
    expect(pairCorrelation(a, b)).toBeCloseTo(1, 10);
  });

  it('has no value for a coin whose closes never change, except with itself', () => {
    const flat = series(Array(12).fill(5));
    const moving = series(Array.from({ length: 12 }, (_, i) => 5 + (i % 3)));
    const m = correlationMatrix(['FLAT', 'MOVE'], { FLAT: flat, MOVE: moving });
    expect(m).toStrictEqual([
      [1, null],
      [null, 1],
    ]);
    expect(correlationMatrix(['X', 'Y'], {})).toStrictEqual([
      [1, null],
      [null, 1],
    ]);
  });
});

describe('reads and cells', () => {
  it.each([
    [null, 'not enough overlapping days yet'],
    [0.7, 'moves strongly together'],
    [0.69, 'tends to move together'],
    [0.3, 'tends to move together'],
    [0.29, 'little relationship'],
    [-0.29, 'little relationship'],
    [-0.3, 'tends to move opposite'],
    [-0.69, 'tends to move opposite'],
    [-0.7, 'moves strongly opposite'],
  ])('r = %s %s', (r, read) => {
    expect(correlationRead(r)).toBe(read);
  });

  it.each([
    [null, 'var(--bg-panel-raised)', '—'],
    [1, 'color-mix(in srgb, var(--accent-bull) 75%, var(--bg-panel-raised))', '1.00'],
    [0, 'color-mix(in srgb, var(--accent-bull) 0%, var(--bg-panel-raised))', '0.00'],
    [-0.5, 'color-mix(in srgb, var(--accent-bear) 37.5%, var(--bg-panel-raised))', '-0.50'],
    [-0.001, 'color-mix(in srgb, var(--accent-bear) 0.075%, var(--bg-panel-raised))', '0.00'],
  ])('r = %s paints %s and reads %s', (r, css, text) => {
    expect(correlationCellColor(r)).toBe(css);
    expect(formatR(r)).toBe(text);
  });

  it('finds the most and least correlated pairs above the diagonal, the first winning a tie', () => {
    const m = [
      [1, 0.5, null],
      [0.5, 1, 0.5],
      [null, 0.5, 1],
    ];
    expect(notablePairs(['A', 'B', 'C'], m)).toStrictEqual({ most: { a: 'A', b: 'B', r: 0.5 }, least: { a: 'A', b: 'B', r: 0.5 } });
    expect(notablePairs(['A'], [[1]])).toStrictEqual({ most: null, least: null });
  });
});
