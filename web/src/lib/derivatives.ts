// Funding and open interest of the perpetual venues, read by the page itself through the back
// end's proxy: one pure parser per venue, the cross-venue rows, and OKX's positioning series.
import { PreviewError, cachedFetch, runLimited, toFiniteNumber, type CachedFetchOptions } from './data';
import { createResource, seededRandom, type Resource } from './resource';

export const DERIVS_UNIVERSE = ['BTC', 'ETH', 'SOL', 'XRP', 'BNB', 'DOGE', 'ADA', 'TRX', 'HYPE', 'PEPE', 'ZEC'] as const;
export const VENUES = ['OKX', 'Hyperliquid', 'Bitget', 'KuCoin', 'Gate', 'dYdX'] as const;
export type Venue = (typeof VENUES)[number];

export const VENUE_HOSTS: Readonly<Record<Venue, string>> = {
  OKX: 'https://www.okx.com',
  Hyperliquid: 'https://api.hyperliquid.xyz',
  Bitget: 'https://api.bitget.com',
  KuCoin: 'https://api-futures.kucoin.com',
  Gate: 'https://api.gateio.ws',
  dYdX: 'https://indexer.dydx.trade',
};

export interface VenueEntry {
  /** Funding as a fraction per 8 hours. */
  rate8h: number | null;
  oiUsd: number | null;
}

export type VenueEntries = Record<string, VenueEntry>;

export interface FundingRow {
  symbol: string;
  venues: Record<Venue, VenueEntry | null>;
  avg8h: number | null;
  annualPct: number | null;
  oiUsd: number | null;
}

export interface DerivsOverview {
  rows: FundingRow[];
  live: Venue[];
}

export interface Positioning {
  longShort: { t: number; ratio: number | null }[];
  oi: { t: number; oi: number | null; vol: number | null }[];
  taker: { t: number; sell: number | null; buy: number | null }[];
}

export type Fetcher = <T = unknown>(url: string, options?: CachedFetchOptions) => Promise<T>;

/** A venue's rate per `hours` as a rate per 8 hours; an unusable interval counts as 8 hours. */
export function fundingTo8h(rate: number | null, hours: number | null): number | null {
  if (rate === null) return null;
  const h = hours !== null && Number.isFinite(hours) && hours > 0 ? hours : 8;
  const out = (rate * 8) / h;
  return Number.isFinite(out) ? out : null;
}

// ---- venue parsers ----

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (o: Obj, key: string) => toFiniteNumber(o[key]);
const nonZero = (v: number | null) => (v === null || v === 0 ? null : v);

/** a × b × …, missing when any factor is missing or 0, or the product overflows. */
function usdOf(...factors: (number | null)[]): number | null {
  let out = 1;
  for (const f of factors) {
    if (f === null || f === 0) return null;
    out *= f;
  }
  return Number.isFinite(out) ? out : null;
}

const dataList = (answer: unknown): unknown[] => (isObj(answer) && Array.isArray(answer.data) ? answer.data : []);

/** One OKX coin from its funding-rate answer and (optionally) its open-interest answer. */
export function parseOkxFunding(funding: unknown, openInterest: unknown = null): VenueEntry | null {
  const first = dataList(funding)[0];
  if (!isObj(first)) return null;
  const next = num(first, 'nextFundingTime');
  const at = num(first, 'fundingTime');
  const hours = next !== null && at !== null ? (next - at) / 3_600_000 : null;
  const oi = dataList(openInterest)[0];
  return {
    rate8h: fundingTo8h(num(first, 'fundingRate'), hours),
    oiUsd: isObj(oi) ? nonZero(num(oi, 'oiUsd')) : null,
  };
}

/** Hyperliquid's `metaAndAssetCtxs`: universe names in element 0, contexts in element 1. */
export function parseHyperliquidFunding(answer: unknown, symbols: readonly string[] = DERIVS_UNIVERSE): VenueEntries {
  const out: VenueEntries = {};
  if (!Array.isArray(answer) || !isObj(answer[0]) || !Array.isArray(answer[0].universe) || !Array.isArray(answer[1])) return out;
  const names = (answer[0].universe as unknown[]).map((u) => (isObj(u) && typeof u.name === 'string' ? u.name : null));
  const contexts = answer[1] as unknown[];
  for (const sym of symbols) {
    let index = names.indexOf(sym);
    if (index < 0) index = names.indexOf('k' + sym);
    const ctx = index >= 0 ? contexts[index] : undefined;
    if (!isObj(ctx)) continue;
    const price = nonZero(num(ctx, 'markPx')) ?? num(ctx, 'oraclePx');
    out[sym] = { rate8h: fundingTo8h(num(ctx, 'funding'), 1), oiUsd: usdOf(num(ctx, 'openInterest'), price) };
  }
  return out;
}

