// The order-flow view's data: its stores (kept for the page's life, so reopening the view
// resumes), the history load with its row choice, the OKX candle and taker backfill, and the
// live wiring to the order-flow events (or to the deterministic demo outside the shell).
import { get, writable, type Writable } from 'svelte/store';
import * as api from '../../lib/backendApi';
import type { FpBar, OrderflowVenue, TakerPeriod } from '../../lib/backendTypes';
import { autoRowSize, mergeLiveBars, rebinRows, rowChoiceFor, type PerpCandle, type TakerRow } from '../../lib/analysis/orderflow';
import { OrderFlowDemo, demoVenues } from './orderflowDemo';
import { loadStoredObject, writeJson } from '../../lib/stores/persist';
import { readFootprints } from '../../lib/stores/sinks';

export const OF_SYMBOLS = ['BTC', 'ETH', 'SOL'] as const;
export const OF_INTERVALS: readonly (readonly [string, number])[] = [
  ['1m', 60],
  ['3m', 180],
  ['5m', 300],
  ['15m', 900],
  ['30m', 1800],
  ['1h', 3600],
];
export const TAKER_PERIODS: Readonly<Record<string, TakerPeriod>> = { '5m': '5m', '15m': '15m', '30m': '30m', '1h': '1H' };
export const VENUE_NAMES = ['OKX perp', 'OKX spot', 'Bybit', 'Binance futures', 'Hyperliquid', 'Coinbase'] as const;
export const isPerpVenue = (i: number): boolean => i === 0 || i === 2 || i === 3 || i === 4;
export const BIG_PRINT_USD: Readonly<Record<string, number>> = { BTC: 250_000, ETH: 150_000, SOL: 75_000 };
export const bigPrintSize = (symbol: string): number => BIG_PRINT_USD[symbol] ?? 100_000;

export const intervalSeconds = (interval: string): number => OF_INTERVALS.find(([k]) => k === interval)?.[1] ?? 300;
/** History asked for: 300 candles of the interval, never more than a day of minutes. */
export const historyMinutes = (seconds: number): number => Math.min(1440, Math.ceil((seconds * 300) / 60));

export type RowChoice = 'auto' | number;

export const initialVenues = (): OrderflowVenue[] =>
  VENUE_NAMES.map((name, i) => ({ name, perp: isPerpVenue(i), connected: false, error: 'connecting…', trades: 0, lastTs: 0 }));

export const ofSymbol: Writable<string> = writable('BTC');
export const ofInterval: Writable<string> = writable('5m');
export const ofRowChoice: Writable<RowChoice> = writable('auto');
export const ofRow: Writable<number | null> = writable(null);
export const ofMinutes: Writable<FpBar[]> = writable([]);
export const ofCandles: Writable<PerpCandle[]> = writable([]);
export const ofTaker: Writable<TakerRow[]> = writable([]);
export const ofVenues: Writable<OrderflowVenue[]> = writable(initialVenues());
export const ofLoading: Writable<boolean> = writable(false);
export const ofError: Writable<string | null> = writable(null);
/** The symbol and interval that `ofMinutes`, `ofCandles` and `ofRow` belong to; the view draws with these, not the selection. */
export interface ShownSeries {
  symbol: string;
  interval: string;
  seconds: number;
}
export const ofShown: Writable<ShownSeries | null> = writable(null);

export const ofPriceHint: Record<string, number> = { BTC: 90_000, ETH: 3_000, SOL: 140 };

// ---- options ----

export interface OrderFlowOptions {
  mode: 'footprint' | 'candles';
  imb: boolean;
  zones: boolean;
  big: boolean;
  liqs: boolean;
  profile: boolean;
  markers: boolean;
}
export const OPTIONS_KEY = 'vorlan.orderflow.opts';
export const OPTION_DEFAULTS: OrderFlowOptions = { mode: 'footprint', imb: true, zones: true, big: true, liqs: true, profile: true, markers: true };

