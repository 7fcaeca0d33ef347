// Formatting and filtering rules of the dashboard, its signal feed and the signal toasts. Pure
// functions, so the components only wire stores to them.
import { INTERVALS, keyedPriceSources, keyedSourceLabels } from './stores/symbols';
import { bandText, bands, coinPriceText, signedFixed, type Band } from './numberText';
import { writable } from 'svelte/store';

/** Height of the signal toasts' stack at the bottom right, 0 while none shows: the views keep above it. */
export const toastStackHeight = writable(0);

export const DASH = '—';
export const WAITING = 'waiting…';

// ---- figures ----

/** The tiles' price: the coin price form every market view shares. */
export const formatTickerPrice = (value: number | null | undefined): string => coinPriceText(value);

const MONEY_BANDS: readonly Band[] = bands([
  [1e12, 1e12, 'T', 2],
  [1e9, 1e9, 'B', 2],
  [1e6, 1e6, 'M', 2],
  [0, 1, '', 0],
]);

/** Large dollar figures of the insight cards, in trillions as the market views write them too. */
export function formatMoney(value: number): string {
  return bandText(value, MONEY_BANDS, { prefix: '$' });
}

/** "+" above zero, "-" below; a value that rounds to zero has no sign. */
export const signed = (value: number, decimals: number) => signedFixed(value, decimals);

/** Sign, two decimals and "%", or "—" without a value. */
export const formatPct = (value: number | null | undefined) =>
  value === null || value === undefined || !Number.isFinite(value) ? DASH : signed(value, 2) + '%';

export function fearGreedBand(value: number): string {
  if (value <= 24) return 'extreme fear';
  if (value <= 44) return 'fear';
  if (value <= 55) return 'neutral';
  if (value <= 75) return 'greed';
  return 'extreme greed';
}

export const halvingDays = (estimatedAtMs: number, now: number) => Math.max(0, Math.round((estimatedAtMs - now) / 86_400_000));

/** Share of long liquidations in percent, or null when nothing is buffered. */
export const longSharePct = (longCount: number, total: number): number | null =>
  total > 0 ? (longCount / total) * 100 : null;

/** Bear above 55 % longs, bull below 45 %, neutral between. */
export function longShareTone(pct: number | null): 'bear' | 'bull' | '' {
  if (pct === null) return '';
  if (pct > 55) return 'bear';
  if (pct < 45) return 'bull';
  return '';
}

// ---- market tiles ----

export interface VenueRecord {
  connected: boolean;
  reason?: string;
}

export interface LockedStatus {
  word: string;
  tooltip: string;
}

export const venueOf = (symbol: string) => keyedPriceSources[symbol as keyof typeof keyedPriceSources];

export function venueLabel(symbol: string): string {
  const venue = venueOf(symbol);
  return venue ? keyedSourceLabels[venue] : symbol;
}

/** What a market tile without a price says, from its venue's status record (if any). */
export function lockedStatus(symbol: string, record: VenueRecord | undefined): LockedStatus {
  const label = venueLabel(symbol);
  if (!record) return { word: 'no key set', tooltip: `Add a free ${label} API key in Settings to enable this symbol` };
  if (record.connected)
    return {
      word: 'waiting for update…',
      tooltip: `${label} is connected — this symbol just hasn't refreshed since you opened the app.`,
    };
  return { word: 'reconnecting…', tooltip: record.reason || `Reconnecting to ${label}…` };
}

// ---- exchange strip ----

const VENUE_NAMES: Readonly<Record<string, string>> = {
  kucoin: 'KuCoin',
  coinbase: 'Coinbase',
  okx: 'OKX',
  kraken: 'Kraken',
  bitstamp: 'Bitstamp',
  gemini: 'Gemini',
  binance_us: 'Binance US',
  binance: 'Binance',
  weex: 'WEEX',
  lbank: 'LBank',
  crypto_com: 'Crypto.com',
  gate: 'Gate',
  bitget: 'Bitget',
  ...keyedSourceLabels,
};

export const venueDisplayName = (key: string) => (Object.hasOwn(VENUE_NAMES, key) ? VENUE_NAMES[key] : key);

export interface VenueSummary {
  connected: number;
  total: number;
  text: string;
  tooltip: string;
  degraded: boolean;
}

