// Evidence gathered around the shown price: big trades kept per coin for 12 hours and clustered by
// price, and the zones where at least two independent kinds of evidence agree, scored by how much
// agrees. Pure functions; the chart view's store feeds them.
import { isNum, type Ohlcv } from '../../lib/analysis/indicators';
import { seededRandom } from '../../lib/resource';
import type { LiqCluster, MarketStructure, Swing, VolumeProfile, VwapLine } from '../../lib/analysis/chart';
import type { SideClusters } from '../../lib/analysis/depth';
import type { LadderLevel } from '../../lib/analysis/strategy';
import { bandText, bands, type Band } from '../../lib/numberText';

export interface WhalePrint {
  id: string;
  venue: string;
  price: number;
  usd: number;
  side: 1 | -1;
  ts: number;
}

export interface WhaleCluster {
  price: number;
  lo: number;
  hi: number;
  usd: number;
  buy: number;
  sell: number;
  n: number;
  last: number;
}

export interface PoiCandidate {
  src: PoiSource;
  price: number;
  w: number;
  detail: string;
  lo: number;
  hi: number;
}

export type PoiSource = 'book' | 'whale' | 'poc' | 'va' | 'vwap' | 'level' | 'liq' | 'rekt' | 'swing' | 'eq';

export interface PointOfInterest {
  price: number;
  lo: number;
  hi: number;
  score: number;
  confluence: number;
  side: 'resistance' | 'support';
  sources: PoiSource[];
  details: string[];
  distPct: number;
}

export const POI_SOURCE_NAMES: Readonly<Record<PoiSource, string>> = Object.freeze({
  book: 'Resting orders',
  whale: 'Whale prints',
  poc: 'Volume POC',
  va: 'Value-area edge',
  vwap: 'VWAP',
  level: 'Key level',
  liq: 'Liq. pool (est.)',
  rekt: 'Liquidations',
  swing: 'Untested swing',
  eq: 'Equal highs/lows',
});

export const WHALE_KEEP_MS = 43_200_000;
export const WHALE_HOUR_MS = 3_600_000;
export const WHALE_MAX_KEPT = 400;

export function whaleMinUsd(coin: string): number {
  if (coin === 'BTC') return 250_000;
  if (coin === 'ETH') return 100_000;
  if (['SOL', 'XRP', 'BNB', 'DOGE'].includes(coin)) return 50_000;
  return 25_000;
}

const USD_SHORT: readonly Band[] = bands([
  [1e9, 1e9, 'B', 1],
  [1e6, 1e6, 'M', 1],
  [0, 1e3, 'K', 0],
]);

export function fmtUsdShort(usd: number): string {
  return bandText(usd, USD_SHORT, { prefix: '$' });
}

/**
 * Adds the prints to one coin's cache by id (a repeat replaces the old one) and drops what is
 * older than 12 hours, keeping at most the newest 400; returns the kept prints newest first.
 */
export function mergeWhalePrints(
  cache: Map<string, WhalePrint>,
  prints: readonly WhalePrint[],
  now: number,
  max = WHALE_MAX_KEPT,
): WhalePrint[] {
  for (const p of prints) {
    if (p && typeof p.id === 'string' && isNum(p.price) && isNum(p.usd) && isNum(p.ts)) cache.set(p.id, p);
  }
  for (const [id, p] of cache) if (now - p.ts > WHALE_KEEP_MS) cache.delete(id);
  const kept = [...cache.values()].sort((a, b) => b.ts - a.ts);
  for (const p of kept.slice(max)) cache.delete(p.id);
  return kept.slice(0, max);
}

const DEMO_VENUES = ['OKX perp', 'OKX spot', 'Bybit', 'Coinbase', 'Hyperliquid'];

export function demoWhalePrints(coin: string, mid: number, now = Date.now()): WhalePrint[] {
  const rnd = seededRandom(Math.floor(now / 10_000));
  const count = 3 + Math.floor(rnd() * 4);
  const magnets = [0.994, 1.007, 0.985];
  const min = whaleMinUsd(coin);
  const out: WhalePrint[] = [];
  for (let i = 0; i < count; i++) {
    const base = rnd() < 0.6 ? mid * magnets[Math.floor(rnd() * 3)] : mid * (1 + (rnd() < 0.5 ? -0.01 : 0.01));
    out.push({
      id: `demo:${now}:${i}`,
      venue: DEMO_VENUES[Math.floor(rnd() * DEMO_VENUES.length)],
      price: base * (1 + (rnd() - 0.5) * 0.0008),
      usd: min * (1 + rnd() * 8),
      side: rnd() < 0.5 ? 1 : -1,
      ts: now - Math.floor(rnd() * 10_000),
    });
  }
  return out;
}

