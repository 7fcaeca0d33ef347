// The sidebar's table of views, its fold state, and the command palette's search.
import { readJson, writeJson } from '../lib/stores/persist';
import { chartSymbols } from '../lib/stores/symbols';

export interface NavItem {
  id: string;
  label: string;
  keys?: string;
}

export interface NavGroup {
  id: string;
  heading?: string;
  items: NavItem[];
}

export const navGroups: readonly NavGroup[] = [
  { id: 'home', items: [{ id: 'dashboard', label: 'Dashboard', keys: 'home overview' }] },
  {
    id: 'trade',
    heading: 'Trade',
    items: [
      { id: 'chart', label: 'Chart', keys: 'candles levels liquidations order book clusters strategy volume profile vwap' },
      { id: 'orderflow', label: 'Order Flow', keys: 'footprint delta cvd absorption imbalance tape aggressor bid ask big prints' },
      { id: 'scanner', label: 'Scanner', keys: 'scan setups signals coins screener' },
      { id: 'signals', label: 'Signals', keys: 'alerts patterns feed' },
      { id: 'alerts', label: 'Price Alerts', keys: 'notify telegram' },
      { id: 'futurescalc', label: 'Futures Calculator', keys: 'leverage liquidation pnl position size' },
    ],
  },
  {
    id: 'markets',
    heading: 'Markets',
    items: [
      { id: 'markets', label: 'Markets', keys: 'coins top 250 market cap prices trending sectors' },
      { id: 'marketpulse', label: 'Market Pulse', keys: 'fear greed macro dominance' },
      { id: 'movers', label: 'Movers', keys: 'gainers losers' },
      { id: 'correlation', label: 'Correlation', keys: 'matrix' },
      { id: 'timeframes', label: 'Timeframes', keys: 'bias trend grid' },
      { id: 'thisweek', label: 'This Week', keys: 'performance weekly' },
      { id: 'monthly', label: 'Monthly', keys: 'performance seasonality' },
      { id: 'rsi', label: 'RSI', keys: 'overbought oversold' },
      { id: 'volume', label: 'Volume Watcher', keys: 'spikes' },
    ],
  },
  {
    id: 'flow',
    heading: 'Order flow',
    items: [
      { id: 'orderbook', label: 'Order Book', keys: 'bids asks depth walls' },
      { id: 'boards', label: 'Boards', keys: 'order book heatmap' },
      { id: 'derivatives', label: 'Derivatives', keys: 'funding rates open interest long short perps' },
      { id: 'openinterest', label: 'Open Interest', keys: 'oi' },
      { id: 'liquidations', label: 'Liquidations', keys: 'liqs rekt' },
    ],
  },
  {
    id: 'onchain',
    heading: 'Flows & on-chain',
    items: [
      { id: 'etfflows', label: 'ETF Flows', keys: 'spot etf inflows' },
      { id: 'btcflow', label: 'BTC Flow', keys: 'exchange flows bitcoin' },
      { id: 'ethflow', label: 'ETH Flow', keys: 'exchange flows ethereum' },
      { id: 'whalewatcher', label: 'Whale Watcher', keys: 'large transfers' },
      { id: 'mempool', label: 'Mempool Watcher', keys: 'pending transactions' },
    ],
  },
  {
    id: 'news',
    heading: 'News',
    items: [
      { id: 'news', label: 'News', keys: 'headlines rss crypto macro policy' },
      { id: 'livecoverage', label: 'Live Coverage', keys: 'stream video' },
    ],
  },
  {
    id: 'tools',
    heading: 'Bots & tools',
    items: [
      { id: 'mybots', label: 'My Bots', keys: 'run local bot' },
      { id: 'botlab', label: 'Repo Explorer', keys: 'github bot lab' },
      { id: 'pinescripts', label: 'Pine Scripts', keys: 'tradingview indicators' },
      { id: 'glossary', label: 'Glossary', keys: 'learn terms help' },
    ],
  },
  { id: 'settings', items: [{ id: 'settings', label: 'Settings', keys: 'theme telegram api keys preferences' }] },
];

