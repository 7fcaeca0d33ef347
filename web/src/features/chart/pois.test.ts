import { describe, expect, it } from 'vitest';
import {
  clusterPois,
  clusterWhalePrints,
  equalHighsLows,
  gatherPoiCandidates,
  isUntestedSwing,
  lastHourBalance,
  mergeWhalePrints,
  WHALE_KEEP_MS,
  type PoiCandidate,
  type WhalePrint,
  fmtUsdShort,
} from './pois';
import type { Swing } from '../../lib/analysis/chart';
import type { Ohlcv } from '../../lib/analysis/indicators';

const cand = (src: PoiCandidate['src'], price: number, w: number, detail: string = src): PoiCandidate => ({ src, price, w, detail, lo: price, hi: price });
const print = (id: string, price: number, usd: number, side: 1 | -1, ts: number): WhalePrint => ({ id, venue: 'OKX perp', price, usd, side, ts });
const bar = (high: number, low: number, time = 0): Ohlcv => ({ time, open: low, high, low, close: high, volume: 1 });
const swing = (i: number, price: number, kind: 'H' | 'L'): Swing => ({ i, knownAt: i, time: i * 60, price, kind, label: kind === 'H' ? 'HH' : 'LL' });

describe('clusterPois', () => {
  it('needs two sources, counts a second candidate of one source at a quarter, and scores within 8 %', () => {
    const pois = clusterPois(
      [
        // Two book clusters only: one source, whatever the score.
        cand('book', 101, 3),
        cand('book', 101.05, 3),
        // Book + whale, with a weaker second book candidate: 2 + 1.5 + 0.25 × 1 = 3.75, shown as 3.8.
        cand('book', 98, 2),
        cand('book', 98.05, 1),
        cand('whale', 98.1, 1.5, 'whale detail'),
        // Two sources but under 2.4.
        cand('vwap', 95, 0.7),
        cand('swing', 95.05, 0.6),
        // Far beyond 8 %.
        cand('poc', 120, 3),
        cand('level', 120, 3),
      ],
      100,
      null,
    );
    expect(pois).toHaveLength(1);
    const [p] = pois;
    expect(p.score).toBe(3.8);
    expect(p.side).toBe('support');
    expect(p.sources).toEqual(['book', 'whale']);
    expect(p.details).toEqual(['book', 'whale detail']);
    expect(p.confluence).toBe(2);
    expect(p.price).toBeCloseTo((98 * 2 + 98.05 + 98.1 * 1.5) / 4.5, 9);
    // lo/hi widened by 0.3 × tolerance (0.15 % of 100 = 0.15).
    expect(p.lo).toBeCloseTo(p.price - 0.045, 9);
    expect(p.hi).toBeCloseTo(98.1, 9);
    expect(p.distPct).toBeCloseTo((p.price / 100 - 1) * 100, 9);
  });

  it('keeps the four best per side, nearest first, and a zone at the price is a resistance', () => {
    const candidates: PoiCandidate[] = [];
    for (let k = 1; k <= 6; k++) {
      candidates.push(cand('book', 100 + k, 1 + k * 0.2), cand('whale', 100 + k, 1.5));
      candidates.push(cand('book', 100 - k, 1 + k * 0.2), cand('whale', 100 - k, 1.5));
    }
    candidates.push(cand('poc', 100, 1.5), cand('level', 100, 2.5));
    const pois = clusterPois(candidates, 100, 0);
    expect(pois.filter((p) => p.side === 'resistance').map((p) => Math.round(p.price))).toEqual(expect.arrayContaining([100, 106, 105, 104]));
    expect(pois.filter((p) => p.side === 'support').map((p) => Math.round(p.price)).sort()).toEqual([94, 95, 96, 97]);
    const dists = pois.map((p) => Math.abs(p.distPct));
    expect(dists).toEqual([...dists].sort((a, b) => a - b));
  });

  it('widens the tolerance to 0.35 ATR', () => {
    const c = [cand('book', 100, 2), cand('whale', 100.5, 2)];
    expect(clusterPois(c, 100, 0)).toEqual([]);
    expect(clusterPois(c, 100, 2)).toHaveLength(1);
  });
});

