// The markets table's data: rows read from CoinGecko's and CoinPaprika's answers, breadth, the
// table's filter and sort, and the view's number formats.
import { toFiniteNumber } from '../../lib/data';
import { bandText, bands, signedFixed, significantBand, type Band } from '../../lib/numberText';

export interface MarketCoinRow {
  id: string;
  symbol: string;
  name: string;
  price: number;
  mcap: number;
  rank: number | null;
  volume: number | null;
  ch1h: number | null;
  ch24h: number | null;
  ch7d: number | null;
  ch30d: number | null;
  /** Hourly prices of the last 7 days; empty from CoinPaprika. */
  spark: number[];
  athChange: number | null;
}

export type MarketSource = 'CoinGecko' | 'CoinPaprika' | 'demo';

export interface MarketCoins {
  source: MarketSource;
  coins: MarketCoinRow[];
}

export interface GlobalMarketStats {
  mcap: number | null;
  volume: number | null;
  btcDom: number | null;
  ethDom: number | null;
  mcapChange24h: number | null;
  coins: number | null;
}

export interface TrendingCoin {
  id: string;
  symbol: string;
  rank: number | null;
  ch24h: number | null;
}

export interface SectorRow {
  id: string;
  name: string;
  mcap: number;
  ch24h: number;
}

export const MARKET_ROWS = 250;

export const stablecoinSymbols: ReadonlySet<string> = new Set([
  'USDT', 'USDC', 'DAI', 'USDE', 'USDS', 'FDUSD', 'TUSD', 'USDD', 'PYUSD', 'BUSD', 'USD1', 'SUSDE',
  'SUSDS', 'USDTB', 'RLUSD', 'USDF', 'USDG', 'BSC-USD', 'USD0', 'BUIDL', 'USDY', 'FRAX', 'GHO', 'CRVUSD',
]);

export const wrappedSymbols: ReadonlySet<string> = new Set([
  'WBTC', 'STETH', 'WSTETH', 'WETH', 'WEETH', 'CBBTC', 'RETH', 'LBTC', 'WBETH', 'JITOSOL', 'BNSOL', 'METH',
  'EZETH', 'RSETH', 'SOLVBTC', 'TBTC', 'CBETH', 'MSOL', 'LSETH', 'OSETH', 'WBNB', 'BTCB', 'FBTC', 'CLBTC',
]);

export const isExcludedSymbol = (symbol: string): boolean => stablecoinSymbols.has(symbol) || wrappedSymbols.has(symbol);

// ---- reading the answers ----

type Json = Record<string, unknown>;
const obj = (v: unknown): Json | null => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Json) : null);
const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const num = toFiniteNumber;

/** The error a service wrote into an answer that is not the list asked for. */
export function answerErrorText(answer: unknown, service: string): string {
  const o = obj(answer);
  const status = obj(o?.status);
  const message = status?.error_message ?? o?.error ?? o?.message;
  if (typeof message === 'string' && message) return `${service}: ${message}`;
  return `${service}: unexpected answer`;
}

type Candidate = Omit<MarketCoinRow, 'price' | 'mcap'> & { price: number | null; mcap: number | null };

// Rows without a price, or with a zero or missing capitalisation, are not listed.
const listed = (r: Candidate): r is MarketCoinRow =>
  r.price !== null && r.mcap !== null && r.mcap !== 0;

/** CoinGecko's /coins/markets answer, in its order. */
export function mapGeckoMarkets(answer: unknown): MarketCoinRow[] {
  if (!Array.isArray(answer)) throw new Error(answerErrorText(answer, 'CoinGecko'));
  const rows: Candidate[] = [];
  for (const item of answer) {
    const c = obj(item);
    if (!c) continue;
    const spark = obj(c.sparkline_in_7d)?.price;
    rows.push({
      id: text(c.id),
      symbol: text(c.symbol).toUpperCase(),
      name: text(c.name),
      price: num(c.current_price),
      mcap: num(c.market_cap),
      rank: num(c.market_cap_rank),
      volume: num(c.total_volume),
      ch1h: num(c.price_change_percentage_1h_in_currency),
      ch24h: num(c.price_change_percentage_24h_in_currency ?? c.price_change_percentage_24h),
      ch7d: num(c.price_change_percentage_7d_in_currency),
      ch30d: num(c.price_change_percentage_30d_in_currency),
      spark: Array.isArray(spark) ? spark.map(num).filter((v): v is number => v !== null) : [],
      athChange: num(c.ath_change_percentage),
    });
  }
  return rows.filter(listed);
}

