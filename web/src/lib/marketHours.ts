// The market-hours clock behind the boot feed "Market hours": it keeps `marketNow` ticking every
// second. The session calendar and the price capture hook into `onMarketTick`.
import { marketNow } from './stores/market';
import { removeKey } from './stores/persist';

const LEGACY_SNAPSHOTS_KEY = 'vorlan-market-snapshots-v2';
export const MARKET_TICK_MS = 1000;

type Tick = (nowMs: number) => void;
const tickHandlers = new Set<Tick>();

/** Runs `handler` at start and on every tick of the clock; returns its remover. */
export function onMarketTick(handler: Tick): () => void {
  tickHandlers.add(handler);
  return () => tickHandlers.delete(handler);
}

const runHandlers = (now: number) => tickHandlers.forEach((h) => h(now));

export function startMarketHours(): () => void {
  removeKey(LEGACY_SNAPSHOTS_KEY);
  runHandlers(Date.now());
  const timer = setInterval(() => {
    const now = Date.now();
    marketNow.set(now);
    runHandlers(now);
  }, MARKET_TICK_MS);
  return () => clearInterval(timer);
}