describe('swings', () => {
  const bars = [bar(10, 9), bar(12, 10), bar(11, 9.5), bar(11.5, 9.8), bar(12.01, 10), bar(11, 10), bar(11.99, 10.2), bar(11, 10.5)];
  it('a swing high later exceeded is neither untested nor part of an equal pair', () => {
    expect(isUntestedSwing(swing(1, 12, 'H'), bars)).toBe(false);
    expect(isUntestedSwing(swing(4, 12.01, 'H'), bars)).toBe(true);
    const eq = equalHighsLows([swing(1, 12, 'H'), swing(4, 12.01, 'H'), swing(6, 12.0, 'H')], bars);
    // 1 is exceeded; 4 and 6 are only two bars apart.
    expect(eq).toEqual([]);
  });

  it('pairs untested equal highs three or more bars apart', () => {
    const flat = [bar(12, 10), bar(11, 10), bar(11, 10), bar(11, 10), bar(12.01, 10), bar(11, 10)];
    const [e] = equalHighsLows([swing(0, 12, 'H'), swing(4, 12.01, 'H')], flat.map((b, i) => (i === 0 ? bar(12, 10) : b)));
    // The first high is exceeded by the second (12.01 > 12), so a pair needs both untested.
    expect(e).toBeUndefined();
    const [p] = equalHighsLows([swing(0, 12.01, 'H'), swing(4, 12.0, 'H')], [bar(12.01, 10), ...flat.slice(1, 4), bar(12, 10), bar(11, 10)]);
    expect(p).toMatchObject({ src: 'eq', w: 1.3, lo: 12, hi: 12.01, detail: 'equal highs (stops above)' });
  });
});

describe('gatherPoiCandidates', () => {
  it('weights book, whale, liquidation and profile evidence', () => {
    const cluster = { side: 'bid', lo: 99, hi: 99.2, price: 99.1, usd: 2.5e6, strength: 6, venues: 4, ageMs: 400_000 };
    const c = gatherPoiCandidates({
      bars: [],
      px: 100,
      deepClusters: { bids: [cluster as never], asks: [] },
      whales: [
        { price: 98, lo: 97.9, hi: 98.1, usd: 4e6, buy: 3e6, sell: 1e6, n: 3, last: 0 },
        { price: 97, lo: 96.9, hi: 97.1, usd: 0.5e6, buy: 0, sell: 0.5e6, n: 1, last: 0 },
      ],
      profile: { poc: 101, vah: 102, val: 97 } as never,
      liqs: [
        { price: 95, side: 'long' },
        { price: 95.1, side: 'long' },
        { price: 95.05, side: 'short' },
        { price: 90, side: 'long' },
      ],
    });
    expect(c.find((x) => x.src === 'book')).toMatchObject({ w: 3.5, detail: 'bid $2.5M on 4 venues', lo: 99, hi: 99.2 });
    // The second whale cluster is under a quarter of the largest.
    expect(c.filter((x) => x.src === 'whale')).toEqual([expect.objectContaining({ w: 2.2, detail: '$4.0M traded (net buy $2.0M)' })]);
    expect(c.find((x) => x.src === 'rekt')).toMatchObject({ detail: '3 liquidations (2 long)' });
    expect(c.find((x) => x.src === 'rekt')!.w).toBeCloseTo(1.1, 9);
    expect(c.filter((x) => x.src === 'va').map((x) => x.detail)).toEqual(['value-area high', 'value-area low']);
  });
});

describe('whale prints', () => {
  const now = 1_700_000_000_000;
  it('stores a repeated print once and drops one 12 h and 1 ms old', () => {
    const cache = new Map<string, WhalePrint>();
    mergeWhalePrints(cache, [print('a', 100, 1e6, 1, now - 1000), print('old', 100, 1e6, 1, now - WHALE_KEEP_MS)], now);
    const kept = mergeWhalePrints(cache, [print('a', 101, 2e6, 1, now - 500), print('b', 99, 1e6, -1, now)], now + 1);
    expect(kept.map((p) => p.id)).toEqual(['b', 'a']);
    expect(kept[1].price).toBe(101);
  });

  it('keeps at most the newest 400', () => {
    const cache = new Map<string, WhalePrint>();
    const many = Array.from({ length: 450 }, (_, i) => print(`p${i}`, 100, 1e6, 1, now - i));
    const kept = mergeWhalePrints(cache, many, now);
    expect(kept).toHaveLength(400);
    expect(cache.size).toBe(400);
    expect(kept.at(-1)!.id).toBe('p399');
  });

  it('clusters into 0.1 % bins by USD and balances the last hour', () => {
    const prints = [print('a', 100.01, 1e6, 1, now), print('b', 100.09, 3e6, -1, now - 3_599_999), print('c', 100.5, 1e6, 1, now - 3_600_000)];
    const [top, other] = clusterWhalePrints(prints, 100);
    expect(top).toMatchObject({ usd: 4e6, buy: 1e6, sell: 3e6, n: 2, last: now });
    expect(top.price).toBeCloseTo((100.01 + 100.09 * 3) / 4, 9);
    expect(other.usd).toBe(1e6);
    expect(clusterWhalePrints(prints, 100, 0.1, 2e6)).toHaveLength(1);
    expect(lastHourBalance(prints, now)).toEqual({ buy: 1e6, sell: 3e6, n: 2 });
  });
});

describe('whale print sizes at their edges', () => {
  it.each([
    [999_960, '$1.0M'],
    [999_960_000, '$1.0B'],
    [999.6, '$1K'],
  ])('%s reads %s', (v, text) => {
    expect(fmtUsdShort(v)).toBe(text);
  });
});
