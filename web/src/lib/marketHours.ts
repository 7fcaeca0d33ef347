// The market-hours clock behind the boot feed "Market hours": it keeps `marketNow` ticking every
// second and captures the BTC price at each exchange's latest open, lunch break and close from
// OKX's one-minute candles, once per event, kept for 20 days.
import { get, type Readable, type Writable } from 'svelte/store';
import { cachedFetch, PreviewError } from './data';
import { eventPrices, marketNow, priceSources, prices, type EventPrice } from './stores/market';
import { removeKey } from './stores/persist';
import { lastTradingDay, markets } from './marketCalendar';

export { computeMarketState, lastTradingDay, markets } from './marketCalendar';

const LEGACY_SNAPSHOTS_KEY = 'vorlan-market-snapshots-v2';
export const MARKET_TICK_MS = 1000;
export const EVENT_PRICE_KEEP_MS = 1_728_000_000;
/** An event this close behind now may not have its candle yet. */
export const CAPTURE_DELAY_MS = 2000;
export const CLOSE_CONFIRM_WAIT_MS = 90_000;
export const MISSING_RETRY_MS = 15_000;
export const ERROR_RETRY_MS = 30_000;
const CANDLE_CACHE_MS = 10_000;

export const OKX_REST = 'https://www.okx.com';
const CANDLE_PATHS = ['/api/v5/market/candles', '/api/v5/market/history-candles'] as const;

export interface MinuteCandle {
  open: number;
  close: number;
  confirmed: boolean;
}

type Fetch = (url: string, options: { ttl: number }) => Promise<unknown>;

/** OKX's row for the minute starting at `minuteMs`, or null when it has none. */
export function readMinuteRow(answer: unknown, minuteMs: number): MinuteCandle | null {
  const data = (answer as { data?: unknown } | null)?.data;
  if (!Array.isArray(data)) return null;
  const row = data[0];
  if (!Array.isArray(row) || Number(row[0]) !== minuteMs) return null;
  const open = Number(row[1]);
  const close = Number(row[4]);
  if (!Number.isFinite(open) || !Number.isFinite(close)) return null;
  return { open, close, confirmed: row[8] === '1' };
}

export async function fetchMinuteCandle(minuteMs: number, fetch: Fetch = cachedFetch): Promise<MinuteCandle | null> {
  const query = `instId=BTC-USDT&bar=1m&after=${minuteMs + 60_000}&limit=1`;
  for (const path of CANDLE_PATHS) {
    const row = readMinuteRow(await fetch(`${OKX_REST}${path}?${query}`, { ttl: CANDLE_CACHE_MS }), minuteMs);
    if (row) return row;
  }
  return null;
}

export interface CaptureDeps {
  eventPrices: Writable<Record<string, EventPrice>>;
  priceSources: Readable<Record<string, unknown>>;
  btcPrice: Readable<number>;
  fetchMinuteCandle: (minuteMs: number) => Promise<MinuteCandle | null>;
  now: () => number;
}

export function createPriceCapture(deps: CaptureDeps) {
  const inFlight = new Set<string>();
  const backOff = new Map<string, number>();

  async function captureEventPrice(eventMs: number, kind: 'open' | 'close'): Promise<void> {
    const key = String(eventMs);
    if (inFlight.has(key) || (backOff.get(key) ?? 0) > deps.now()) return;
    inFlight.add(key);
    const store = (entry: EventPrice) => deps.eventPrices.update((m) => ({ ...m, [key]: entry }));
    try {
      const candle = await deps.fetchMinuteCandle(kind === 'open' ? eventMs : eventMs - 60_000);
      let price: number | null = null;
      if (candle && kind === 'open') price = candle.open;
      else if (candle && (candle.confirmed || deps.now() - eventMs > CLOSE_CONFIRM_WAIT_MS)) price = candle.close;
      if (price !== null && price > 0) {
        backOff.delete(key);
        store({ price, kind });
      } else {
        backOff.set(key, deps.now() + MISSING_RETRY_MS);
      }
    } catch (err) {
      if (err instanceof PreviewError && get(deps.priceSources).BTC) store({ price: get(deps.btcPrice), kind, demo: true });
      else backOff.set(key, deps.now() + ERROR_RETRY_MS);
    } finally {
      inFlight.delete(key);
    }
  }

  function captureSessionPrices(now: number): void {
    const stored = get(deps.eventPrices);
    for (const market of markets) {
      const day = lastTradingDay(market, now);
      if (!day) continue;
      const events: Array<[number | null, 'open' | 'close']> = [
        [day.open, 'open'],
        [day.break, 'close'],
        [day.resume, 'open'],
        [day.close, 'close'],
      ];
      for (const [at, kind] of events) {
        if (at !== null && at <= now - CAPTURE_DELAY_MS && !(String(at) in stored)) void captureEventPrice(at, kind);
      }
    }
    const cutoff = now - EVENT_PRICE_KEEP_MS;
    const current = get(deps.eventPrices);
    if (Object.keys(current).some((k) => Number(k) < cutoff)) {
      deps.eventPrices.set(Object.fromEntries(Object.entries(current).filter(([k]) => Number(k) >= cutoff)));
    }
  }

  return { captureEventPrice, captureSessionPrices, inFlight, backOff };
}

const capture = createPriceCapture({
  eventPrices,
  priceSources,
  btcPrice: prices.BTC,
  fetchMinuteCandle: (minuteMs) => fetchMinuteCandle(minuteMs),
  now: () => Date.now(),
});
export const { captureEventPrice, captureSessionPrices } = capture;

export function startMarketHours(): () => void {
  removeKey(LEGACY_SNAPSHOTS_KEY);
  captureSessionPrices(Date.now());
  const timer = setInterval(() => {
    const now = Date.now();
    marketNow.set(now);
    captureSessionPrices(now);
  }, MARKET_TICK_MS);
  return () => clearInterval(timer);
}