export function venueSummary(records: Readonly<Record<string, VenueRecord>>): VenueSummary | null {
  const list = Object.values(records);
  if (list.length === 0) return null;
  const connected = list.filter((r) => r.connected).length;
  return {
    connected,
    total: list.length,
    text: `${connected}/${list.length}`,
    tooltip: `${connected} of ${list.length} price venues currently connected`,
    degraded: connected < list.length,
  };
}

// ---- ages ----

/** Age of a headline: "just now", minutes, then whole hours. */
export function newsAge(publishedMs: number, now: number): string {
  const m = Math.max(0, Math.floor((now - publishedMs) / 60_000));
  if (m < 1) return 'just now';
  if (m < 60) return `${m}m ago`;
  return `${Math.floor(m / 60)}h ago`;
}

/** Age of a signal row: seconds under a minute, then rounded minutes. */
/**
 * Whether a symbol's price store holds a real price: before the first composite price it holds a
 * made-up seed, which nothing may show or record as a price.
 */
export const hasLivePrice = (sources: Readonly<Record<string, unknown>>, symbol: string): boolean =>
  Object.hasOwn(sources, symbol);

export function signalAge(ts: number, now: number): string {
  const s = Math.max(0, Math.round((now - ts) / 1000));
  return s < 60 ? `${s}s` : `${Math.round(s / 60)}m`;
}

// ---- signal kinds ----

const KIND_LABELS: Readonly<Record<string, string>> = {
  long: 'LONG',
  short: 'SHORT',
  whale: 'WHALE',
  news: 'NEWS',
  'news-keyword': 'KW',
  legislation: 'GOV',
  orderblock: 'OB',
  'liquidity-grab': 'GRAB',
  fakeout: 'FAKE',
  'bot-alert': 'BOT',
  liquidation: 'LIQ',
  'volume-spike': 'VOL',
  rsi: 'RSI',
};

const TOAST_ICONS: Readonly<Record<string, string>> = {
  long: '📈',
  short: '📉',
  whale: '🐋',
  orderblock: '🧱',
  'liquidity-grab': '💧',
  fakeout: '⚠️',
};

export const kindLabel = (kind: string) => (Object.hasOwn(KIND_LABELS, kind) ? KIND_LABELS[kind] : '');
export const toastIcon = (kind: string) => (Object.hasOwn(TOAST_ICONS, kind) ? TOAST_ICONS[kind] : '🔔');
export const toastsKind = (kind: string) => Object.hasOwn(TOAST_ICONS, kind);

// ---- signal feed ----

export type SignalTab = 'all' | 'pattern' | 'rsi' | 'liquidation' | 'volume-spike' | 'whale' | 'legislation' | 'news';

export const SIGNAL_TABS: readonly { id: SignalTab; label: string }[] = [
  { id: 'all', label: 'All' },
  { id: 'pattern', label: 'Patterns' },
  { id: 'rsi', label: 'RSI' },
  { id: 'liquidation', label: 'Liquidations' },
  { id: 'volume-spike', label: 'Volume' },
  { id: 'whale', label: 'Whale' },
  { id: 'legislation', label: 'Gov' },
  { id: 'news', label: 'News' },
];

const PATTERN_KINDS = new Set(['long', 'short', 'orderblock', 'liquidity-grab', 'fakeout', 'bot-alert']);
const NEWS_KINDS = new Set(['news', 'news-keyword']);

export function tabMatches(tab: SignalTab, kind: string): boolean {
  if (tab === 'all') return true;
  if (tab === 'pattern') return PATTERN_KINDS.has(kind);
  if (tab === 'news') return NEWS_KINDS.has(kind);
  return kind === tab;
}

/** The tabs on which the timeframe chips are shown (the filter itself applies everywhere). */
export const tabShowsChips = (tab: SignalTab) => tab === 'all' || tab === 'pattern' || tab === 'rsi';

export const TIMEFRAMES_KEY = 'signalFeed.enabledTimeframes';
export const DEFAULT_TIMEFRAMES: readonly string[] = ['15m', '1h', '4h'];

/** The enabled chips from what storage held: known intervals only, the default when none is left. */
export function parseTimeframes(stored: unknown): string[] {
  const kept = Array.isArray(stored) ? INTERVALS.filter((i) => stored.includes(i)) : [];
  return kept.length > 0 ? kept : [...DEFAULT_TIMEFRAMES];
}

export function toggleTimeframe(enabled: readonly string[], interval: string): string[] {
  return enabled.includes(interval)
    ? enabled.filter((i) => i !== interval)
    : INTERVALS.filter((i) => i === interval || enabled.includes(i));
}

