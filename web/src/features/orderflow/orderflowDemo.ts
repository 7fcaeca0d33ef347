// The order-flow view's preview data: a deterministic random walk of synthetic trades per symbol
// (Park–Miller generator, seed 7), turned into one-minute footprint bars like the back end's.
import type { BigPrint, FpBar } from '../../lib/backendTypes';
import { round8, rowIndex, rowPrice } from '../../lib/analysis/orderflow';

export const ENGINE_STEPS: Readonly<Record<string, number>> = { BTC: 1, ETH: 0.1, SOL: 0.01 };
const BASE_SIZE: Readonly<Record<string, number>> = { BTC: 0.05, ETH: 1, SOL: 20 };
const SPOT_VENUES = new Set([1, 5]);
const MOODS = [0, 0.2, -0.2, -0.25];
const MODULUS = 2147483647;
const HISTORY_MINUTES = 1440;
const TRIM_AT = 1500;

interface OpenMinute {
  bar: FpBar;
  cells: Map<number, [number, number]>;
  running: number;
}

export class OrderFlowDemo {
  readonly symbol: string;
  private seed = 7;
  private price: number;
  private buyBias = 0.5;
  private mood = 0;
  private readonly step: number;
  private readonly bigUsd: number;
  private minutes: FpBar[] = [];
  private open: OpenMinute | null = null;

  constructor(symbol: string, priceHint: number, nowMs: number) {
    this.symbol = symbol;
    this.price = priceHint;
    this.step = ENGINE_STEPS[symbol] ?? 1;
    this.bigUsd = symbol === 'BTC' ? 250_000 : 150_000;
    const nowMinute = Math.floor(nowMs / 60_000) * 60;
    for (let m = HISTORY_MINUTES - 1; m >= 1; m--) {
      const t = nowMinute - m * 60;
      const trades = 160 + Math.floor(this.random() * 220);
      for (let k = 0; k < trades; k++) this.trade((t + (k / trades) * 59.9) * 1000);
    }
    this.addTrades(nowMs, 3 + Math.floor(this.random() * 8));
  }

  private random(): number {
    this.seed = (this.seed * 16807) % MODULUS;
    return this.seed / MODULUS;
  }

  /** The newest `minutes` bars, the open one included. */
  history(minutes: number): FpBar[] {
    const all = this.open ? [...this.minutes, snapshot(this.open, this.step)] : [...this.minutes];
    return all.slice(-Math.max(1, minutes));
  }

  /** One 250 ms step: a few trades into the current minute; returns the bars that changed. */
  tick(nowMs: number): FpBar[] {
    const before = this.open?.bar.t;
    this.addTrades(nowMs, 3 + Math.floor(this.random() * 8));
    const out: FpBar[] = [];
    const closed = this.minutes.at(-1);
    if (before !== undefined && this.open && this.open.bar.t !== before && closed && closed.t === before) out.push(closed);
    if (this.open) out.push(snapshot(this.open, this.step));
    return out;
  }

  private addTrades(nowMs: number, count: number): void {
    for (let k = 0; k < count; k++) this.trade(nowMs);
  }

  private trade(tsMs: number): void {
    const t = Math.floor(tsMs / 60_000) * 60;
    if (!this.open || this.open.bar.t !== t) {
      if (this.open) {
        this.minutes.push(snapshot(this.open, this.step));
        if (this.minutes.length > TRIM_AT) this.minutes = this.minutes.slice(-HISTORY_MINUTES);
      }
      if (this.random() < 0.15) this.mood = MOODS[Math.floor(this.random() * MOODS.length)];
      this.open = { bar: emptyBar(t, this.price), cells: new Map(), running: 0 };
    }
    this.buyBias = Math.min(0.7, Math.max(0.3, this.buyBias + (this.random() - 0.5) * 0.04));
    const buy = this.random() < Math.min(0.95, Math.max(0.05, this.buyBias + this.mood));
    const moves = (1 + Math.floor(this.random() * 3)) * (this.symbol === 'BTC' ? 2 : 1);
    this.price = Math.max(this.step, this.price + (this.random() < 0.5 ? -1 : 1) * moves * this.step);
    let size = (BASE_SIZE[this.symbol] ?? 1) * (0.2 + 2 * this.random());
    if (this.random() < 0.004) size *= 60;
    const venue = Math.floor(this.random() * 6);
    const o = this.open;
    const b = o.bar;
    const px = round8(this.price);
    b.h = Math.max(b.h, px);
    b.l = Math.min(b.l, px);
    b.c = px;
    b.n += 1;
    const spot = SPOT_VENUES.has(venue);
    if (buy) {
      b.buy += size;
      if (spot) b.spotBuy += size;
      else b.perpBuy += size;
    } else {
      b.sell += size;
      if (spot) b.spotSell += size;
      else b.perpSell += size;
    }
    o.running += buy ? size : -size;
    b.maxD = Math.max(b.maxD, o.running);
    b.minD = Math.min(b.minD, o.running);
    const k = rowIndex(px, this.step);
    const cell = o.cells.get(k) ?? [0, 0];
    cell[buy ? 0 : 1] += size;
    o.cells.set(k, cell);
    const usd = size * px;
    if (usd > this.bigUsd && b.big.length < 60) {
      const print: BigPrint = { ts: Math.round(tsMs), px, usd: Math.round(usd), side: buy ? 1 : -1, v: venue };
      b.big.push(print);
    }
  }
}

function emptyBar(t: number, price: number): FpBar {
  const p = round8(price);
  return { t, o: p, h: p, l: p, c: p, buy: 0, sell: 0, perpBuy: 0, perpSell: 0, spotBuy: 0, spotSell: 0, maxD: 0, minD: 0, n: 0, rows: [], big: [] };
}

const r6 = (v: number) => Math.round(v * 1e6) / 1e6;

function snapshot(o: OpenMinute, step: number): FpBar {
  const b = o.bar;
  return {
    ...b,
    buy: r6(b.buy),
    sell: r6(b.sell),
    perpBuy: r6(b.perpBuy),
    perpSell: r6(b.perpSell),
    spotBuy: r6(b.spotBuy),
    spotSell: r6(b.spotSell),
    maxD: r6(b.maxD),
    minD: r6(b.minD),
    rows: [...o.cells.entries()].sort((a, z) => a[0] - z[0]).map(([k, [buy, sell]]) => [rowPrice(k, step), r6(buy), r6(sell)]),
    big: [...b.big],
  };
}

/** The preview's venue list: all live but Binance futures. */
export function demoVenues(names: readonly string[], perp: (i: number) => boolean) {
  return names.map((name, i) => ({
    name,
    perp: perp(i),
    connected: i !== 3,
    error: i === 3 ? 'demo: blocked region' : '',
    trades: 1000 + i,
    lastTs: i === 3 ? 0 : Date.now(),
  }));
}
