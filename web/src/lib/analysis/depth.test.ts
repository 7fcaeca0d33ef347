import { describe, expect, it } from 'vitest';
import type { DepthRow } from '../backendTypes';
import {
  binDepth,
  cumulativeDepth,
  depthSummary,
  findWallClusters,
  niceStep,
  previewDepthSnapshot,
  trackClusters,
  venueNamesFromMask,
  type DepthBand,
  type DepthCluster,
  type TrackedCluster,
} from './depth';

const row = (p: number, usd: number, v = 1, spot = 0): DepthRow => ({ p, usd, spot, v, top: 0 });
const bands = (usd: number[], width = 1): DepthBand[] =>
  usd.map((u, i) => ({ lo: i * width, hi: (i + 1) * width, price: (i + 0.5) * width, usd: u, spot: u / 2, mask: 1 << (i % 9), venues: 1 }));

describe('bands', () => {
  it.each([
    [64, 50],
    [1.4, 1],
    [1.6, 2],
    [2.3, 2.5],
    [8, 10],
    [0.016, 0.02],
    [0, 0],
    [-3, 0],
    [NaN, 0],
    [Infinity, 0],
  ])('niceStep(%f) = %f', (x, want) => {
    expect(niceStep(x)).toBeCloseTo(want, 12);
  });

  it('bins 0.1 % of 64,000 with a step of 10 into bands of 50, bids descending', () => {
    const snap = { mid: 64000, step: 10, bids: [row(63990, 1, 1), row(63980, 2, 2), row(63950, 4, 4), row(63940, 8, 1)], asks: [row(64010, 3, 1), row(64060, 5, 3)] };
    const { band, bids, asks } = binDepth(snap, 0.1);
    expect(band).toBe(50);
    expect(bids.map((b) => [b.lo, b.hi, b.price, b.usd, b.mask, b.venues])).toStrictEqual([
      [63950, 64000, 63975, 7, 7, 3],
      [63900, 63950, 63925, 8, 1, 1],
    ]);
    expect(asks.map((b) => [b.lo, b.usd, b.venues])).toStrictEqual([
      [64000, 3, 1],
      [64050, 5, 2],
    ]);
  });

  it('bins by at least one whole step and puts a level on a band edge in the band above it', () => {
    expect(binDepth({ mid: 100, step: 1, bids: [], asks: [] }, 0.05).band).toBe(1);
    // 0.3 / 0.1 is 2.9999999999999996 in floating point
    const { bids } = binDepth({ mid: 0.3, step: 0.1, bids: [row(0.3, 1)], asks: [] }, 0.1);
    expect(bids[0].lo).toBeCloseTo(0.3, 12);
  });

  it.each([
    ['no mid', { mid: 0, step: 10 }],
    ['no step', { mid: 100, step: NaN }],
  ])('gives nothing with %s', (_name, s) => {
    expect(binDepth({ ...s, bids: [row(1, 1)], asks: [row(2, 1)] }, 0.1)).toStrictEqual({ band: 0, bids: [], asks: [] });
  });

  it('names the venues of a mask, bit 0 first', () => {
    expect(venueNamesFromMask(0b110000001)).toStrictEqual(['OKX spot', 'Bybit perp', 'Hyperliquid']);
  });
});

