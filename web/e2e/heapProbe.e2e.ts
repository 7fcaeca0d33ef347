// Exploration only (VORLAN_HEAP_PROBE=seconds per view): the page's heap after GC and its DOM counts
// per view under a live-rate feed (VORLAN_HEAP_FEED=live: the browser tests' stream at the back end's
// rates, candles and their bias among them, instead of this file's books and prices).
import { afterAll, afterEach, beforeAll, describe, it } from 'vitest';
import { writeFileSync } from 'node:fs';
import { browserSuite, sidebarItem } from './harness';
import { startStream } from './liveStream';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });
const SECONDS = Number(process.env.VORLAN_HEAP_PROBE ?? 0);
const VIEWS = (process.env.VORLAN_HEAP_VIEWS ?? 'dashboard,chart,orderflow,orderbook,boards,glossary').split(',');

function startFeed(rate: number) {
  const coins = ['BTC', 'ETH', 'SOL', 'ADA', 'DOGE', 'PEPE', 'BNB', 'XRP', 'TRX', 'HYPE', 'ZEC'];
  const base: Record<string, number> = { BTC: 90000, ETH: 3000, SOL: 150, ADA: 0.5, DOGE: 0.2, PEPE: 0.00001, BNB: 600, XRP: 2, TRX: 0.3, HYPE: 30, ZEC: 50 };
  const venues = ['binance', 'bybit', 'coinbase', 'kraken'];
  const px: Record<string, number> = { ...base };
  const book = (sym: string) => {
    const mid = px[sym];
    const step = mid * 0.0001;
    type Level = { price: number; qty: number; exchange: string; market: string; wall: boolean };
    const bids: Level[] = [];
    const asks: Level[] = [];
    for (const v of venues)
      for (let i = 0; i < 50; i++) {
        bids.push({ price: mid - step * (i + 1) * (1 + Math.random() * 0.1), qty: Math.random() * 5, exchange: v, market: 'spot', wall: Math.random() < 0.02 });
        asks.push({ price: mid + step * (i + 1) * (1 + Math.random() * 0.1), qty: Math.random() * 5, exchange: v, market: 'spot', wall: Math.random() < 0.02 });
      }
    bids.sort((a, b) => b.price - a.price);
    asks.sort((a, b) => a.price - b.price);
    return {
      symbol: sym, bids, asks, bestBid: bids[0].price, bestAsk: asks[0].price, midPrice: mid, spread: asks[0].price - bids[0].price,
      spreadPct: 0.01, buyPressurePct: 50 + Math.random() * 10, sellPressurePct: 45, nearMidBandPct: 0.5, nearBuyPressurePct: 55,
      nearSellPressurePct: 45, perExchange: venues.map((v) => ({ exchange: v, market: 'spot', bestBid: bids[0].price, bestAsk: asks[0].price })),
      sources: venues, spot: null, perp: null, excluded: [], quote: 'USDT', usdtPerUsd: 1.0002,
    };
  };
  let tick = 0;
  const w = window as unknown as { __vorlanEvents: (b: unknown) => void; __feedCount: number };
  w.__feedCount = 0;
  setInterval(() => {
    const batch: Array<[string, unknown]> = [];
    for (let k = 0; k < Math.round(4.4 * rate); k++) {
      const sym = coins[(tick * 7 + k) % coins.length];
      px[sym] *= 1 + (Math.random() - 0.5) * 0.001;
      batch.push(['orderbook-aggregate', book(sym)]);
    }
    for (let k = 0; k < Math.round(4 * rate); k++) {
      const sym = coins[(tick * 3 + k) % coins.length];
      batch.push(['price-composite', { symbol: sym, price: px[sym], byExchange: Object.fromEntries(venues.map((v) => [v, px[sym]])), sourceCount: 4, change24hPct: 1.2, quote: 'USDT' }]);
    }
    if (tick % 15 === 0) for (const v of venues) batch.push(['exchange-status', { exchange: v, connected: true, reason: null }]);
    tick++;
    w.__feedCount += batch.length;
    w.__vorlanEvents(batch);
  }, 100);
}

