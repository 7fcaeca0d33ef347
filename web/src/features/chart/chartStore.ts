// The chart view's data: the candles of the chosen coin, interval and market with their live
// updates, the remembered overlay switches, and the whale prints kept per coin for 12 hours.
import { get, writable, type Writable } from 'svelte/store';
import { fetchBigTrades, fetchCandles, getCandleHistory, inDesktopShell, onCandle, shellReady } from '../../lib/backendApi';
import type { ChartCandle } from '../../lib/backendTypes';
import { isNum } from '../../lib/analysis/indicators';
import { syntheticCandles } from '../../lib/analysis/previewCandles';
import {
  MAX_CANDLES,
  OVERLAY_DEFAULTS,
  intervalSeconds,
  liveNeedsAlignment,
  mergeLiveCandle as mergeInto,
  type Overlays,
} from './chartLayers';
import { demoWhalePrints, mergeWhalePrints, whaleMinUsd, type WhalePrint } from './pois';
import { candles as candleStore, chartError, chartInterval, chartLoading, chartMarket, chartSymbol } from '../../lib/stores/market';
import { loadStoredObject, persistStore } from '../../lib/stores/persist';
import { readCandles } from '../../lib/stores/sinks';
import { liveSymbols } from '../../lib/stores/symbols';

export const OVERLAYS_KEY = 'vorlan.chartOverlays.v3';
export const overlays: Writable<Overlays> = writable(loadStoredObject(OVERLAYS_KEY, { ...OVERLAY_DEFAULTS }));
persistStore(overlays, OVERLAYS_KEY);

export const chartCandles = candleStore as unknown as Writable<readonly ChartCandle[]>;
/** The coin whose candles `chartCandles` holds: a coin change shows the old list until the new one arrives. */
export const candlesCoin = writable<string | null>(null);

/** The shown coin and its last close; no price while the candles are still another coin's. */
export function chartMid(): { symbol: string; mid: number | null } {
  const symbol = get(chartSymbol);
  const close = get(candlesCoin) === symbol ? get(chartCandles).at(-1)?.close : undefined;
  return { symbol, mid: isNum(close) ? close : null };
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));
const inShell = async () => (await shellReady) || inDesktopShell;

export async function loadChartCandles(): Promise<void> {
  const coin = get(chartSymbol);
  const interval = get(chartInterval);
  const market = get(chartMarket);
  const current = () => get(chartSymbol) === coin && get(chartInterval) === interval && get(chartMarket) === market;
  chartLoading.set(true);
  chartError.set(null);
  try {
    if (await inShell()) {
      let list: ChartCandle[] = [];
      let reason: string | null = null;
      try {
        list = (await fetchCandles(coin, interval, MAX_CANDLES, market)) ?? [];
      } catch (e) {
        reason = messageOf(e);
        console.warn('fetch_candles failed, falling back to the live buffer');
      }
      if (list.length === 0 && (liveSymbols as readonly string[]).includes(coin)) {
        try {
          const live = await getCandleHistory(coin, interval);
          list = live
            .filter((c) => isNum(c.open) && isNum(c.high) && isNum(c.low) && isNum(c.close))
            .map((c) => ({ time: c.time, open: c.open!, high: c.high!, low: c.low!, close: c.close!, volume: 0 }));
        } catch {
          // the live buffer is only a fallback
        }
      }
      if (!current()) return;
      candlesCoin.set(coin);
      chartCandles.set(list.slice(-MAX_CANDLES));
      if (list.length === 0) chartError.set(`No ${market} candles for ${coin} (${reason ?? "OKX doesn't list it"})`);
    } else {
      const list = syntheticCandles(coin, intervalSeconds(interval), 600);
      if (current()) {
        candlesCoin.set(coin);
        chartCandles.set(list);
      }
    }
  } catch (e) {
    if (current()) chartError.set(messageOf(e));
  } finally {
    if (current()) chartLoading.set(false);
  }
}

export function mergeLiveCandle(c: ChartCandle): void {
  const interval = get(chartInterval);
  chartCandles.update((list) => mergeInto(list, c, interval, liveNeedsAlignment(get(chartMarket), interval)));
}

const PERP_POLL_MS = 4_000;
const PREVIEW_STEP_MS = 1_200;