describe('walls', () => {
  const walls = (usd: number[], width = 1) => findWallClusters(bands(usd, width), 6, true);

  it('finds a band 2.5 × its neighbourhood in the top quarter, with its strength', () => {
    const [c] = walls([10, 10, 10, 100, 10, 10, 10, 10]);
    expect(c).toMatchObject({ side: 'bid', lo: 3, hi: 4, price: 3.5, usd: 100, spot: 50, strength: 10, venues: 1, spotShare: 0.5 });
    expect(c.distPct).toBeCloseTo((3.5 / 6 - 1) * 100, 12);
  });

  it('ignores a band large against quiet neighbours but outside the top quarter', () => {
    const usd = [...new Array(9).fill(1000), 1, 1, 1, 50, 1, 1, 1, 1, 1, 1, 1];
    expect(walls(usd)).toStrictEqual([]);
  });

  it('merges adjacent walls, but not walls one quiet band apart or two bands apart in price', () => {
    const merged = walls([10, 10, 10, 100, 120, 10, 10, 10, 10, 10, 10, 10]);
    expect(merged).toHaveLength(1);
    expect(merged[0]).toMatchObject({ lo: 3, hi: 5, usd: 220, price: 4.5, strength: 12 });
    expect(walls([10, 10, 10, 100, 10, 100, 10, 10, 10, 10, 10, 10])).toHaveLength(2);
    const gap = bands([10, 10, 10, 100, 100, 10, 10, 10, 10, 10, 10, 10]).map((b, i) => (i >= 4 ? { ...b, lo: b.lo + 1, hi: b.hi + 1 } : b));
    expect(findWallClusters(gap, 6, true)).toHaveLength(2);
  });

  it('keeps the five largest, nearest to the mid first', () => {
    const usd = new Array(40).fill(10);
    [2, 8, 14, 20, 26, 32].forEach((i, k) => (usd[i] = 100 + k));
    const found = findWallClusters(bands(usd), 40, true);
    expect(found.map((c) => c.lo)).toStrictEqual([32, 26, 20, 14, 8]);
  });

  it('gives nothing without bands or mid', () => {
    expect(findWallClusters([], 100, true)).toStrictEqual([]);
    expect(findWallClusters(bands([1, 100]), 0, true)).toStrictEqual([]);
  });
});

describe('cumulative depth and summary', () => {
  const snap = {
    mid: 100,
    rangePct: 5,
    bids: [row(99.6, 10), row(99.2, 20), row(98.5, 30), row(94, 40)],
    asks: [row(100.4, 5), row(101, 5), row(103, 50)],
  };

  it('sums each side out to each distance and stops at the snapshot range', () => {
    expect(cumulativeDepth(snap).map((r) => [r.pct, r.bid, r.ask])).toStrictEqual([
      [0.5, 10, 5],
      [1, 30, 10],
      [2, 60, 10],
      [5, 60, 60],
    ]);
    expect(cumulativeDepth({ ...snap, rangePct: undefined as unknown as number }).map((r) => r.pct)).toStrictEqual([0.5, 1, 2, 5, 10]);
    expect(cumulativeDepth({ ...snap, mid: 0 })).toStrictEqual([]);
  });

  it('is balanced without liquidity', () => {
    expect(cumulativeDepth({ mid: 100, bids: [], asks: [] })[0]).toStrictEqual({ pct: 0.5, bid: 0, ask: 0, imbalance: 0 });
  });

  const at2 = (bid: number, ask: number) => depthSummary(
    [{ pct: 1, bid: 1, ask: 0, imbalance: 1 }, { pct: 2, bid, ask, imbalance: (bid - ask) / (bid + ask) }],
    { bids: [], asks: [] },
  );

  it.each([
    [50, 50, 50, 'balanced'],
    [56, 44, 56, 'balanced'], // an imbalance of exactly 0.12
    [57, 43, 57, 'bid-heavy'],
    [43, 57, 43, 'ask-heavy'],
  ])('%i against %i at 2 %% is %i %% bids, %s', (bid, ask, bidPct, lean) => {
    expect(at2(bid, ask)).toMatchObject({ pct: 2, bidPct, lean });
  });

  it('falls back to the last row and names the largest cluster of each side', () => {
    const big = { usd: 9 } as DepthCluster;
    const s = depthSummary([{ pct: 0.5, bid: 3, ask: 1, imbalance: 0.5 }], { bids: [{ usd: 1 } as DepthCluster, big], asks: [] });
    expect(s).toMatchObject({ pct: 0.5, bidPct: 75, lean: 'bid-heavy', topAsk: null });
    expect(s!.topBid).toBe(big);
    expect(depthSummary([], { bids: [], asks: [] })).toBeNull();
  });
});

