import { beforeEach, describe, expect, it } from 'vitest';
import { MAX_NAMES, noteDelay, readDelays, resetDelays } from './eventDelays';

const NOW = 1_700_000_000_000;
const emittedBefore = (ms: number) => (NOW - ms) * 1000;

beforeEach(() => resetDelays());

describe('event delays', () => {
  it('gives the median and 99th percentile within a bucket above the true value, per name and overall', () => {
    for (let ms = 1; ms <= 100; ms++) noteDelay('price-composite', emittedBefore(ms), NOW);
    noteDelay('cvd', emittedBefore(500), NOW);
    const { all, byName } = readDelays();
    const composite = byName['price-composite'];
    expect(composite.count).toBe(100);
    expect(composite.maxMs).toBeCloseTo(100, 6);
    expect(composite.meanMs).toBeCloseTo(50.5, 6);
    for (const [got, want] of [
      [composite.p50Ms, 50],
      [composite.p99Ms, 99],
      [all.p99Ms, 100],
      [byName.cvd.p50Ms, 500],
    ]) {
      expect(got).toBeGreaterThanOrEqual(want);
      expect(got).toBeLessThanOrEqual(want * 1.05);
    }
    expect(all.count).toBe(101);
    expect(all.maxMs).toBeCloseTo(500, 6);
  });

  it('counts a delay below zero (a clock stepped back) as none, and empties on reset', () => {
    noteDelay('signal', (NOW + 30) * 1000, NOW);
    expect(readDelays().byName.signal).toMatchObject({ count: 1, p50Ms: 0, p99Ms: 0, maxMs: 0 });
    resetDelays();
    expect(readDelays()).toStrictEqual({ all: { count: 0, meanMs: 0, p50Ms: 0, p99Ms: 0, maxMs: 0 }, byName: {} });
  });

  it('keeps at most a fixed number of names, the rest counted together', () => {
    for (let i = 0; i < MAX_NAMES + 20; i++) noteDelay(`event-${i}`, emittedBefore(2), NOW);
    const { all, byName } = readDelays();
    expect(Object.keys(byName)).toHaveLength(MAX_NAMES);
    expect(Object.values(byName).reduce((n, s) => n + s.count, 0)).toBe(MAX_NAMES + 20);
    expect(all.count).toBe(MAX_NAMES + 20);
  });
});