function bySymbol(list: unknown[], key: string): Map<string, Obj> {
  const map = new Map<string, Obj>();
  for (const item of list) if (isObj(item) && typeof item[key] === 'string' && !map.has(item[key])) map.set(item[key], item);
  return map;
}

/** Bitget USDT futures tickers; funding comes per 8 hours already. */
export function parseBitgetFunding(answer: unknown, symbols: readonly string[] = DERIVS_UNIVERSE): VenueEntries {
  const out: VenueEntries = {};
  const tickers = bySymbol(dataList(answer), 'symbol');
  for (const sym of symbols) {
    const t = tickers.get(`${sym}USDT`) ?? tickers.get(`1000${sym}USDT`);
    if (!t) continue;
    const price = nonZero(num(t, 'lastPr')) ?? num(t, 'markPrice');
    out[sym] = { rate8h: num(t, 'fundingRate'), oiUsd: usdOf(num(t, 'holdingAmount'), price) };
  }
  return out;
}

/** KuCoin futures' active contracts; BTC trades as XBT there. */
export function parseKucoinFunding(answer: unknown, symbols: readonly string[] = DERIVS_UNIVERSE): VenueEntries {
  const out: VenueEntries = {};
  const contracts = bySymbol(dataList(answer), 'symbol');
  for (const sym of symbols) {
    const base = sym === 'BTC' ? 'XBT' : sym;
    const c = contracts.get(`${base}USDTM`) ?? contracts.get(`1000${base}USDTM`) ?? contracts.get(`10000${base}USDTM`);
    if (!c) continue;
    const granularity = num(c, 'fundingRateGranularity');
    const multiplier = num(c, 'multiplier');
    const mark = num(c, 'markPrice');
    out[sym] = {
      rate8h: fundingTo8h(num(c, 'fundingFeeRate'), granularity === null ? null : granularity / 3_600_000),
      oiUsd: multiplier !== null && mark !== null ? usdOf(num(c, 'openInterest'), Math.abs(multiplier * mark)) : null,
    };
  }
  return out;
}

/** Gate's USDT futures contracts: a list, or one contract object. */
export function parseGateFunding(answer: unknown, symbols: readonly string[] = DERIVS_UNIVERSE): VenueEntries {
  const out: VenueEntries = {};
  const contracts = bySymbol(Array.isArray(answer) ? answer : [answer], 'name');
  for (const sym of symbols) {
    const c = contracts.get(`${sym}_USDT`);
    if (!c) continue;
    const interval = num(c, 'funding_interval');
    out[sym] = {
      rate8h: fundingTo8h(num(c, 'funding_rate'), interval === null ? null : interval / 3600),
      oiUsd: usdOf(num(c, 'position_size'), num(c, 'quanto_multiplier'), num(c, 'mark_price')),
    };
  }
  return out;
}

/** dYdX indexer's perpetual markets; funding is hourly. */
export function parseDydxFunding(answer: unknown, symbols: readonly string[] = DERIVS_UNIVERSE): VenueEntries {
  const out: VenueEntries = {};
  const markets = isObj(answer) && isObj(answer.markets) ? answer.markets : {};
  for (const sym of symbols) {
    const m = Object.hasOwn(markets, `${sym}-USD`) ? markets[`${sym}-USD`] : undefined;
    if (!isObj(m)) continue;
    out[sym] = { rate8h: fundingTo8h(num(m, 'nextFundingRate'), 1), oiUsd: usdOf(num(m, 'openInterest'), num(m, 'oraclePrice')) };
  }
  return out;
}

// ---- rows ----

const mean = (values: number[]) => (values.length === 0 ? null : values.reduce((a, b) => a + b, 0) / values.length);