export interface FlatNavItem extends NavItem {
  group: string;
}

export const navItems: readonly FlatNavItem[] = navGroups.flatMap((g) =>
  g.items.map((item) => ({ ...item, group: g.heading ?? '' })),
);

// ---- folds ----

export const NAV_FOLDED_KEY = 'vorlan.navFolded.v1';
export type FoldMap = Record<string, boolean>;

export function loadFolds(): FoldMap {
  const stored = readJson<unknown>(NAV_FOLDED_KEY, {});
  return stored && typeof stored === 'object' && !Array.isArray(stored) ? (stored as FoldMap) : {};
}

export function toggleFold(folds: FoldMap, groupId: string): FoldMap {
  const next = { ...folds, [groupId]: !folds[groupId] };
  writeJson(NAV_FOLDED_KEY, next);
  return next;
}

/** A group shows its items without a heading, when not folded, or while it holds the active view. */
export const groupIsOpen = (group: NavGroup, folds: FoldMap, active: string) =>
  !group.heading || !folds[group.id] || group.items.some((i) => i.id === active);

// ---- palette ----

export interface PaletteEntry {
  kind: 'view' | 'coin';
  id: string;
  label: string;
  sub: string;
  score: number;
}

export const PALETTE_LIMIT = 12;

/** 3 for a prefix, 2 for a word prefix, 1 for a substring, else 0. */
export function paletteMatchScore(text: string, q: string): number {
  const t = text.toLowerCase();
  if (t.startsWith(q)) return 3;
  if (t.split(' ').some((w) => w.startsWith(q))) return 2;
  return t.includes(q) ? 1 : 0;
}

const ANY_COIN = /^[a-z0-9]{2,12}$/;
const chartSymbolSet = new Set(chartSymbols);

/** The palette's list for what was typed: coins, views and any OKX coin, best first, at most 12. */
export function paletteResults(input: string): PaletteEntry[] {
  const q = input.trim().toLowerCase();
  const coins: PaletteEntry[] = q
    ? chartSymbols.map((coin) => ({
        kind: 'coin',
        id: coin,
        label: `${coin} chart`,
        sub: 'Open on the Chart tab',
        score: coin.toLowerCase() === q ? 10 : 2 * paletteMatchScore(coin, q),
      }))
    : [];
  const views: PaletteEntry[] = navItems.map((item) => ({
    kind: 'view',
    id: item.id,
    label: item.label,
    sub: item.group,
    score: q ? Math.max(2 * paletteMatchScore(item.label, q), paletteMatchScore(item.keys ?? '', q)) : 1,
  }));
  const any: PaletteEntry[] =
    ANY_COIN.test(q) && !chartSymbolSet.has(q.toUpperCase())
      ? [{ kind: 'coin', id: q.toUpperCase(), label: `${q.toUpperCase()} chart`, sub: 'Any OKX-listed perp', score: 0.5 }]
      : [];
  // Array.prototype.sort is stable: ties keep the concatenation order.
  return [...coins, ...views, ...any]
    .filter((e) => e.score !== 0)
    .sort((a, b) => b.score - a.score)
    .slice(0, PALETTE_LIMIT);
}

export function moveSelection(selection: number, length: number, step: 1 | -1): number {
  const next = step === 1 ? (selection + 1) % Math.max(1, length) : (selection - 1 + length) % Math.max(1, length);
  return next + 0; // no -0 on an empty list
}

/**
 * Tells a real pointer move from the events a browser sends when rows are drawn, scrolled or
 * reordered under a pointer that stays put: only a reading at a new position counts; the first
 * reading only marks where the pointer rests.
 */
export function createPointerGate() {
  let last: { x: number; y: number } | null = null;
  return {
    moved(x: number, y: number): boolean {
      const moved = last !== null && (last.x !== x || last.y !== y);
      last = { x, y };
      return moved;
    },
  };
}