export const ofOptions: Writable<OrderFlowOptions> = writable(loadStoredObject(OPTIONS_KEY, OPTION_DEFAULTS));
export function setOption<K extends keyof OrderFlowOptions>(key: K, value: OrderFlowOptions[K]): void {
  ofOptions.update((o) => {
    const next = { ...o, [key]: value };
    writeJson(OPTIONS_KEY, next);
    return next;
  });
}

// ---- preview ----

const demos = new Map<string, OrderFlowDemo>();
function demoFor(symbol: string): OrderFlowDemo {
  let d = demos.get(symbol);
  if (!d) {
    d = new OrderFlowDemo(symbol, ofPriceHint[symbol] ?? 100, Date.now());
    demos.set(symbol, d);
  }
  return d;
}

async function history(symbol: string, minutes: number, row: number): Promise<FpBar[] | null> {
  if (!api.inDesktopShell) return demoFor(symbol).history(minutes).map((b) => ({ ...b, rows: rebinRows(b.rows, row) }));
  return api.orderflowHistory(symbol, minutes, row);
}

// ---- loading ----

export async function loadPerpCandles(symbol: string, interval: string): Promise<PerpCandle[]> {
  try {
    if (interval === '3m') {
      const ones = await api.fetchCandles(symbol, '1m', 900, 'perp');
      if (!ones?.length) return [];
      const out: PerpCandle[] = [];
      for (const c of ones) {
        const time = Math.floor(c.time / 180) * 180;
        const last = out.at(-1);
        if (last && last.time === time) {
          last.high = Math.max(last.high, c.high);
          last.low = Math.min(last.low, c.low);
          last.close = c.close;
          last.volume = (last.volume ?? 0) + (c.volume ?? 0);
        } else out.push({ time, open: c.open, high: c.high, low: c.low, close: c.close, volume: c.volume ?? 0 });
      }
      return out;
    }
    const list = await api.fetchCandles(symbol, interval, 300, 'perp');
    return list?.length ? list.map((c) => ({ time: c.time, open: c.open, high: c.high, low: c.low, close: c.close, volume: c.volume })) : [];
  } catch {
    return [];
  }
}

async function loadTaker(symbol: string, interval: string): Promise<TakerRow[]> {
  const period = TAKER_PERIODS[interval];
  if (!period) return [];
  try {
    return (await api.orderflowTakerHistory(symbol, period)) ?? [];
  } catch {
    return [];
  }
}

const errorText = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));

let loadCounter = 0;
let loadedSeries = '';

export async function loadOrderFlow(): Promise<void> {
  const mine = ++loadCounter;
  const current = () => mine === loadCounter;
  const symbol = get(ofSymbol);
  const interval = get(ofInterval);
  const seconds = intervalSeconds(interval);
  const chosen = get(ofRowChoice);
  const choice = rowChoiceFor(symbol, chosen);
  if (choice !== chosen) {
    // The change reloads through the live wiring's subscription; without it this load goes on.
    ofRowChoice.set(choice);
    if (!current()) return;
  }
  let row = choice === 'auto' ? autoRowSize(symbol, ofPriceHint[symbol], seconds) : choice;
  const minutes = historyMinutes(seconds);
  ofLoading.set(true);
  ofError.set(null);
  try {
    let bars = (await history(symbol, minutes, row)) ?? [];
    const close = bars.at(-1)?.c;
    if (typeof close === 'number' && close > 0) {
      ofPriceHint[symbol] = close;
      if (choice === 'auto') {
        const again = autoRowSize(symbol, close, seconds);
        if (again !== row) {
          row = again;
          bars = (await history(symbol, minutes, row)) ?? bars;
        }
      }
    }
    if (!current()) return;
    // Another coin's or interval's candles must not be merged with these bars while their own load.
    const series = `${symbol}|${interval}`;
    if (series !== loadedSeries) {
      loadedSeries = series;
      ofCandles.set([]);
      ofTaker.set([]);
    }
    ofShown.set({ symbol, interval, seconds });
    ofRow.set(row);
    ofMinutes.set(bars);
    const [candles, taker] = await Promise.all([
      api.inDesktopShell ? loadPerpCandles(symbol, interval) : Promise.resolve([]),
      api.inDesktopShell ? loadTaker(symbol, interval) : Promise.resolve([]),
    ]);
    if (!current()) return;
    ofCandles.set(candles);
    ofTaker.set(taker);
    try {
      const status = api.inDesktopShell ? await api.orderflowStatus() : { venues: demoVenues(VENUE_NAMES, isPerpVenue) };
      if (current() && status?.venues?.length) ofVenues.set(status.venues);
    } catch {
      // the last venue list stays
    }
  } catch (e) {
    if (current()) ofError.set(errorText(e));
  } finally {
    if (current()) ofLoading.set(false);
  }
}

