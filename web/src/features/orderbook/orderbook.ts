// Pure helpers of the order-book views: reading a merged book defensively, the ladder's bands and
// groupings, the depth chart's paths, and the figures' formats.
import { priceSymbols } from '../../lib/stores/symbols';
import { readJson, readText, writeJson, writeText } from '../../lib/stores/persist';
import { bandText, bands, significantBand, type Band } from '../../lib/numberText';

export type BookMarket = 'spot' | 'perp';

export interface BookLevel {
  price: number;
  qty: number;
  exchange: string;
  market: BookMarket;
  wall: boolean;
}

export interface VenueQuote {
  key: string;
  exchange: string;
  market: string | null;
  bestBid: number | null;
  bestAsk: number | null;
}

export interface NormalizedBook {
  bids: BookLevel[];
  asks: BookLevel[];
  bestBid: number | null;
  bestAsk: number | null;
  midPrice: number | null;
  spread: number | null;
  spreadPct: number | null;
  buyPressurePct: number | null;
  sellPressurePct: number | null;
  nearBuyPressurePct: number | null;
  nearSellPressurePct: number | null;
  nearMidBandPct: number | null;
  perExchange: VenueQuote[];
  sources: string[];
}

export const WALL_USD = 500_000;
export const LADDER_ROW_CHOICES = [10, 15, 25, 50] as const;
export const DEFAULT_LADDER_ROWS = 15;
export const LADDER_ROWS_KEY = 'vorlan.ladderRows.v1';
export const BOARDS_KEY = 'vorlan-boards-shown-v1';

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function readLevels(v: unknown): BookLevel[] {
  const out: BookLevel[] = [];
  for (const raw of list(v)) {
    if (!isObject(raw)) continue;
    const price = num(raw.price);
    const qty = num(raw.qty);
    if (price === null || qty === null || qty < 0) continue;
    out.push({
      price,
      qty,
      exchange: typeof raw.exchange === 'string' && raw.exchange ? raw.exchange : '—',
      market: raw.market === 'perp' ? 'perp' : 'spot',
      wall: raw.wall === true,
    });
  }
  return out;
}

/** The book as the views draw it, or null when it is not an object or has no levels at all. */
export function normalizeBook(raw: unknown): NormalizedBook | null {
  if (!isObject(raw)) return null;
  const bids = readLevels(raw.bids);
  const asks = readLevels(raw.asks);
  if (bids.length === 0 && asks.length === 0) return null;
  const bestBid = num(raw.bestBid) ?? bids[0]?.price ?? null;
  const bestAsk = num(raw.bestAsk) ?? asks[0]?.price ?? null;
  const both = bestBid !== null && bestAsk !== null;
  const perExchange: VenueQuote[] = [];
  list(raw.perExchange).forEach((row, index) => {
    if (!isObject(row)) return;
    const exchange = typeof row.exchange === 'string' ? row.exchange : '—';
    const market = typeof row.market === 'string' ? row.market : null;
    perExchange.push({ key: `${exchange}|${market}|${index}`, exchange, market, bestBid: num(row.bestBid), bestAsk: num(row.bestAsk) });
  });
  const sources = [...new Set(list(raw.sources).filter((s): s is string => typeof s === 'string' && s !== ''))];
  return {
    bids,
    asks,
    bestBid,
    bestAsk,
    midPrice: num(raw.midPrice) ?? (both ? (bestBid + bestAsk) / 2 : null),
    spread: num(raw.spread) ?? (both ? bestAsk - bestBid : null),
    spreadPct: num(raw.spreadPct),
    buyPressurePct: num(raw.buyPressurePct),
    sellPressurePct: num(raw.sellPressurePct),
    nearBuyPressurePct: num(raw.nearBuyPressurePct),
    nearSellPressurePct: num(raw.nearSellPressurePct),
    nearMidBandPct: num(raw.nearMidBandPct),
    perExchange,
    sources,
  };
}

// ---- ladder ----

const round6 = (v: number) => Number(v.toPrecision(6));

/** Group sizes from mid/100,000 to mid/100 in 1-5-10 steps, the six largest, ascending. */
export function ladderGroupings(mid: number | null | undefined): number[] {
  if (typeof mid !== 'number' || !Number.isFinite(mid) || mid <= 0) return [];
  const lo = mid * 0.00001;
  const hi = mid * 0.01;
  const out: number[] = [];
  for (let e = Math.floor(Math.log10(lo)) - 1; e <= Math.ceil(Math.log10(hi)); e++) {
    for (const m of [1, 5]) {
      const v = round6(m * 10 ** e);
      if (v >= 0.999 * lo && v <= 1.001 * hi) out.push(v);
    }
  }
  return [...new Set(out)].sort((a, b) => a - b).slice(-6);
}