describe.skipIf(!SECONDS)('heap probe', () => {
  it('samples the heap per view', async () => {
    const now = Math.floor(Date.now() / 3600_000) * 3600;
    const candles = Array.from({ length: 1000 }, (_, i) => {
      const o = 90_000 + 2000 * Math.sin(i / 40) + (i % 7) * 30;
      return { time: now - (999 - i) * 3600, open: o, high: o + 150, low: o - 140, close: o + ((i % 5) - 2) * 40, volume: 100 + (i % 13) * 9 };
    });
    const { page } = await open({ shell: { get_candle_history: [], add_alert: [], fetch_candles: candles } });
    await page.getByTestId('boot-banner').getByText(/feeds running/).waitFor({ timeout: 30_000 });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.enable');
    const rows: string[] = ['t,view,heapMiB,nodes,listeners,documents,events'];
    const t0 = Date.now();
    if (process.env.VORLAN_HEAP_FEED === 'live') {
      await startStream(page);
      await page.evaluate(() => {
        const w = window as unknown as { __feedCount: number; __streamed: { events: number } };
        Object.defineProperty(w, '__feedCount', { get: () => w.__streamed.events });
      });
    } else await page.evaluate(startFeed, Number(process.env.VORLAN_HEAP_RATE ?? 1));
    // Calls that build a formatter each time they are given options.
    await page.evaluate(() => {
      const w = window as unknown as { __fmt: Record<string, number> };
      w.__fmt = {};
      const wrap = (proto: object, name: string, label: string) => {
        const target = proto as Record<string, (...a: unknown[]) => unknown>;
        const orig = target[name];
        target[name] = function (this: unknown, ...a: unknown[]) {
          if (a.length > 0) w.__fmt[label] = (w.__fmt[label] ?? 0) + 1;
          return orig.apply(this, a);
        };
      };
      wrap(Number.prototype, 'toLocaleString', 'num');
      wrap(Date.prototype, 'toLocaleString', 'date');
      wrap(Date.prototype, 'toLocaleDateString', 'dateD');
      wrap(Date.prototype, 'toLocaleTimeString', 'dateT');
    });
    const sample = async (v: string) => {
      await cdp.send('HeapProfiler.collectGarbage');
      const heap = (await cdp.send('Runtime.getHeapUsage')) as { usedSize: number };
      const dom = (await cdp.send('Memory.getDOMCounters')) as { nodes: number; jsEventListeners: number; documents: number };
      const events = await page.evaluate(() => (window as unknown as { __feedCount: number }).__feedCount);
      const fmt = await page.evaluate(() => JSON.stringify((window as unknown as { __fmt: unknown }).__fmt).replace(/,/g, ' '));
      const row = `${((Date.now() - t0) / 1000).toFixed(0)},${v},${(heap.usedSize / 2 ** 20).toFixed(2)},${dom.nodes},${dom.jsEventListeners},${dom.documents},${events},${fmt}`;
      rows.push(row);
      console.log(row);
    };
    const snapshot = async (v: string) => {
      if (!process.env.VORLAN_HEAP_SNAP) return;
      const chunks: string[] = [];
      const onChunk = (e: { chunk: string }) => chunks.push(e.chunk);
      cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
      await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
      cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
      writeFileSync(`${process.env.VORLAN_HEAP_SNAP}-${v}-${Date.now()}.heapsnapshot`, chunks.join(''));
    };
    for (const v of VIEWS) {
      await sidebarItem(page, v).click();
      for (let s = 0; s < SECONDS; s += 10) {
        await sample(v);
        if (s === 10) await snapshot(v);
        await page.waitForTimeout(10_000);
      }
      await sample(v);
      await snapshot(v);
    }
    writeFileSync(process.env.VORLAN_HEAP_OUT ?? '/tmp/heap-probe.csv', rows.join('\n') + '\n');
  }, 3_600_000);
});
