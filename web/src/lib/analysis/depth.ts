// Reading of one multi-venue depth snapshot: wider bands, the walls that stand out from their
// neighbourhood, cumulative liquidity at fixed distances, a one-line summary, and the tracking of
// each wall cluster across refreshes so its age can be shown.
import type { DepthRow, DepthSnapshot, DepthVenue } from '../backendTypes';
import { seededRandom } from '../resource';

export const DEPTH_VENUES = Object.freeze([
  'OKX spot',
  'OKX perp',
  'Coinbase',
  'Kraken',
  'Gemini',
  'Bitstamp',
  'Bitfinex',
  'Bybit perp',
  'Hyperliquid',
]);

export const DEPTH_BANDS = Object.freeze([0.05, 0.1, 0.25, 0.5]);
export const CUMULATIVE_PCTS = Object.freeze([0.5, 1, 2, 5, 10]);

export type BookSide = 'bid' | 'ask';

export interface DepthBand {
  lo: number;
  hi: number;
  price: number;
  usd: number;
  spot: number;
  mask: number;
  venues: number;
}

export interface Binned {
  band: number;
  bids: DepthBand[];
  asks: DepthBand[];
}

export interface DepthCluster {
  side: BookSide;
  lo: number;
  hi: number;
  price: number;
  usd: number;
  spot: number;
  mask: number;
  strength: number;
  venues: number;
  spotShare: number;
  distPct: number;
  id: string;
  ageMs: number;
  seen: number;
  peakUsd: number;
}

export interface SideClusters {
  bids: DepthCluster[];
  asks: DepthCluster[];
}

export interface CumulativeRow {
  pct: number;
  bid: number;
  ask: number;
  imbalance: number;
}

export type DepthLean = 'bid-heavy' | 'ask-heavy' | 'balanced';

export interface DepthSummary {
  pct: number;
  bidPct: number;
  lean: DepthLean;
  topBid: DepthCluster | null;
  topAsk: DepthCluster | null;
}

export interface TrackedCluster {
  id: string;
  side: BookSide;
  price: number;
  firstSeen: number;
  seen: number;
  peakUsd: number;
  missed: number;
}

const fin = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function bitCount(mask: number): number {
  let n = 0;
  for (let m = mask >>> 0; m; m &= m - 1) n++;
  return n;
}

export const venueNamesFromMask = (mask: number): string[] => DEPTH_VENUES.filter((_, i) => (mask >>> i) & 1);

/** A round number near x: 1, 2, 2.5, 5 or 10 times a power of ten; 0 for anything not positive. */
export function niceStep(x: number): number {
  if (!fin(x) || x <= 0) return 0;
  const m = 10 ** Math.floor(Math.log10(x));
  const f = x / m;
  return m * (f < 1.5 ? 1 : f < 2.25 ? 2 : f < 3.75 ? 2.5 : f < 7.5 ? 5 : 10);
}

export function median(values: readonly number[]): number {
  if (values.length === 0) return 0;
  const s = [...values].sort((a, b) => a - b);
  const h = s.length >> 1;
  return s.length % 2 ? s[h] : (s[h - 1] + s[h]) / 2;
}

/** Element floor(q × (count − 1)) of the values sorted ascending; 0 for none. */
export function quantile(values: readonly number[], q: number): number {
  if (values.length === 0) return 0;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(q * (s.length - 1))];
}

function binSide(rows: readonly DepthRow[] | undefined, band: number, descending: boolean): DepthBand[] {
  const bands = new Map<number, DepthBand>();
  for (const r of rows ?? []) {
    if (!r || !fin(r.p) || !fin(r.usd)) continue;
    const index = Math.floor(r.p / band + 1e-9);
    let b = bands.get(index);
    if (!b) {
      b = { lo: index * band, hi: (index + 1) * band, price: (index + 0.5) * band, usd: 0, spot: 0, mask: 0, venues: 0 };
      bands.set(index, b);
    }
    b.usd += r.usd;
    b.spot += fin(r.spot) ? r.spot : 0;
    b.mask |= fin(r.v) ? r.v : 0;
  }
  const out = [...bands.values()].sort((a, b) => (descending ? b.lo - a.lo : a.lo - b.lo));
  for (const b of out) b.venues = bitCount(b.mask);
  return out;
}

/** Levels summed into bands of about bandPct of the mid, always a whole number of steps. */
export function binDepth(snap: Pick<DepthSnapshot, 'mid' | 'step' | 'bids' | 'asks'> | null, bandPct: number): Binned {
  const mid = snap?.mid;
  const step = snap?.step;
  if (!snap || !fin(mid) || !fin(step) || mid <= 0 || step <= 0) return { band: 0, bids: [], asks: [] };
  const k = Math.max(1, Math.round(niceStep((mid * bandPct) / 100) / step));
  const band = step * k;
  return { band, bids: binSide(snap.bids, band, true), asks: binSide(snap.asks, band, false) };
}