export function buildFundingRows(byVenue: Partial<Record<Venue, VenueEntries>>, symbols: readonly string[] = DERIVS_UNIVERSE): FundingRow[] {
  return symbols.map((symbol) => {
    const venues = Object.fromEntries(VENUES.map((v) => [v, byVenue[v]?.[symbol] ?? null])) as Record<Venue, VenueEntry | null>;
    const entries = VENUES.map((v) => venues[v]).filter((e): e is VenueEntry => e !== null);
    const avg8h = mean(entries.map((e) => e.rate8h).filter((r): r is number => r !== null));
    const oiSum = entries.reduce((sum, e) => sum + (e.oiUsd ?? 0), 0);
    return { symbol, venues, avg8h, annualPct: avg8h === null ? null : avg8h * 3 * 365 * 100, oiUsd: oiSum === 0 || !Number.isFinite(oiSum) ? null : oiSum };
  });
}

export const OVERVIEW_ERROR = 'no derivatives venue responded';

const okxSwap = (sym: string) => `${sym}-USDT-SWAP`;

async function loadOkx(fetch: Fetcher, symbols: readonly string[]): Promise<VenueEntries> {
  const host = VENUE_HOSTS.OKX;
  const results = await runLimited(
    symbols.map((sym) => async () => {
      const [funding, oi] = await Promise.all([
        fetch(`${host}/api/v5/public/funding-rate?instId=${okxSwap(sym)}`, { ttl: 100_000 }),
        fetch(`${host}/api/v5/public/open-interest?instType=SWAP&instId=${okxSwap(sym)}`, { ttl: 100_000 }).catch(() => null),
      ]);
      return parseOkxFunding(funding, oi);
    }),
    3,
  );
  const out: VenueEntries = {};
  symbols.forEach((sym, i) => {
    const entry = results[i];
    if (entry) out[sym] = entry;
  });
  return out;
}

const venueLoaders: Readonly<Record<Venue, (fetch: Fetcher, symbols: readonly string[]) => Promise<VenueEntries>>> = {
  OKX: loadOkx,
  Hyperliquid: async (fetch, symbols) =>
    parseHyperliquidFunding(
      await fetch(`${VENUE_HOSTS.Hyperliquid}/info`, { ttl: 100_000, method: 'POST', body: { type: 'metaAndAssetCtxs' } }),
      symbols,
    ),
  Bitget: async (fetch, symbols) =>
    parseBitgetFunding(await fetch(`${VENUE_HOSTS.Bitget}/api/v2/mix/market/tickers?productType=USDT-FUTURES`, { ttl: 100_000 }), symbols),
  KuCoin: async (fetch, symbols) =>
    parseKucoinFunding(await fetch(`${VENUE_HOSTS.KuCoin}/api/v1/contracts/active`, { ttl: 280_000 }), symbols),
  Gate: async (fetch, symbols) =>
    parseGateFunding(await fetch(`${VENUE_HOSTS.Gate}/api/v4/futures/usdt/contracts`, { ttl: 280_000 }), symbols),
  dYdX: async (fetch, symbols) =>
    parseDydxFunding(await fetch(`${VENUE_HOSTS.dYdX}/v4/perpetualMarkets`, { ttl: 100_000 }), symbols),
};

/** All six venues at once; a venue that fails or lists none of the coins is left out. */
export async function loadDerivsOverview(fetch: Fetcher = cachedFetch, symbols: readonly string[] = DERIVS_UNIVERSE): Promise<DerivsOverview> {
  const settled = await Promise.allSettled(VENUES.map((v) => venueLoaders[v](fetch, symbols)));
  const byVenue: Partial<Record<Venue, VenueEntries>> = {};
  const live: Venue[] = [];
  let preview: PreviewError | null = null;
  settled.forEach((s, i) => {
    if (s.status === 'rejected') {
      if (s.reason instanceof PreviewError) preview = s.reason;
      return;
    }
    if (Object.keys(s.value).length === 0) return;
    byVenue[VENUES[i]] = s.value;
    live.push(VENUES[i]);
  });
  // The OKX loader swallows its per-coin failures, so a plain browser shows up only through the others.
  if (live.length === 0) throw preview ?? new Error(OVERVIEW_ERROR);
  return { rows: buildFundingRows(byVenue, symbols), live };
}

// ---- positioning ----

/** OKX rubik rows [ms, a, b, …] as {t: seconds, fields…}, rows without a time dropped, by time. */
export function parseOkxSeries<K extends string>(answer: unknown, fields: readonly K[]): ({ t: number } & Record<K, number | null>)[] {
  const out: ({ t: number } & Record<K, number | null>)[] = [];
  for (const row of dataList(answer)) {
    if (!Array.isArray(row)) continue;
    const ms = toFiniteNumber(row[0]);
    if (ms === null) continue;
    const point = { t: Math.floor(ms / 1000) } as { t: number } & Record<K, number | null>;
    fields.forEach((f, i) => ((point as Record<string, number | null>)[f] = toFiniteNumber(row[i + 1])));
    out.push(point);
  }
  return out.sort((a, b) => a.t - b.t);
}