/** Perp: a 4 s poll. Spot: the candle events (and the poll for day bars and longer). Preview: a random walk. */
export function startChartLiveUpdates(): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setInterval> | undefined;
  let unlisten: (() => void) | undefined;
  let polling = false;
  const hidden = () => typeof document !== 'undefined' && document.hidden;
  void (async () => {
    const shell = await inShell();
    if (stopped) return;
    if (!shell) {
      timer = setInterval(() => {
        if (!hidden()) previewStep();
      }, PREVIEW_STEP_MS);
      return;
    }
    const off = await onCandle((p) => {
      if (!p || p.symbol !== get(chartSymbol) || p.interval !== get(chartInterval) || get(chartMarket) !== 'spot') return;
      const c = p.candle;
      if (!isNum(c.open) || !isNum(c.high) || !isNum(c.low) || !isNum(c.close)) return;
      mergeLiveCandle({ time: c.time, open: c.open, high: c.high, low: c.low, close: c.close, volume: NaN });
    });
    if (stopped) return off();
    // The shell sends the live candles of the shown spot series alone.
    let release = () => {};
    const reread = () => {
      release();
      release = get(chartMarket) === 'spot' ? readCandles([[get(chartSymbol), get(chartInterval)]]) : () => {};
    };
    const follow = [chartSymbol, chartInterval, chartMarket].map((store) => store.subscribe(reread));
    unlisten = () => {
      off();
      follow.forEach((stop) => stop());
      release();
    };
    timer = setInterval(async () => {
      const coin = get(chartSymbol);
      const interval = get(chartInterval);
      const market = get(chartMarket);
      if (polling || hidden() || (market === 'spot' && !liveNeedsAlignment(market, interval))) return;
      polling = true;
      try {
        const got = (await fetchCandles(coin, interval, 2, market)) ?? [];
        if (stopped) return;
        for (const c of got) {
          if (get(chartSymbol) === coin && get(chartInterval) === interval && get(chartMarket) === market) {
            chartCandles.update((list) => mergeInto(list, c));
          }
        }
      } catch {
        // the next tick tries again
      } finally {
        polling = false;
      }
    }, PERP_POLL_MS);
  })();
  return () => {
    stopped = true;
    clearInterval(timer);
    unlisten?.();
  };
}

function previewStep(now = Date.now()): void {
  const secs = intervalSeconds(get(chartInterval));
  chartCandles.update((list) => {
    const last = list.at(-1);
    if (!last) return list;
    if (now / 1000 >= last.time + secs) {
      const c = last.close;
      return [...list.slice(-MAX_CANDLES), { time: last.time + secs, open: c, high: c, low: c, close: c, volume: 0 }];
    }
    const close = Math.max(1e-7, last.close * (1 + (Math.random() - 0.5) * 0.002));
    const next = { ...last, close, high: Math.max(last.high, close), low: Math.min(last.low, close) };
    return [...list.slice(0, -1), next];
  });
}

// ---- whale prints ----

export interface WhaleTradesState {
  symbol: string | null;
  trades: WhalePrint[];
  venues: string[];
  errors: string[];
  demo: boolean;
  minUsd: number;
}

export const WHALE_REFRESH_MS = 10_000;
export const whaleTrades = writable<WhaleTradesState>({ symbol: null, trades: [], venues: [], errors: [], demo: false, minUsd: 0 });
const whaleCache = new Map<string, Map<string, WhalePrint>>();
let whaleRequest = 0;

const cacheOf = (coin: string) => {
  let c = whaleCache.get(coin);
  if (!c) whaleCache.set(coin, (c = new Map()));
  return c;
};

export async function loadWhalePrints(coin: string, mid: number | null): Promise<void> {
  const request = ++whaleRequest;
  const shell = await inShell();
  try {
    const answer = shell
      ? await fetchBigTrades(coin, whaleMinUsd(coin))
      : isNum(mid)
        ? { trades: demoWhalePrints(coin, mid), venues: ['demo'], errors: [] }
        : null;
    if (!answer || request !== whaleRequest) return;
    const trades = mergeWhalePrints(cacheOf(coin), answer.trades ?? [], Date.now());
    whaleTrades.set({ symbol: coin, trades, venues: answer.venues ?? [], errors: answer.errors ?? [], demo: !shell, minUsd: whaleMinUsd(coin) });
  } catch (e) {
    if (request === whaleRequest && get(whaleTrades).symbol === coin) whaleTrades.update((s) => ({ ...s, errors: [messageOf(e)] }));
  }
}

/** Shows the coin's cached prints at once when the coin changes, then loads. */
export function whalePrintsTick(coin: string | null, mid: number | null): void {
  if (!coin) return;
  if (get(whaleTrades).symbol !== coin) {
    const cached = whaleCache.get(coin);
    const trades = cached ? mergeWhalePrints(cached, [], Date.now()) : [];
    whaleTrades.set({ symbol: coin, trades, venues: [], errors: [], demo: false, minUsd: whaleMinUsd(coin) });
  }
  void loadWhalePrints(coin, mid);
}

export function startWhalePrints(getter: () => { symbol: string | null; mid: number | null }): () => void {
  const tick = () => {
    if (typeof document !== 'undefined' && document.hidden) return;
    const { symbol, mid } = getter();
    whalePrintsTick(symbol, mid);
  };
  tick();
  const timer = setInterval(tick, WHALE_REFRESH_MS);
  return () => {
    clearInterval(timer);
    whaleRequest++;
  };
}

/** Forgets the whale-print cache (tests). */
export function clearWhaleCache(): void {
  whaleCache.clear();
  whaleTrades.set({ symbol: null, trades: [], venues: [], errors: [], demo: false, minUsd: 0 });
}
