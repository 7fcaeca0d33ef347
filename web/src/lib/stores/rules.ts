// Update rules of the global stores, as pure functions from (stored value, event) to the new value.
// Every rule returns a new object or list, so subscribers always see a change.
import type {
  AlertFiredPayload,
  BotLogPayload,
  BotStatus,
  BotStatusPayload,
  LiquidationPayload,
  LocalBotDef,
  MempoolFrontrunPayload,
  MempoolTxPayload,
  NewsPayload,
  PriceAlert,
  PriceCompositePayload,
  VolumePayload,
  WhaleTxPayload,
} from '../backendApi';

export type Direction = 'up' | 'down' | 'flat';

export const CAPS = {
  signals: 50,
  firedAlerts: 30,
  liquidations: 300,
  news: 300,
  whaleTxs: 200,
  mempoolTxs: 200,
  mempoolFrontRuns: 100,
  botLogLines: 200,
  flowHistory: 30,
  volumeHistory: 24,
  hourly: 3,
  daily: 45,
  week: 10,
} as const;

export const NEWS_MAX_AGE_MS = 86_400_000;

// ---- lists ----

export function prependCapped<T>(list: readonly T[], item: T, cap: number): T[] {
  return [item, ...list.slice(0, cap - 1)];
}

/** Prepends unless an entry with the same id is already there (then the list is returned as is). */
export function prependUnique<T extends { id: string }>(list: readonly T[], item: T, cap: number): readonly T[] {
  if (list.some((e) => e.id === item.id)) return list;
  return prependCapped(list, item, cap);
}

export function setKey<V>(map: Readonly<Record<string, V>>, key: string, value: V): Record<string, V> {
  return { ...map, [key]: value };
}

/** Sets several keys in one copy. */
export function setKeys<V>(map: Readonly<Record<string, V>>, entries: ReadonlyArray<readonly [string, V]>): Record<string, V> {
  const out = { ...map };
  for (const [key, value] of entries) out[key] = value;
  return out;
}

/** Sets map[outer][inner], keeping the other inner keys. */
export function setNested<V>(
  map: Readonly<Record<string, Record<string, V>>>,
  outer: string,
  inner: string,
  value: V,
): Record<string, Record<string, V>> {
  return { ...map, [outer]: { ...map[outer], [inner]: value } };
}

// ---- prices ----

export interface PriceState {
  /** The last target each price store was sent to (its seed before any event). */
  targets: Record<string, number>;
  direction: Record<string, Direction>;
  sources: Record<string, { byExchange: Record<string, number>; sourceCount: number }>;
  change24h: Record<string, number>;
}

/** The "Prices" rule; null when the symbol has no price store (the event changes nothing). */
export function applyPriceComposite(state: PriceState, p: PriceCompositePayload): PriceState | null {
  if (!Object.hasOwn(state.targets, p.symbol)) return null;
  const previous = state.targets[p.symbol];
  // Before the first composite price the target is a made-up seed: no tick to compare with.
  const first = !Object.hasOwn(state.sources, p.symbol);
  const direction =
    first ? state.direction
    : p.price > previous ? setKey(state.direction, p.symbol, 'up' as Direction)
    : p.price < previous ? setKey(state.direction, p.symbol, 'down' as Direction)
    : state.direction;
  const change24h =
    p.change24hPct !== undefined && p.change24hPct !== null
      ? setKey(state.change24h, p.symbol, p.change24hPct)
      : state.change24h;
  return {
    targets: setKey(state.targets, p.symbol, p.price),
    direction,
    sources: setKey(state.sources, p.symbol, { byExchange: p.byExchange, sourceCount: p.sourceCount }),
    change24h,
  };
}

/**
 * What a frame keeps of one symbol's composites, however many came: the latest, the one before the
 * last change of price (the tick direction is that change) and the latest 24 h change any carried.
 */
export interface PendingPrice {
  latest: PriceCompositePayload;
  beforeMove: PriceCompositePayload | null;
  change24hPct: number | undefined;
}

export function mergePendingPrice(pending: PendingPrice | undefined, p: PriceCompositePayload): PendingPrice {
  const change24hPct = p.change24hPct ?? pending?.change24hPct ?? undefined;
  if (!pending) return { latest: p, beforeMove: null, change24hPct };
  const beforeMove = p.price !== pending.latest.price ? pending.latest : pending.beforeMove;
  return { latest: p, beforeMove, change24hPct };
}