/** The choice nearest to mid × 0.0002 on a log scale; 1 without choices. */
export function autoGrouping(mid: number | null | undefined, choices = ladderGroupings(mid)): number {
  if (choices.length === 0 || typeof mid !== 'number') return 1;
  const target = mid * 0.0002;
  let best = choices[0];
  let bestDist = Infinity;
  for (const c of choices) {
    const d = Math.abs(Math.log(c / target));
    if (d < bestDist) {
      best = c;
      bestDist = d;
    }
  }
  return best;
}

/** The grouping in force: the chosen one while it is still offered, else the automatic one. */
export function effectiveGrouping(chosen: number | null, mid: number | null | undefined): number {
  const choices = ladderGroupings(mid);
  return chosen !== null && choices.includes(chosen) ? chosen : autoGrouping(mid, choices);
}

export const ladderPriceDecimals = (group: number) => Math.max(0, Math.min(10, -Math.floor(Math.log10(group) + 1e-9)));

export interface LadderBand {
  k: number;
  price: number;
  qty: number;
  usd: number;
  perp: number;
  venues: Set<string>;
  cumQty: number;
  cumUsd: number;
}

export const venueKey = (l: { exchange: string; market: string }) => `${l.exchange}|${l.market}`;

/** One side's levels in bands of `group` (bids round down, asks up), best first, with running totals. */
export function bandLadderLevels(
  levels: readonly BookLevel[],
  side: 'bid' | 'ask',
  group: number,
  rows: number,
  venue = 'all',
): LadderBand[] {
  const bands = new Map<number, LadderBand>();
  for (const l of levels) {
    if (venue !== 'all' && venueKey(l) !== venue) continue;
    const k = side === 'bid' ? Math.floor(l.price / group + 1e-9) : Math.ceil(l.price / group - 1e-9);
    let b = bands.get(k);
    if (!b) {
      b = { k, price: k * group, qty: 0, usd: 0, perp: 0, venues: new Set(), cumQty: 0, cumUsd: 0 };
      bands.set(k, b);
    }
    b.qty += l.qty;
    b.usd += l.qty * l.price;
    if (l.market === 'perp') b.perp += l.qty;
    b.venues.add(l.exchange);
  }
  const sorted = [...bands.values()].sort((a, b) => (side === 'bid' ? b.k - a.k : a.k - b.k)).slice(0, rows);
  let cumQty = 0;
  let cumUsd = 0;
  for (const b of sorted) {
    cumQty += b.qty;
    cumUsd += b.usd;
    b.cumQty = cumQty;
    b.cumUsd = cumUsd;
  }
  return sorted;
}

/** "okx|perp" -> "okx perp", "binance_us|spot" -> "binance us spot". */
export function venueLabel(key: string): string {
  const [exchange, market] = key.split('|');
  return `${exchange.replace('_', ' ')} ${market === 'perp' ? 'perp' : 'spot'}`;
}

/** Every "{exchange}|{market}" among the levels, sorted: a book with the same venues lists them in
 * the same order, so the venue select's options stay put while the best prices move between venues. */
export const venueKeys = (levels: readonly BookLevel[]) => [...new Set(levels.map(venueKey))].sort();

export function midDecimals(mid: number | null): number {
  if (mid === null) return 2;
  const a = Math.abs(mid);
  if (a >= 1000) return 1;
  if (a >= 1) return 3;
  if (a >= 0.01) return 5;
  return 8;
}

const COIN_SIZES: readonly Band[] = [
  ...bands([
    [1e6, 1e6, 'M', 2],
    [1e4, 1e3, 'K', 1],
    [100, 1, '', 1],
    [1, 1, '', 3],
  ]),
  significantBand(3, { trim: true }),
];

export const formatCoinSize = (v: number): string => bandText(v, COIN_SIZES);

const USD_SIZES: readonly Band[] = bands([
  [1e6, 1e6, 'M', 2],
  [1e3, 1e3, 'K', 1],
  [0, 1, '', 0],
]);

export const formatUsdSize = (v: number): string => bandText(v, USD_SIZES);

const COMPACT_QTY: readonly Band[] = [
  ...bands([[1000, 1, '', 0]], { group: true }),
  ...bands([[1, 1, '', 2]]),
  significantBand(2, { trim: true }),
];

/** Sizes on boards and the CVD value: no decimals from 1,000, two from 1, else 2 significant digits. */
export const formatCompactQty = (v: number): string => bandText(v, COMPACT_QTY);

export const cvdText = (cvd: number, symbol: string) => `${bandText(cvd, COMPACT_QTY, { sign: 'plus' })} ${symbol}`;