// ---- live ----

export const LIVE_FLUSH_MS = 120;
const DEMO_STEP_MS = 250;

export function startOrderFlowLive(): () => void {
  let closed = false;
  let queue: FpBar[] = [];
  let queued: string | null = null;
  let flush: ReturnType<typeof setTimeout> | undefined;
  const stops: (() => void)[] = [];
  // The shell sends the live bars of the shown coin alone; the others' would only be dropped here.
  let unread = () => {};
  stops.push(ofSymbol.subscribe((symbol) => {
    unread();
    unread = readFootprints([symbol]);
  }));
  stops.push(() => unread());

  const onLive = (p: { symbol?: string; bars?: FpBar[] }) => {
    if (closed || !Array.isArray(p?.bars) || p.bars.length === 0) return;
    const close = p.bars[p.bars.length - 1]?.c;
    if (typeof p.symbol === 'string' && typeof close === 'number' && close > 0) ofPriceHint[p.symbol] = close;
    if (p.symbol !== get(ofSymbol)) return;
    if (queued !== p.symbol) queue = [];
    queued = p.symbol;
    queue.push(...p.bars);
    if (flush === undefined)
      flush = setTimeout(() => {
        flush = undefined;
        const bars = queue;
        queue = [];
        const row = get(ofRow);
        // Bars of a symbol whose history is not shown yet would land in another coin's minutes.
        if (row !== null && get(ofShown)?.symbol === queued) ofMinutes.update((m) => mergeLiveBars(m, bars, row));
      }, LIVE_FLUSH_MS);
  };
  const onVenues = (list: unknown) => {
    if (!closed && Array.isArray(list)) ofVenues.set(list as OrderflowVenue[]);
  };

  void api.shellReady.then(async (inShell) => {
    if (closed) return;
    for (const store of [ofSymbol, ofInterval, ofRowChoice] as Writable<unknown>[]) {
      let immediate = true;
      stops.push(
        store.subscribe(() => {
          if (immediate) return;
          void loadOrderFlow();
        }),
      );
      immediate = false;
    }
    await loadOrderFlow();
    if (closed) return;
    if (inShell) {
      for (const request of [api.onOrderflowLive(onLive), api.onOrderflowVenues(onVenues)]) {
        void request.then((remove) => (closed ? remove() : stops.push(remove)));
      }
    } else {
      // Preview: each symbol's demo steps like the engine's 250 ms emissions; only the shown one runs.
      const timer = setInterval(() => {
        if (typeof document !== 'undefined' && document.hidden) return;
        const symbol = get(ofSymbol);
        onLive({ symbol, bars: demoFor(symbol).tick(Date.now()) });
      }, DEMO_STEP_MS);
      stops.push(() => clearInterval(timer));
    }
  });

  return () => {
    closed = true;
    clearTimeout(flush);
    flush = undefined;
    queue = [];
    for (const stop of stops.splice(0)) stop();
  };
}