/** True when `p` says all that `last` said, so the rule would change nothing. */
export function sameComposite(last: PriceCompositePayload | undefined, p: PriceCompositePayload): boolean {
  if (!last || last.price !== p.price || last.sourceCount !== p.sourceCount) return false;
  if ((p.change24hPct ?? null) !== (last.change24hPct ?? null)) return false;
  const before = Object.keys(last.byExchange);
  return before.length === Object.keys(p.byExchange).length && before.every((k) => last.byExchange[k] === p.byExchange[k]);
}

/** At most two composites that leave the "Prices" rule where the merged ones would have left it. */
export function pendingPriceEvents(pending: PendingPrice): PriceCompositePayload[] {
  const { latest, beforeMove, change24hPct } = pending;
  if (!beforeMove) return [{ ...latest, change24hPct }];
  return [{ ...beforeMove, change24hPct }, latest];
}

export interface TileFigures {
  direction: Direction;
  change24h: number | null;
  sourceCount: number;
  /** A composite price came: the store no longer holds the made-up seed. */
  live: boolean;
}

/** The figures a tile shows beside its price, after the rule ran for its symbol. */
export function tileFiguresOf(state: PriceState, symbol: string): TileFigures {
  return {
    direction: state.direction[symbol] ?? 'flat',
    change24h: state.change24h[symbol] ?? null,
    sourceCount: state.sources[symbol]?.sourceCount ?? 0,
    live: Object.hasOwn(state.sources, symbol),
  };
}

export const sameTileFigures = (a: TileFigures | undefined, b: TileFigures): boolean =>
  a !== undefined && a.direction === b.direction && a.change24h === b.change24h && a.sourceCount === b.sourceCount && a.live === b.live;

// ---- signals ----

export const SIGNAL_ACTIVITY_FLOOR = 0.08;
export const decaySignalActivity = (value: number) => Math.max(SIGNAL_ACTIVITY_FLOOR, value * 0.92);

// ---- price alerts ----

export interface FiredAlert extends PriceAlert {
  price: number;
  message: string;
  firedAt: number;
}

export function applyAlertFired(
  state: { alerts: readonly PriceAlert[]; fired: readonly FiredAlert[] },
  p: AlertFiredPayload,
  now: number,
): { alerts: PriceAlert[]; fired: FiredAlert[] } {
  return {
    alerts: state.alerts.filter((a) => a.id !== p.alert.id),
    fired: prependCapped(state.fired, { ...p.alert, price: p.price, message: p.message, firedAt: now }, CAPS.firedAlerts),
  };
}

// ---- volume ----

export function appendVolumeRatio(
  history: Readonly<Record<string, number[]>>,
  p: VolumePayload,
): Readonly<Record<string, number[]>> {
  if (p.baselineVolume === null || !(p.baselineVolume > 0) || p.recentVolume === null) return history;
  const next = [...(history[p.symbol] ?? []), p.recentVolume / p.baselineVolume];
  return setKey(history, p.symbol, next.slice(-CAPS.volumeHistory));
}

// ---- news ----

/** Unix ms of an item's publication: a number as is, a date text parsed, 0 when unreadable. */
export function publishedMs(item: { publishedAt: unknown }): number {
  const v = item.publishedAt;
  if (typeof v === 'number') return v;
  if (typeof v === 'string') {
    const t = Date.parse(v);
    return Number.isFinite(t) ? t : 0;
  }
  return 0;
}

/** Newest publication first; equal times keep arrival order; cut to the cap after inserting. */
export function insertNews<T extends NewsPayload | (Omit<NewsPayload, 'publishedAt'> & { publishedAt: unknown })>(
  list: readonly T[],
  item: T,
  cap: number = CAPS.news,
): readonly T[] {
  if (list.some((e) => e.id === item.id)) return list;
  const t = publishedMs(item);
  let at = list.findIndex((e) => publishedMs(e) < t);
  if (at < 0) at = list.length;
  return [...list.slice(0, at), item, ...list.slice(at)].slice(0, cap);
}

/** Drops items published more than 24 h before now, or whose time cannot be read. */
export function pruneNews<T extends { publishedAt: unknown }>(list: readonly T[], now: number): readonly T[] {
  const kept = list.filter((e) => {
    const t = publishedMs(e);
    return t !== 0 && now - t <= NEWS_MAX_AGE_MS;
  });
  return kept.length === list.length ? list : kept;
}

// ---- candle series ----

export interface SeriesCandle {
  time: number;
  open: number | null;
  high: number | null;
  low: number | null;
  close: number | null;
}

const keepLast = <T>(list: T[], cap?: number) => (cap === undefined ? list : list.slice(-cap));