/** CoinPaprika's /tickers answer: ranked coins with a USD quote, rank ascending, the first 250. */
export function mapPaprikaTickers(answer: unknown): MarketCoinRow[] {
  if (!Array.isArray(answer)) throw new Error(answerErrorText(answer, 'CoinPaprika'));
  const ranked: { rank: number; c: Json; usd: Json }[] = [];
  for (const item of answer) {
    const c = obj(item);
    const usd = obj(obj(c?.quotes)?.USD);
    const rank = num(c?.rank);
    if (c && usd && rank !== null && rank > 0) ranked.push({ rank, c, usd });
  }
  ranked.sort((a, b) => a.rank - b.rank);
  return ranked
    .slice(0, MARKET_ROWS)
    .map(({ rank, c, usd }): Candidate => ({
      id: text(c.id),
      symbol: text(c.symbol).toUpperCase(),
      name: text(c.name),
      price: num(usd.price),
      mcap: num(usd.market_cap),
      rank,
      volume: num(usd.volume_24h),
      ch1h: num(usd.percent_change_1h),
      ch24h: num(usd.percent_change_24h),
      ch7d: num(usd.percent_change_7d),
      ch30d: num(usd.percent_change_30d),
      spark: [],
      athChange: num(usd.percent_from_price_ath),
    }))
    .filter(listed);
}

/** CoinGecko's /global answer; without `data` every figure is unknown. */
export function mapGeckoGlobal(answer: unknown): GlobalMarketStats {
  const d = obj(obj(answer)?.data);
  const share = obj(d?.market_cap_percentage);
  return {
    mcap: num(obj(d?.total_market_cap)?.usd),
    volume: num(obj(d?.total_volume)?.usd),
    btcDom: num(share?.btc),
    ethDom: num(share?.eth),
    mcapChange24h: num(d?.market_cap_change_percentage_24h_usd),
    coins: num(d?.active_cryptocurrencies),
  };
}

/** CoinPaprika's /global answer; it has no ETH dominance. */
export function mapPaprikaGlobal(answer: unknown): GlobalMarketStats {
  const g = obj(answer);
  if (!g || ('error' in g && !('market_cap_usd' in g))) throw new Error(answerErrorText(answer, 'CoinPaprika'));
  return {
    mcap: num(g.market_cap_usd),
    volume: num(g.volume_24h_usd),
    btcDom: num(g.bitcoin_dominance_percentage),
    ethDom: null,
    mcapChange24h: num(g.market_cap_change_24h),
    coins: num(g.cryptocurrencies_number),
  };
}

/** CoinGecko's /search/trending answer. */
export function mapGeckoTrending(answer: unknown): TrendingCoin[] {
  const coins = obj(answer)?.coins;
  if (!Array.isArray(coins)) throw new Error(answerErrorText(answer, 'CoinGecko'));
  const out: TrendingCoin[] = [];
  for (const entry of coins) {
    const item = obj(obj(entry)?.item);
    if (!item) continue;
    out.push({
      id: text(item.id),
      symbol: text(item.symbol).toUpperCase(),
      rank: num(item.market_cap_rank),
      ch24h: num(obj(obj(item.data)?.price_change_percentage_24h)?.usd),
    });
  }
  return out;
}

/** CoinGecko's /coins/categories answer; sectors without a size or a 24-hour change are dropped. */
export function mapGeckoCategories(answer: unknown): SectorRow[] {
  if (!Array.isArray(answer)) throw new Error(answerErrorText(answer, 'CoinGecko'));
  const out: SectorRow[] = [];
  for (const item of answer) {
    const c = obj(item);
    if (!c) continue;
    const mcap = num(c.market_cap);
    const ch24h = num(c.market_cap_change_24h);
    // A size of zero has no place on a heat map sized by log10 of it.
    if (mcap === null || mcap <= 0 || ch24h === null) continue;
    out.push({ id: text(c.id), name: text(c.name), mcap, ch24h });
  }
  return out;
}

// ---- breadth ----

export interface MarketBreadth {
  upPct: number | null;
  median24h: number | null;
  altSeason: number | null;
}

export function marketBreadth(coins: readonly MarketCoinRow[]): MarketBreadth {
  const rest = coins.filter((c) => !isExcludedSymbol(c.symbol));
  const top = rest.slice(0, 100);
  const upPct = top.length ? (top.filter((c) => (c.ch24h ?? 0) > 0).length / top.length) * 100 : null;
  const changes = top.map((c) => c.ch24h ?? 0).sort((a, b) => a - b);
  const median24h = changes.length ? changes[Math.floor(changes.length / 2)] : null;
  const btc = rest.find((c) => c.symbol === 'BTC');
  const alts = rest
    .filter((c) => c.symbol !== 'BTC')
    .slice(0, 50)
    .filter((c) => c.ch30d !== null);
  const btc30 = btc?.ch30d ?? null;
  const altSeason = btc30 === null || alts.length === 0 ? null : (alts.filter((c) => c.ch30d! > btc30).length / alts.length) * 100;
  return { upPct, median24h, altSeason };
}

export function altSeasonCaption(altSeason: number | null): string {
  if (altSeason === null) return '';
  if (altSeason >= 75) return 'alts beating BTC';
  if (altSeason <= 25) return 'BTC season';
  return 'neither';
}

// ---- table ----