describe('cluster tracking', () => {
  const wall = (price: number, usd = 10, side: 'bid' | 'ask' = 'bid') =>
    ({ side, lo: price - 0.5, hi: price + 0.5, price, usd, spot: 0, mask: 1, strength: 3, venues: 1, spotShare: 0, distPct: 0 });

  function run(refreshes: ReturnType<typeof wall>[][]) {
    let tracked = new Map<string, TrackedCluster>();
    return refreshes.map((bids, k) => {
      const next = trackClusters(tracked, { bids, asks: [] }, 1000 * (k + 1), 1);
      tracked = next.tracked;
      return next.clusters.bids;
    });
  }

  it('keeps id and age for a cluster that moves less than 1.5 bands, with its peak', () => {
    const [first, second] = run([[wall(100.5, 10)], [wall(101.9, 4)]]);
    expect(first[0]).toMatchObject({ id: 'bid:101:1000', ageMs: 0, seen: 1, peakUsd: 10 });
    expect(second[0]).toMatchObject({ id: 'bid:101:1000', ageMs: 1000, seen: 2, peakUsd: 10 });
  });

  it('re-matches after two refreshes without the cluster, not after a third', () => {
    const back = run([[wall(100.5)], [], [], [wall(100.5)]]);
    expect(back[3][0]).toMatchObject({ id: 'bid:101:1000', ageMs: 3000, seen: 2 });
    const lost = run([[wall(100.5)], [], [], [], [wall(100.5)]]);
    expect(lost[4][0]).toMatchObject({ id: 'bid:101:5000', ageMs: 0, seen: 1 });
  });

  it('gives a tracked cluster to one new cluster only, and never across sides', () => {
    const map = trackClusters(new Map(), { bids: [wall(100.5)], asks: [] }, 1000, 1).tracked;
    const next = trackClusters(map, { bids: [wall(100), wall(101)], asks: [wall(100.5, 10, 'ask')] }, 2000, 1).clusters;
    expect(next.bids.map((c) => c.id)).toStrictEqual(['bid:101:1000', 'bid:101:2000']);
    expect(next.asks[0].id).toBe('ask:101:2000');
  });
});

describe('preview snapshot', () => {
  it('is deterministic, two-sided, with walls for the analysis to find and one venue offline', () => {
    const a = previewDepthSnapshot('BTC', 64000, 7, 10, 1)!;
    expect(previewDepthSnapshot('BTC', 64000, 7, 10, 1)).toStrictEqual(a);
    expect(a.step).toBe(20);
    expect(a.bids).toHaveLength(320);
    expect(a.bids[0].p).toBeLessThan(64000);
    expect(a.bids[1].p).toBeLessThan(a.bids[0].p);
    expect(a.asks[1].p).toBeGreaterThan(a.asks[0].p);
    expect(a.venues.map((v) => [v.name, v.market, v.ok])).toStrictEqual([
      ['OKX', 'spot', true], ['OKX', 'perp', true], ['Coinbase', 'spot', true], ['Kraken', 'spot', true], ['Gemini', 'spot', true],
      ['Bitstamp', 'spot', false], ['Bitfinex', 'spot', true], ['Bybit', 'perp', true], ['Hyperliquid', 'perp', true],
    ]);
    expect(a.venues[5].error).toBe('demo: venue offline');
    const binned = binDepth(a, 0.1);
    expect(findWallClusters(binned.bids, a.mid, true).length).toBeGreaterThan(0);
    expect(findWallClusters(binned.asks, a.mid, false).length).toBeGreaterThan(0);
    expect(previewDepthSnapshot('BTC', 0, 7)).toBeNull();
  });
});

describe('books the venues can send', () => {
  it('reads a one-sided book as all bids, and skips levels without a usable price or size', () => {
    const snap = { mid: 100, step: 1, rangePct: 10, bids: [row(99, 10), row(NaN, 1e9), row(98, Number.NaN), row(97, 30)], asks: [] };
    expect(binDepth(snap, 1).bids.map((b) => [b.lo, b.usd])).toStrictEqual([[99, 10], [97, 30]]);
    expect(binDepth(snap, 1).asks).toStrictEqual([]);
    const cum = cumulativeDepth(snap);
    expect(cum[2]).toStrictEqual({ pct: 2, bid: 10, ask: 0, imbalance: 1 });
    expect(cum[3].bid).toBe(40);
    expect(depthSummary(cum, { bids: [], asks: [] })).toMatchObject({ bidPct: 100, lean: 'bid-heavy' });
  });

  it('reads an empty book as balanced with no walls', () => {
    const snap = { mid: 100, step: 1, bids: [], asks: [] };
    const { bids } = binDepth(snap, 0.1);
    expect(findWallClusters(bids, 100, true)).toStrictEqual([]);
    expect(depthSummary(cumulativeDepth(snap), { bids: [], asks: [] })).toMatchObject({ bidPct: 50, lean: 'balanced' });
  });
});
