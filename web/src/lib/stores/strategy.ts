// The strategy's published stores: the parameters (kept in localStorage), the loaded context of
// the coin being shown, and the live setup and backtest derived from both.
import { derived, get, writable, type Readable } from 'svelte/store';
import { fetchCandles, inDesktopShell, shellReady } from '../backendApi';
import { LruMap } from '../lruMap';
import { backtestStats, runStrategyBacktest, type BacktestResult, type BacktestStats } from '../analysis/backtest';
import { resampleCandles, syntheticHourlyCandles } from '../analysis/previewCandles';
import type { Ohlcv } from '../analysis/indicators';
import {
  STRATEGY_DEFAULTS,
  buildStrategyContext,
  computeStrategySetup,
  type StrategyContext,
  type StrategyParams,
  type StrategySetup,
} from '../analysis/strategy';
import { loadStoredObject, persistStore } from './persist';

export const STRATEGY_PARAMS_KEY = 'vorlan.strategyParams.v1';

export interface StrategyData {
  symbol: string | null;
  loading: boolean;
  error: string | null;
  ctx: StrategyContext | null;
}

export interface ReplayResult extends BacktestResult {
  stats: BacktestStats | null;
  from: number;
  to: number;
}

export const strategyParams = writable<StrategyParams>(loadStoredObject(STRATEGY_PARAMS_KEY, { ...STRATEGY_DEFAULTS }));
persistStore(strategyParams, STRATEGY_PARAMS_KEY);

export const strategyData = writable<StrategyData>({ symbol: null, loading: false, error: null, ctx: null });

export const liveSetup: Readable<StrategySetup | null> = derived([strategyData, strategyParams], ([data, params]) => {
  const ctx = data.ctx;
  const last = ctx?.h1.at(-1);
  if (!ctx || !last) return null;
  return computeStrategySetup(ctx, Math.max(Date.now() / 1000, last.time), last.close, params);
});

export const replayResult: Readable<ReplayResult | null> = derived([strategyData, strategyParams], ([data, params]) => {
  const ctx = data.ctx;
  if (!ctx || ctx.h1.length === 0) return null;
  const run = runStrategyBacktest(ctx, params);
  return { ...run, stats: backtestStats(run.trades), from: ctx.h1[0].time, to: ctx.h1[ctx.h1.length - 1].time };
});

const CACHE_FRESH_MS = 300_000;
// A context holds about 5,000 candles and their indicator arrays; a few coins are enough.
const CONTEXT_CACHE_COINS = 8;
const contextCache = new LruMap<string, { ctx: StrategyContext; at: number }>(CONTEXT_CACHE_COINS);

export const NO_CANDLES = 'no candle data returned';

async function loadCandles(symbol: string): Promise<[Ohlcv[], Ohlcv[], Ohlcv[]]> {
  if ((await shellReady) || inDesktopShell) {
    const [h1, h4, d1] = await Promise.all([
      fetchCandles(symbol, '1h', 3000, 'perp'),
      fetchCandles(symbol, '4h', 1500, 'perp'),
      fetchCandles(symbol, '1d', 700, 'perp'),
    ]);
    return [h1 ?? [], h4 ?? [], d1 ?? []];
  }
  const hourly = syntheticHourlyCandles(symbol, 16000);
  return [hourly.slice(-3000), resampleCandles(hourly, 14400).slice(-1500), resampleCandles(hourly, 86400)];
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** Loads the coin's candles and builds its context into `strategyData`; cached for 5 minutes. */
export async function loadStrategyContext(symbol: string, { force = false }: { force?: boolean } = {}): Promise<void> {
  const cached = contextCache.get(symbol);
  if (!force && cached && Date.now() - cached.at < CACHE_FRESH_MS) {
    strategyData.set({ symbol, loading: false, error: null, ctx: cached.ctx });
    return;
  }
  const current = get(strategyData);
  strategyData.set({ symbol, loading: true, error: null, ctx: current.symbol === symbol ? current.ctx : null });
  try {
    const [h1, h4, d1] = await loadCandles(symbol);
    if (h1.length === 0 || h4.length === 0 || d1.length === 0) throw new Error(NO_CANDLES);
    const ctx = buildStrategyContext(h1, h4, d1);
    contextCache.set(symbol, { ctx, at: Date.now() });
    if (get(strategyData).symbol === symbol) strategyData.set({ symbol, loading: false, error: null, ctx });
  } catch (e) {
    const now = get(strategyData);
    if (now.symbol === symbol) strategyData.set({ ...now, loading: false, error: messageOf(e) });
  }
}

/** Forgets every cached context (tests). */
export function clearStrategyCache(): void {
  contextCache.clear();
}