export interface WallOptions {
  ratio?: number;
  window?: number;
  max?: number;
}

type ClusterCore = Omit<DepthCluster, 'id' | 'ageMs' | 'seen' | 'peakUsd'>;

/**
 * Bands in the top quarter that hold at least `ratio` times their neighbourhood's median, merged
 * with the wall just before them in the list when the two lie within 1.5 bands; the `max` largest
 * clusters, nearest to the mid first.
 */
export function findWallClusters(
  bands: readonly DepthBand[],
  mid: number | null | undefined,
  isBid: boolean,
  { ratio = 2.5, window = 8, max = 5 }: WallOptions = {},
): ClusterCore[] {
  if (bands.length === 0 || !fin(mid) || mid <= 0) return [];
  const usd = bands.map((b) => b.usd);
  const p75 = quantile(usd, 0.75);
  const overall = median(usd);
  const side: BookSide = isBid ? 'bid' : 'ask';
  const clusters: (ClusterCore & { topUsd: number })[] = [];
  let current: (ClusterCore & { topUsd: number }) | null = null;
  let previousWall = -2;
  for (let i = 0; i < bands.length; i++) {
    const b = bands[i];
    const neighbours: number[] = [];
    for (let j = Math.max(0, i - window); j <= Math.min(bands.length - 1, i + window); j++) if (j !== i) neighbours.push(usd[j]);
    const base = Math.max(median(neighbours), 0.25 * overall, 1);
    if (!(b.usd >= p75 && b.usd >= ratio * base)) continue;
    const strength = b.usd / base;
    const width = b.hi - b.lo;
    if (current && previousWall === i - 1 && Math.abs(b.lo - bands[i - 1].lo) < 1.5 * width) {
      current.lo = Math.min(current.lo, b.lo);
      current.hi = Math.max(current.hi, b.hi);
      current.usd += b.usd;
      current.spot += b.spot;
      current.mask |= b.mask;
      current.strength = Math.max(current.strength, strength);
      if (b.usd > current.topUsd) {
        current.topUsd = b.usd;
        current.price = b.price;
      }
    } else {
      current = { side, lo: b.lo, hi: b.hi, price: b.price, usd: b.usd, spot: b.spot, mask: b.mask, strength, venues: 0, spotShare: 0, distPct: 0, topUsd: b.usd };
      clusters.push(current);
    }
    previousWall = i;
  }
  return clusters
    .sort((a, b) => b.usd - a.usd)
    .slice(0, max)
    .map(({ topUsd: _t, ...c }) => ({
      ...c,
      venues: bitCount(c.mask),
      spotShare: c.usd > 0 ? c.spot / c.usd : 0,
      distPct: (c.price / mid - 1) * 100,
    }))
    .sort((a, b) => Math.abs(a.distPct) - Math.abs(b.distPct));
}

/** Bid and ask USD from the best price out to each distance within the snapshot's range. */
export function cumulativeDepth(
  snap: Pick<DepthSnapshot, 'mid' | 'bids' | 'asks'> & { rangePct?: number | null } | null,
  pcts: readonly number[] = CUMULATIVE_PCTS,
): CumulativeRow[] {
  const mid = snap?.mid;
  if (!snap || !fin(mid) || mid <= 0) return [];
  const range = fin(snap.rangePct) ? snap.rangePct : 10;
  const sum = (rows: readonly DepthRow[] | undefined, inside: (p: number) => boolean) => {
    let total = 0;
    for (const r of rows ?? []) {
      if (!r || !fin(r.p)) continue;
      if (!inside(r.p)) break;
      if (fin(r.usd)) total += r.usd;
    }
    return total;
  };
  return pcts
    .filter((d) => d <= range + 1e-9)
    .map((d) => {
      const bid = sum(snap.bids, (p) => p >= mid * (1 - d / 100));
      const ask = sum(snap.asks, (p) => p <= mid * (1 + d / 100));
      return { pct: d, bid, ask, imbalance: bid + ask === 0 ? 0 : (bid - ask) / (bid + ask) };
    });
}

const MAX_MISSES = 2;

/**
 * Gives each cluster the id of a tracked one of its side within 1.5 bands (first come, first
 * served), else a new id; a tracked cluster not seen survives two refreshes without a match.
 */