export type CoinSortKey = 'rank' | 'symbol' | 'price' | 'ch1h' | 'ch24h' | 'ch7d' | 'ch30d' | 'mcap' | 'volume' | 'athChange';
export type SortDir = 'asc' | 'desc';
export interface CoinSort {
  key: CoinSortKey;
  dir: SortDir;
}

export const TABLE_COLUMNS: readonly { key: CoinSortKey; label: string }[] = [
  { key: 'rank', label: '#' },
  { key: 'symbol', label: 'Coin' },
  { key: 'price', label: 'Price' },
  { key: 'ch1h', label: '1h' },
  { key: 'ch24h', label: '24h' },
  { key: 'ch7d', label: '7d' },
  { key: 'ch30d', label: '30d' },
  { key: 'mcap', label: 'Market cap' },
  { key: 'volume', label: 'Volume 24h' },
  { key: 'athChange', label: 'From ATH' },
];

export const DEFAULT_SORT: CoinSort = { key: 'rank', dir: 'asc' };
export const TABLE_PAGE = 100;

/** A click on a heading: the chosen one flips, another starts ascending for rank and coin, else descending. */
export function nextSort(current: CoinSort, key: CoinSortKey): CoinSort {
  if (current.key === key) return { key, dir: current.dir === 'asc' ? 'desc' : 'asc' };
  return { key, dir: key === 'rank' || key === 'symbol' ? 'asc' : 'desc' };
}

export function filterCoins(coins: readonly MarketCoinRow[], search: string, hideExcluded: boolean): MarketCoinRow[] {
  const q = search.toLowerCase();
  return coins.filter(
    (c) => (!hideExcluded || !isExcludedSymbol(c.symbol)) && (c.symbol.toLowerCase().includes(q) || c.name.toLowerCase().includes(q)),
  );
}

/** A stable sort in which rows without a value stay last in both directions. */
export function sortCoins(coins: readonly MarketCoinRow[], { key, dir }: CoinSort): MarketCoinRow[] {
  const sign = dir === 'asc' ? 1 : -1;
  return [...coins].sort((a, b) => {
    const x = a[key] as number | string | null;
    const y = b[key] as number | string | null;
    if (x === null || y === null) return x === null ? (y === null ? 0 : 1) : -1;
    return (x < y ? -1 : x > y ? 1 : 0) * sign;
  });
}

export const GAINER_MIN_VOLUME = 5_000_000;

/** The five biggest 24-hour rises and falls among coins traded above the volume floor. */
export function topMovers(coins: readonly MarketCoinRow[], count = 5): { gainers: MarketCoinRow[]; losers: MarketCoinRow[] } {
  const candidates = coins.filter((c) => c.ch24h !== null && c.volume !== null && c.volume > GAINER_MIN_VOLUME);
  const up = [...candidates].sort((a, b) => b.ch24h! - a.ch24h!);
  const down = [...candidates].sort((a, b) => a.ch24h! - b.ch24h!);
  return { gainers: up.slice(0, count), losers: down.slice(0, count) };
}

/** Every third hourly price: 56 points of the week are enough for a 90 px line. */
export const sparkPoints = (spark: readonly number[]): number[] => spark.filter((_, i) => i % 3 === 0);

// ---- sectors ----

export const SECTOR_TILES = 24;

export function sectorTiles(sectors: readonly SectorRow[]): SectorRow[] {
  return [...sectors].sort((a, b) => b.mcap - a.mcap).slice(0, SECTOR_TILES);
}

export const sectorGrow = (mcap: number): number => Math.max(1, Math.round(Math.log10(mcap) - 7));

export function sectorBackground(ch24h: number): string {
  const t = Math.max(-1, Math.min(1, ch24h / 8));
  return t >= 0
    ? `color-mix(in srgb, var(--accent-bull) ${Math.round(10 + 45 * t)}%, var(--bg-panel))`
    : `color-mix(in srgb, var(--accent-bear) ${Math.round(10 - 45 * t)}%, var(--bg-panel))`;
}

// ---- formats ----

// One formatter each: building one per cell costs more than drawing the table.
const localeWhole = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });

const MONEY_BANDS: readonly Band[] = [
  ...bands([
    [1e12, 1e12, 'T', 2],
    [1e9, 1e9, 'B', 2],
    [1e6, 1e6, 'M', 1],
  ]),
  { min: 0, div: 1, suffix: '', decimals: 0, format: (x) => localeWhole.format(Math.round(x)), round: Math.round },
];

export function formatMoney(v: number | null): string {
  if (v === null) return '—';
  return bandText(v, MONEY_BANDS, { prefix: '$' });
}

const PRICE_BANDS: readonly Band[] = [
  ...bands([[1000, 1, '', 0]], { group: true }),
  ...bands([
    [1, 1, '', 2],
    [0.01, 1, '', 4],
  ]),
  significantBand(3),
];

export function formatPrice(v: number | null): string {
  if (v === null) return '—';
  return bandText(v, PRICE_BANDS, { prefix: '$' });
}

export function formatChange(v: number | null): string {
  if (v === null) return '—';
  return `${signedFixed(v, 2, '-', '+')}%`;
}