/** Bid share of the shown USD, 50 when nothing is shown. */
export function bidShare(bidUsd: number, askUsd: number): number {
  const total = bidUsd + askUsd;
  return total > 0 ? (bidUsd / total) * 100 : 50;
}

// ---- depth chart and CVD scale ----

/** 1, 2, 5 or 10 times the power of ten of x; 1 for anything not positive. */
export function roundBandStep(x: number): number {
  if (!(x > 0) || !Number.isFinite(x)) return 1;
  const p = 10 ** Math.floor(Math.log10(x));
  const m = x / p;
  return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * p;
}

export interface DepthPoint {
  price: number;
  qty: number;
  cum: number;
}

/** Levels summed into bands of `step` around the nearest multiple, best first, accumulated outward. */
export function depthBands(levels: readonly { price: number; qty: number }[], side: 'bid' | 'ask', step: number): DepthPoint[] {
  const bands = new Map<number, number>();
  for (const l of levels) {
    const k = Math.round(l.price / step);
    bands.set(k, (bands.get(k) ?? 0) + l.qty);
  }
  const keys = [...bands.keys()].sort((a, b) => (side === 'bid' ? b - a : a - b));
  let cum = 0;
  return keys.map((k) => {
    const qty = bands.get(k)!;
    cum += qty;
    return { price: Number((k * step).toPrecision(12)), qty, cum };
  });
}

export const DEPTH_W = 600;
export const DEPTH_H = 140;

export interface DepthPaths {
  bid: string;
  ask: string;
  midX: number | null;
  lo: number;
  hi: number;
}

const fmt = (v: number) => String(Math.round(v * 100) / 100);

/** The two step areas of the cumulative depth chart; null unless both sides have bands. */
export function depthChartPaths(
  bids: readonly { price: number; qty: number }[],
  asks: readonly { price: number; qty: number }[],
  mid: number | null,
  step = roundBandStep((mid ?? 0) * 0.0012),
): DepthPaths | null {
  const b = depthBands(bids, 'bid', step);
  const a = depthBands(asks, 'ask', step);
  if (b.length === 0 || a.length === 0) return null;
  const lo = b[b.length - 1].price;
  const hi = a[a.length - 1].price;
  const span = hi - lo || 1;
  const deepest = Math.max(1, b[b.length - 1].cum, a[a.length - 1].cum);
  const x = (p: number) => ((p - lo) / span) * DEPTH_W;
  const y = (c: number) => DEPTH_H - (c / deepest) * DEPTH_H;
  const path = (points: DepthPoint[]) => {
    const [first, ...rest] = points;
    let d = `M${fmt(x(first.price))},${DEPTH_H} V${fmt(y(first.cum))}`;
    for (const p of rest) d += ` H${fmt(x(p.price))} V${fmt(y(p.cum))}`;
    return `${d} V${DEPTH_H} Z`;
  };
  return {
    // The bid area is drawn from the far (lowest) band towards the mid.
    bid: path([...b].reverse()),
    ask: path(a),
    midX: mid === null ? null : x(mid),
    lo,
    hi,
  };
}

/** Needle offset of the CVD meter, −50 … +50, on the scale of the book's deeper side. */
export function cvdNeedle(cvd: number, book: NormalizedBook): number {
  const step = roundBandStep((book.midPrice ?? 0) * 0.0012);
  const side = (levels: BookLevel[], s: 'bid' | 'ask') => depthBands(levels, s, step).reduce((sum, p) => sum + p.qty, 0);
  const d = Math.max(1, side(book.bids, 'bid'), side(book.asks, 'ask'));
  return Math.max(-50, Math.min(50, 50 * Math.tanh(cvd / (4 * d))));
}

// ---- texts ----

const EXCLUSION_REASONS: Record<string, string> = {
  stale: 'no update in 15s',
  crossed: 'its own book is crossed (bad data)',
  'off-market': 'price far from other venues',
};
export const exclusionReason = (reason: unknown) => (typeof reason === 'string' ? (EXCLUSION_REASONS[reason] ?? reason) : '—');

// ---- stored choices ----

export function loadLadderRows(): number {
  const n = Number(readText(LADDER_ROWS_KEY));
  return (LADDER_ROW_CHOICES as readonly number[]).includes(n) ? n : DEFAULT_LADDER_ROWS;
}

export const saveLadderRows = (n: number) => writeText(LADDER_ROWS_KEY, String(n));

/** The chosen boards in price-symbol order; all of them when nothing readable is stored. */
export function loadBoards(): string[] {
  const stored = readJson<unknown>(BOARDS_KEY, null);
  if (!Array.isArray(stored)) return [...priceSymbols];
  return priceSymbols.filter((s) => stored.includes(s));
}

export const saveBoards = (symbols: readonly string[]) => writeJson(BOARDS_KEY, symbols);