export function trackClusters(
  previous: ReadonlyMap<string, TrackedCluster>,
  clusters: { bids: readonly ClusterCore[]; asks: readonly ClusterCore[] },
  ts: number,
  band: number,
): { tracked: Map<string, TrackedCluster>; clusters: SideClusters } {
  const tolerance = 1.5 * band;
  const taken = new Set<string>();
  const tracked = new Map<string, TrackedCluster>();
  const follow = (c: ClusterCore): DepthCluster => {
    let match: TrackedCluster | undefined;
    for (const t of previous.values()) {
      if (t.side === c.side && !taken.has(t.id) && Math.abs(t.price - c.price) <= tolerance) {
        match = t;
        break;
      }
    }
    const id = match ? match.id : `${c.side}:${Math.round(c.price / band)}:${ts}`;
    taken.add(id);
    const entry: TrackedCluster = {
      id,
      side: c.side,
      price: c.price,
      firstSeen: match ? match.firstSeen : ts,
      seen: (match ? match.seen : 0) + 1,
      peakUsd: Math.max(match ? match.peakUsd : 0, c.usd),
      missed: 0,
    };
    tracked.set(id, entry);
    return { ...c, id, ageMs: ts - entry.firstSeen, seen: entry.seen, peakUsd: entry.peakUsd };
  };
  const out = { bids: clusters.bids.map(follow), asks: clusters.asks.map(follow) };
  for (const t of previous.values()) {
    if (!taken.has(t.id) && !tracked.has(t.id) && t.missed < MAX_MISSES) tracked.set(t.id, { ...t, missed: t.missed + 1 });
  }
  return { tracked, clusters: out };
}

const largest = (list: readonly DepthCluster[]): DepthCluster | null =>
  list.reduce<DepthCluster | null>((best, c) => (!best || c.usd > best.usd ? c : best), null);

export function depthSummary(cum: readonly CumulativeRow[], clusters: SideClusters): DepthSummary | null {
  if (cum.length === 0) return null;
  const row = cum.find((r) => r.pct === 2) ?? cum[cum.length - 1];
  return {
    pct: row.pct,
    bidPct: Math.round(((row.imbalance + 1) / 2) * 100),
    lean: row.imbalance > 0.12 ? 'bid-heavy' : row.imbalance < -0.12 ? 'ask-heavy' : 'balanced',
    topBid: largest(clusters.bids),
    topAsk: largest(clusters.asks),
  };
}

const PERP_VENUES = new Set(['OKX perp', 'Bybit perp', 'Hyperliquid']);

/** The sample snapshot shown outside the desktop shell; null unless mid > 0. */
export function previewDepthSnapshot(
  symbol: string,
  mid: number,
  seed: number,
  rangePct = 10,
  ts = Date.now(),
): DepthSnapshot | null {
  if (!fin(mid) || mid <= 0) return null;
  const random = seededRandom(Math.imul(seed >>> 0, 2654435761) >>> 0);
  const step = niceStep(mid * 0.00025);
  const n = Math.floor((mid * rangePct) / 100 / step);
  const spacing = niceStep(mid * 0.01);
  const base = mid > 10_000 ? 900_000 : mid > 100 ? 250_000 : 60_000;
  const center = Math.floor(mid / step);
  const side = (dir: 1 | -1, wallA: number, wallB: number): DepthRow[] => {
    const rows: DepthRow[] = [];
    for (let u = 1; u <= n; u++) {
      const p = (center + dir * u) * step;
      let usd = base * (0.25 + random()) * Math.exp((-2.2 * u) / n);
      if (Math.abs(p - Math.round(p / spacing) * spacing) <= step / 2) usd *= 6 + 6 * random();
      if (u === wallA || u === wallB) usd *= 14;
      const spot = usd * (0.35 + 0.4 * random());
      let v = 0b11;
      if (random() > 0.3) v |= 1 << 2;
      if (random() > 0.5) v |= 1 << 3;
      if (random() > 0.6) v |= 1 << 7;
      if (u / n < 0.3) v |= 1 << 8;
      rows.push({ p, usd, spot, v, top: 0 });
    }
    return rows;
  };
  const bids = side(-1, Math.floor(0.11 * n) + 3, Math.floor(0.37 * n) + 5);
  const asks = side(1, Math.floor(0.11 * n) + 9, Math.floor(0.37 * n) + 1);
  const venues: DepthVenue[] = DEPTH_VENUES.map((name, i) => ({
    name: name.split(' ')[0],
    market: PERP_VENUES.has(name) ? 'perp' : 'spot',
    ok: i !== 5,
    error: i === 5 ? 'demo: venue offline' : null,
    levels: 400 + 37 * i,
    bidUsd: 4e7 / (i + 1),
    askUsd: 3.6e7 / (i + 1),
    reachDownPct: -(2 + i),
    reachUpPct: 2 + i,
  }));
  return { symbol, ts, mid, step, rangePct, bids, asks, venues };
}