export function clusterWhalePrints(prints: readonly WhalePrint[], px: number, binPct = 0.1, minUsd = 0): WhaleCluster[] {
  const width = (px * binPct) / 100;
  if (!(width > 0)) return [];
  const bins = new Map<number, { pu: number; usd: number; buy: number; sell: number; n: number; last: number }>();
  for (const p of prints) {
    if (!isNum(p.price) || !isNum(p.usd)) continue;
    const k = Math.floor(p.price / width);
    const b = bins.get(k) ?? { pu: 0, usd: 0, buy: 0, sell: 0, n: 0, last: 0 };
    b.pu += p.price * p.usd;
    b.usd += p.usd;
    if (p.side === 1) b.buy += p.usd;
    else b.sell += p.usd;
    b.n++;
    b.last = Math.max(b.last, p.ts);
    bins.set(k, b);
  }
  const out: WhaleCluster[] = [];
  for (const [k, b] of bins) {
    if (b.usd < minUsd || !(b.usd > 0)) continue;
    out.push({ price: b.pu / b.usd, lo: k * width, hi: (k + 1) * width, usd: b.usd, buy: b.buy, sell: b.sell, n: b.n, last: b.last });
  }
  return out.sort((a, b) => b.usd - a.usd);
}

export function lastHourBalance(prints: readonly WhalePrint[], now: number): { buy: number; sell: number; n: number } {
  let buy = 0;
  let sell = 0;
  let n = 0;
  for (const p of prints) {
    if (now - p.ts >= WHALE_HOUR_MS) continue;
    if (p.side === 1) buy += p.usd;
    else sell += p.usd;
    n++;
  }
  return { buy, sell, n };
}

/** No later bar has traded beyond the swing's price. */
export function isUntestedSwing(swing: Pick<Swing, 'i' | 'price' | 'kind'>, bars: readonly Ohlcv[]): boolean {
  for (let j = swing.i + 1; j < bars.length; j++) {
    if (swing.kind === 'H' ? bars[j].high > swing.price : bars[j].low < swing.price) return false;
  }
  return true;
}

export function equalHighsLows(swings: readonly Swing[], bars: readonly Ohlcv[], tolPct = 0.12): PoiCandidate[] {
  const out: PoiCandidate[] = [];
  for (const kind of ['H', 'L'] as const) {
    const list = swings.filter((s) => s.kind === kind && isUntestedSwing(s, bars)).slice(-12);
    for (let a = 0; a < list.length; a++) {
      for (let b = a + 1; b < list.length; b++) {
        const p = list[a].price;
        const q = list[b].price;
        if (Math.abs(p - q) / Math.min(p, q) * 100 > tolPct || Math.abs(list[b].i - list[a].i) < 3) continue;
        out.push({
          src: 'eq',
          price: (p + q) / 2,
          w: 1.3,
          detail: kind === 'H' ? 'equal highs (stops above)' : 'equal lows (stops below)',
          lo: Math.min(p, q),
          hi: Math.max(p, q),
        });
      }
    }
  }
  return out;
}

export interface PoiInput {
  bars: readonly Ohlcv[];
  px: number | null;
  atr?: number | null;
  deepClusters?: SideClusters | null;
  whales?: readonly WhaleCluster[] | null;
  profile?: VolumeProfile | null;
  vwaps?: readonly VwapLine[] | null;
  ladder?: readonly LadderLevel[] | null;
  strongMin?: number;
  estClusters?: readonly LiqCluster[] | null;
  liqs?: readonly { price: number; side: 'long' | 'short' }[] | null;
  struct?: MarketStructure | null;
}