type FeedSignal = { kind: string; interval?: string | null };

/**
 * Row keys for a list that may repeat an id (a stream that resends an order): the id and its
 * occurrence counted from the oldest, so a new row leaves the keys of the older ones as they were.
 */
export function occurrenceKeys(list: readonly { id: string }[]): string[] {
  const seen = new Map<string, number>();
  const keys = new Array<string>(list.length);
  for (let i = list.length - 1; i >= 0; i--) {
    const n = seen.get(list[i].id) ?? 0;
    seen.set(list[i].id, n + 1);
    keys[i] = `${list[i].id}#${n}`;
  }
  return keys;
}

export function filterSignals<T extends FeedSignal>(list: readonly T[], tab: SignalTab, enabled: readonly string[]): T[] {
  const on = new Set(enabled);
  return list.filter((s) => tabMatches(tab, s.kind) && (s.interval === undefined || s.interval === null || on.has(s.interval)));
}

// ---- toasts ----

export const TOAST_LIMIT = 3;
export const TOAST_MS = 6000;
const SEEN_MAX = 200;
const SEEN_KEEP = 100;

export interface ToastTimers {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}

/**
 * The toast list behind `SignalToasts`: offer it the newest signal on every change; `onChange`
 * gets the list to show, newest first.
 */
export function createToastQueue<T extends { id: string; kind: string }>(
  onChange: (list: readonly T[]) => void,
  timers: ToastTimers = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
) {
  const seen: string[] = [];
  const seenSet = new Set<string>();
  let list: T[] = [];
  const handles = new Map<string, unknown>();

  const drop = (id: string) => {
    const handle = handles.get(id);
    if (handle !== undefined) timers.clear(handle);
    handles.delete(id);
    const next = list.filter((t) => t.id !== id);
    if (next.length !== list.length) {
      list = next;
      onChange(list);
    }
  };

  return {
    offer(signal: T | undefined): void {
      if (!signal || seenSet.has(signal.id) || !toastsKind(signal.kind)) return;
      seen.push(signal.id);
      seenSet.add(signal.id);
      if (seen.length > SEEN_MAX) for (const id of seen.splice(0, seen.length - SEEN_KEEP)) seenSet.delete(id);
      const next = [signal, ...list];
      for (const gone of next.slice(TOAST_LIMIT)) {
        timers.clear(handles.get(gone.id));
        handles.delete(gone.id);
      }
      list = next.slice(0, TOAST_LIMIT);
      handles.set(signal.id, timers.set(() => drop(signal.id), TOAST_MS));
      onChange(list);
    },
    dismiss: drop,
    stop(): void {
      for (const handle of handles.values()) timers.clear(handle);
      handles.clear();
    },
  };
}

// ---- coin badge ----

export interface CoinStyle {
  background: string;
  glyph: string;
  color: string;
}

const COINS: Readonly<Record<string, CoinStyle>> = {
  BTC: { background: '#f7931a', glyph: '₿', color: '#1a1206' },
  ETH: { background: '#627eea', glyph: 'Ξ', color: '#0d1440' },
  SOL: { background: 'linear-gradient(135deg, #9945ff, #14f195)', glyph: '◎', color: '#0b0620' },
  ADA: { background: '#0033ad', glyph: '₳', color: '#eaf0ff' },
  DOGE: { background: '#c2a633', glyph: 'Ð', color: '#2b230a' },
  XMR: { background: '#ff6600', glyph: 'ɱ', color: '#2b1200' },
  PEPE: { background: '#3eb049', glyph: '🐸', color: '#062808' },
  BNB: { background: '#f3ba2f', glyph: '◆', color: '#2b2206' },
  XRP: { background: '#23292f', glyph: '✕', color: '#eaf0ff' },
  TRX: { background: '#eb0029', glyph: 'T', color: '#fff0f2' },
  HYPE: { background: '#97fce4', glyph: 'H', color: '#043b30' },
  ZEC: { background: '#ecb244', glyph: 'ⓩ', color: '#2b1f06' },
};

export function coinStyle(symbol: string): CoinStyle {
  if (Object.hasOwn(COINS, symbol)) return COINS[symbol];
  return { background: 'var(--bg-panel-raised)', glyph: [...symbol][0] ?? '?', color: 'var(--text-secondary)' };
}
