// Deterministic sample candles for the page outside the desktop shell: one 20,000-hour walk per
// symbol, resampled to longer bars or split into shorter ones.
import { LruMap } from '../lruMap';
import { seededRandom } from '../resource';
import type { Ohlcv } from './indicators';

export interface Candle extends Ohlcv {
  volume: number;
}

const BASE_PRICES: Readonly<Record<string, number>> = Object.freeze({
  BTC: 64200,
  ETH: 3150,
  SOL: 148,
  ADA: 0.42,
  DOGE: 0.11,
  PEPE: 0.0000091,
  BNB: 714,
  XRP: 1.35,
  TRX: 0.34,
  HYPE: 40,
  ZEC: 300,
  LINK: 14.2,
  AVAX: 21.5,
  SUI: 2.1,
  LTC: 88,
  BCH: 410,
  DOT: 4.1,
  TON: 3.2,
  NEAR: 2.6,
  APT: 5.4,
  UNI: 7.9,
  AAVE: 182,
  ARB: 0.41,
  OP: 0.83,
  ATOM: 4.6,
});

/** The symbol's characters folded as h × 31 + code from 7, as an unsigned 32-bit number. */
export function symbolSeed(symbol: string): number {
  let h = 7;
  for (let i = 0; i < symbol.length; i++) h = (Math.imul(h, 31) + symbol.charCodeAt(i)) >>> 0;
  return h;
}

export function previewBasePrice(symbol: string): number {
  if (Object.hasOwn(BASE_PRICES, symbol)) return BASE_PRICES[symbol];
  return Number((0.05 * 10 ** ((symbolSeed(symbol) % 400) / 100)).toPrecision(3));
}

const HISTORY_BARS = 20_000;
const DRIFT_EVERY = 240;

// Each walk is 20,000 candles; a handful of symbols is all a session looks at.
const hourlyCache = new LruMap<string, Candle[]>(8);

function generateHourly(symbol: string, nowMs: number): Candle[] {
  const random = seededRandom(symbolSeed(symbol));
  const base = previewBasePrice(symbol);
  const start = Math.floor(nowMs / 3_600_000) * 3600 - (HISTORY_BARS - 1) * 3600;
  const out: Candle[] = new Array(HISTORY_BARS);
  let close = 0.6 * base;
  let drift = 0;
  for (let i = 0; i < HISTORY_BARS; i++) {
    if (i % DRIFT_EVERY === 0) drift = (random() - 0.48) * 0.0016;
    const open = close;
    close = Math.max(open * 0.5, open * (1 + drift + (random() - 0.5) * 0.012));
    const high = Math.max(open, close) * (1 + random() * 0.004);
    const low = Math.min(open, close) * (1 - random() * 0.004);
    out[i] = { time: start + i * 3600, open, high, low, close, volume: 100 + random() * 900 };
  }
  const scale = base / out[HISTORY_BARS - 1].close;
  for (const c of out) {
    c.open *= scale;
    c.high *= scale;
    c.low *= scale;
    c.close *= scale;
  }
  return out;
}

/** The last `count` bars of the symbol's walk, generated on first use. */
export function syntheticHourlyCandles(symbol: string, count: number, nowMs = Date.now()): Candle[] {
  let all = hourlyCache.get(symbol);
  if (!all) {
    all = generateHourly(symbol, nowMs);
    hourlyCache.set(symbol, all);
  }
  return all.slice(Math.max(0, all.length - Math.max(0, count)));
}

/** Merges consecutive candles of one `seconds` bucket; the bucket start becomes the time. */
export function resampleCandles<T extends Ohlcv>(candles: readonly T[], seconds: number): Candle[] {
  const out: Candle[] = [];
  let cur: Candle | null = null;
  for (const c of candles) {
    const bucket = c.time - (((c.time % seconds) + seconds) % seconds);
    if (cur && cur.time === bucket) {
      cur.high = Math.max(cur.high, c.high);
      cur.low = Math.min(cur.low, c.low);
      cur.close = c.close;
      cur.volume += c.volume ?? 0;
    } else {
      cur = { time: bucket, open: c.open, high: c.high, low: c.low, close: c.close, volume: c.volume ?? 0 };
      out.push(cur);
    }
  }
  return out;
}

/** Preview candles of any bar length, the last `count` of them. */
export function syntheticCandles(symbol: string, seconds: number, count: number, nowMs = Date.now()): Candle[] {
  if (seconds >= 3600) {
    const hours = Math.min(HISTORY_BARS, Math.max(1, Math.ceil((seconds * count) / 3600)) + 24);
    const bars = resampleCandles(syntheticHourlyCandles(symbol, hours, nowMs), seconds);
    return bars.slice(Math.max(0, bars.length - count));
  }
  const parts = Math.max(1, Math.round(3600 / seconds));
  const hours = syntheticHourlyCandles(symbol, Math.ceil((seconds * count) / 3600) + 2, nowMs);
  const random = seededRandom(seconds);
  const out: Candle[] = [];
  for (const h of hours) {
    let prev = h.open;
    for (let j = 0; j < parts; j++) {
      const open = prev;
      const close =
        j === parts - 1 ? h.close : prev + (h.close - h.open) / parts + (random() - 0.5) * (h.high - h.low) * 0.3;
      out.push({
        time: h.time + j * seconds,
        open,
        high: Math.max(open, close) * 1.0007,
        low: Math.min(open, close) * 0.9993,
        close,
        volume: h.volume / parts,
      });
      prev = close;
    }
  }
  return out.slice(Math.max(0, out.length - count));
}