/** A fetched history replaces the stored series, except for a stored last candle newer than it. */
export function mergeFetchedCandles<C extends SeriesCandle>(stored: readonly C[] | undefined, fetched: readonly C[], cap?: number): C[] {
  const last = stored?.at(-1);
  const fetchedLast = fetched.at(-1);
  const series = last && (!fetchedLast || last.time > fetchedLast.time) ? [...fetched, last] : [...fetched];
  return keepLast(series, cap);
}

/** A live candle replaces the last one of the same time, else is appended (even when older). */
export function upsertLiveCandle<C extends SeriesCandle>(stored: readonly C[] | undefined, candle: C, cap?: number): C[] {
  const list = stored ?? [];
  const series = list.at(-1)?.time === candle.time ? [...list.slice(0, -1), candle] : [...list, candle];
  return keepLast(series, cap);
}

// ---- bots ----

export type LocalBotStatus = BotStatus | 'idle';

export interface LocalBot extends LocalBotDef {
  status: LocalBotStatus;
  logs: string[];
  startedAt: number | null;
  lastLogAt: number | null;
}

export function applyBotLog(bots: readonly LocalBot[], p: BotLogPayload, now: number): readonly LocalBot[] {
  if (!bots.some((b) => b.id === p.botId)) return bots;
  return bots.map((b) =>
    b.id === p.botId ? { ...b, logs: [...b.logs.slice(-(CAPS.botLogLines - 1)), p.line], lastLogAt: now } : b,
  );
}

export function applyBotStatus(bots: readonly LocalBot[], p: BotStatusPayload, now: number): readonly LocalBot[] {
  if (!bots.some((b) => b.id === p.botId)) return bots;
  return bots.map((b) => {
    if (b.id !== p.botId) return b;
    const startedAt = p.status === 'running' ? (b.startedAt ?? now) : p.status === 'installing' ? b.startedAt : null;
    return { ...b, status: p.status, startedAt };
  });
}

// ---- derived values ----

export type MascotMood = 'sleeping' | 'sad' | 'happy' | 'hyped';

export function mascotMoodFor(pct: number | null): MascotMood {
  if (pct === null) return 'sleeping';
  if (pct <= -1) return 'sad';
  if (pct >= 5) return 'hyped';
  if (pct < 1) return 'sleeping';
  return 'happy';
}

export interface LiquidationStats {
  total: number;
  longCount: number;
  shortCount: number;
  bySymbol: Record<string, { long: number; short: number; longSize: number; shortSize: number }>;
}

export function liquidationStatsOf(list: readonly LiquidationPayload[]): LiquidationStats {
  const stats: LiquidationStats = { total: list.length, longCount: 0, shortCount: 0, bySymbol: {} };
  for (const l of list) {
    const s = (stats.bySymbol[l.symbol] ??= { long: 0, short: 0, longSize: 0, shortSize: 0 });
    if (l.side === 'long') {
      stats.longCount++;
      s.long++;
      s.longSize += l.size;
    } else {
      stats.shortCount++;
      s.short++;
      s.shortSize += l.size;
    }
  }
  return stats;
}

export interface WhaleStats {
  total: number;
  totalBtc: number;
  deposits: number;
  withdrawals: number;
  largest: WhaleTxPayload | null;
}

export function whaleStatsOf(list: readonly WhaleTxPayload[]): WhaleStats {
  let largest: WhaleTxPayload | null = null;
  let totalBtc = 0;
  let deposits = 0;
  let withdrawals = 0;
  for (const w of list) {
    totalBtc += w.valueBtc;
    if (w.tag === 'exchange_deposit') deposits++;
    if (w.tag === 'exchange_withdrawal') withdrawals++;
    // Strictly greater: on ties the first (newest) one stays.
    if (!largest || w.valueBtc > largest.valueBtc) largest = w;
  }
  return { total: list.length, totalBtc, deposits, withdrawals, largest };
}

export type MempoolChain = 'BTC' | 'ETH' | 'BNB';
export type MempoolChainStats = Record<MempoolChain, { count: number; totalNative: number; frontRuns: number }>;

export function mempoolChainStatsOf(
  txs: readonly MempoolTxPayload[],
  frontRuns: readonly MempoolFrontrunPayload[],
): MempoolChainStats {
  const out = {} as MempoolChainStats;
  for (const chain of ['BTC', 'ETH', 'BNB'] as const) {
    const own = txs.filter((t) => t.chain === chain);
    out[chain] = {
      count: own.length,
      totalNative: own.reduce((sum, t) => sum + t.valueNative, 0),
      frontRuns: frontRuns.filter((f) => f.chain === chain).length,
    };
  }
  return out;
}