export function gatherPoiCandidates(input: PoiInput): PoiCandidate[] {
  const { bars, px } = input;
  const out: PoiCandidate[] = [];
  const add = (src: PoiSource, price: number, w: number, detail: string, lo = price, hi = price) => {
    if (isNum(price) && price > 0) out.push({ src, price, w, detail, lo, hi });
  };
  for (const c of [...(input.deepClusters?.bids ?? []), ...(input.deepClusters?.asks ?? [])]) {
    const strength = isNum(c.strength) ? c.strength : 2.5;
    const w = 1 + Math.min(2, strength / 3) + (c.ageMs > 300_000 ? 0.5 : 0);
    add('book', c.price, w, `${c.side} ${fmtUsdShort(c.usd)} on ${c.venues} venues`, c.lo, c.hi);
  }
  const whales = input.whales ?? [];
  const largest = whales[0]?.usd ?? 0;
  for (const c of whales.slice(0, 6)) {
    if (c.usd < largest * 0.25) break;
    const net = fmtUsdShort(Math.abs(c.buy - c.sell));
    const detail = `${fmtUsdShort(c.usd)} traded (net ${c.buy >= c.sell ? 'buy' : 'sell'} ${net})`;
    add('whale', c.price, 1.2 + Math.min(1, c.usd / largest), detail, c.lo, c.hi);
  }
  if (input.profile) {
    add('poc', input.profile.poc, 1.5, 'most volume traded');
    add('va', input.profile.vah, 0.9, 'value-area high');
    add('va', input.profile.val, 0.9, 'value-area low');
  }
  for (const v of input.vwaps ?? []) {
    const last = v.points.at(-1)?.value;
    if (isNum(last)) add('vwap', last, 0.7, v.label);
  }
  const strongMin = input.strongMin ?? Infinity;
  for (const l of input.ladder ?? []) add('level', l.price, l.score >= strongMin ? 1.5 : 0.7, `key level (${l.sources})`);
  for (const c of input.estClusters ?? []) add('liq', c.price, 1, `${c.count} est. liq. levels`);
  if (isNum(px) && px > 0) {
    const groups = new Map<number, { sum: number; n: number; longs: number }>();
    for (const l of input.liqs ?? []) {
      if (!isNum(l.price)) continue;
      const k = Math.round(l.price / (px * 0.002));
      const g = groups.get(k) ?? { sum: 0, n: 0, longs: 0 };
      g.sum += l.price;
      g.n++;
      if (l.side === 'long') g.longs++;
      groups.set(k, g);
    }
    for (const g of groups.values()) {
      if (g.n >= 3) add('rekt', g.sum / g.n, 0.8 + Math.min(1, g.n / 10), `${g.n} liquidations (${g.longs} long)`);
    }
  }
  const swings = input.struct?.swings.slice(-30) ?? [];
  for (const s of swings) {
    if (isUntestedSwing(s, bars)) add('swing', s.price, 0.6, s.kind === 'H' ? 'untested swing high' : 'untested swing low');
  }
  if (input.struct) for (const c of equalHighsLows(input.struct.swings, bars)) add(c.src, c.price, c.w, c.detail, c.lo, c.hi);
  return out;
}

export interface ClusterPoiOptions {
  tolPct?: number;
  rangePct?: number;
  minScore?: number;
  perSide?: number;
}

export function clusterPois(
  candidates: readonly PoiCandidate[],
  px: number | null,
  atr: number | null | undefined,
  { tolPct = 0.15, rangePct = 8, minScore = 2.4, perSide = 4 }: ClusterPoiOptions = {},
): PointOfInterest[] {
  if (!isNum(px) || px <= 0) return [];
  const tol = Math.max((px * tolPct) / 100, 0.35 * (isNum(atr) ? atr : 0));
  const kept = candidates.filter((c) => Math.abs(c.price / px - 1) * 100 <= rangePct).sort((a, b) => a.price - b.price);
  const zones: PoiCandidate[][] = [];
  let anchor = 0;
  let wsum = 0;
  let pwsum = 0;
  for (const c of kept) {
    const zone = zones.at(-1);
    if (zone && c.price - anchor <= tol) {
      zone.push(c);
    } else {
      zones.push([c]);
      wsum = 0;
      pwsum = 0;
    }
    wsum += c.w;
    pwsum += c.price * c.w;
    anchor = wsum > 0 ? pwsum / wsum : c.price;
  }
  const out: PointOfInterest[] = [];
  for (const zone of zones) {
    const best = new Map<PoiSource, PoiCandidate>();
    for (const c of zone) {
      const b = best.get(c.src);
      if (!b || c.w > b.w) best.set(c.src, c);
    }
    let score = 0;
    for (const c of zone) score += best.get(c.src) === c ? c.w : 0.25 * c.w;
    const w = zone.reduce((s, c) => s + c.w, 0);
    const price = w > 0 ? zone.reduce((s, c) => s + c.price * c.w, 0) / w : zone[0].price;
    const ordered = [...best.values()].sort((a, b) => b.w - a.w);
    score = Math.round(score * 10) / 10;
    if (score < minScore || ordered.length < 2) continue;
    out.push({
      price,
      lo: Math.min(Math.min(...zone.map((c) => c.lo)), price - 0.3 * tol),
      hi: Math.max(Math.max(...zone.map((c) => c.hi)), price + 0.3 * tol),
      score,
      confluence: ordered.length,
      side: price >= px ? 'resistance' : 'support',
      sources: ordered.map((c) => c.src),
      details: ordered.map((c) => c.detail),
      distPct: (price / px - 1) * 100,
    });
  }
  const top = (side: PointOfInterest['side']) =>
    out.filter((p) => p.side === side).sort((a, b) => b.score - a.score).slice(0, perSide);
  return [...top('resistance'), ...top('support')].sort((a, b) => Math.abs(a.distPct) - Math.abs(b.distPct));
}