export async function loadPositioning(symbol: string, fetch: Fetcher = cachedFetch): Promise<Positioning> {
  const base = `${VENUE_HOSTS.OKX}/api/v5/rubik/stat`;
  const urls = [
    `${base}/contracts/long-short-account-ratio?ccy=${symbol}&period=1H`,
    `${base}/contracts/open-interest-volume?ccy=${symbol}&period=1D`,
    `${base}/taker-volume?ccy=${symbol}&instType=CONTRACTS&period=1H`,
  ];
  const settled = await Promise.allSettled(urls.map((u) => fetch(u, { ttl: 280_000 })));
  const answer = (i: number) => {
    const s = settled[i];
    return s.status === 'fulfilled' ? s.value : null;
  };
  const out: Positioning = {
    longShort: parseOkxSeries(answer(0), ['ratio']),
    oi: parseOkxSeries(answer(1), ['oi', 'vol']),
    taker: parseOkxSeries(answer(2), ['sell', 'buy']),
  };
  if (out.longShort.length + out.oi.length + out.taker.length === 0) {
    const preview = settled.find((s) => s.status === 'rejected' && s.reason instanceof PreviewError);
    if (preview) throw (preview as PromiseRejectedResult).reason;
    throw new Error(`OKX has no positioning data for ${symbol}`);
  }
  return out;
}

// ---- demo data ----

const PREVIEW_OI_BASE: Readonly<Record<string, number>> = { BTC: 2_500_000_000, ETH: 1_400_000_000 };

export function previewOverview(symbols: readonly string[] = DERIVS_UNIVERSE): DerivsOverview {
  const r = seededRandom(5);
  const byVenue: Partial<Record<Venue, VenueEntries>> = {};
  for (const venue of VENUES) {
    const entries: VenueEntries = {};
    for (const sym of symbols) {
      if (venue === 'dYdX' && r() < 0.3) continue;
      const rate8h = (r() - 0.55) * 0.0004;
      const oiUsd = (PREVIEW_OI_BASE[sym] ?? 200_000_000) * (0.2 + r()) * (venue === 'OKX' ? 1 : 0.5);
      entries[sym] = { rate8h, oiUsd };
    }
    byVenue[venue] = entries;
  }
  return { rows: buildFundingRows(byVenue, symbols), live: [...VENUES] };
}

export function previewPositioning(symbol: string, nowMs = Date.now()): Positioning {
  const r = seededRandom(symbol.length * 13 + symbol.charCodeAt(0));
  const hour = Math.floor(nowMs / 3_600_000) * 3600;
  const longShort: Positioning['longShort'] = [];
  let ratio = 1.6;
  for (let i = 0; i < 96; i++) {
    if (i > 0) ratio = Math.max(0.5, ratio + (r() - 0.48) * 0.08);
    longShort.push({ t: hour - (95 - i) * 3600, ratio });
  }
  const oi: Positioning['oi'] = [];
  let value = 3_200_000_000;
  for (let i = 0; i < 60; i++) {
    if (i > 0) value *= 1 + (r() - 0.5) * 0.06;
    oi.push({ t: hour - (59 - i) * 86_400, oi: value, vol: 3_000_000_000 + r() * 4_000_000_000 });
  }
  const taker: Positioning['taker'] = [];
  for (let i = 0; i < 48; i++) {
    const buy = 60_000_000 + r() * 90_000_000;
    const sell = 60_000_000 + r() * 90_000_000;
    taker.push({ t: hour - (47 - i) * 3600, sell, buy });
  }
  return { longShort, oi, taker };
}

// ---- resources ----

export const derivsOverview: Resource<DerivsOverview> = createResource({
  load: () => loadDerivsOverview(),
  mock: () => previewOverview(),
  interval: 120_000,
});

// At most one per coin of the universe, kept for the page's life.
const positioningResources = new Map<string, Resource<Positioning>>();

export function positioningResource(symbol: string): Resource<Positioning> {
  let resource = positioningResources.get(symbol);
  if (!resource) {
    resource = createResource({ load: () => loadPositioning(symbol), mock: () => previewPositioning(symbol), interval: 300_000 });
    positioningResources.set(symbol, resource);
  }
  return resource;
}
