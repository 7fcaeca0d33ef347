// Main-thread cost of the views the books, candles and footprint bars feed, each held open in the
// shell while the events come at about the live rates: the merged book of every coin a view reads
// five times a second, the shown coin's candle and footprint bar as often. Once with books that move a few
// levels at a time, once with books that repeat their content (nothing on screen changes).
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { COST_SECONDS, browserSuite, view } from './harness';
import { costWhileOpen, countDrawsAndChanges, type ViewCost } from './viewCost';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const WINDOW_MS = COST_SECONDS * 1000;
const COINS: Record<string, number> = {
  BTC: 90_000, ETH: 3_000, SOL: 140, ADA: 0.7, DOGE: 0.2, PEPE: 0.00001, BNB: 600, XRP: 2.2, TRX: 0.25, HYPE: 30, ZEC: 50,
};
const BAR_S = 900;

function candles(count: number) {
  const last = Math.floor(Date.now() / 1000 / BAR_S) * BAR_S;
  return Array.from({ length: count }, (_, i) => {
    const open = 90_000 + 400 * Math.sin(i / 9);
    const close = open + 120 * Math.cos(i / 4);
    return { time: last - (count - 1 - i) * BAR_S, open, high: Math.max(open, close) + 60, low: Math.min(open, close) - 60, close, volume: 10 + (i % 17) };
  });
}

/** Footprint minute bars ending at the current minute, 40 rows of 10 around 90,000. */
function footprintBars(count: number) {
  const now = Math.floor(Date.now() / 60_000) * 60;
  return Array.from({ length: count }, (_, i) => {
    const lo = 89_800 + (i % 7) * 10;
    const rows = Array.from({ length: 40 }, (_, k) => [lo + k * 10, 1 + ((k * 7 + i) % 13), 1 + ((k * 5 + i) % 11)]);
    const buy = rows.reduce((a, c) => a + c[1], 0);
    const sell = rows.reduce((a, c) => a + c[2], 0);
    return {
      t: now - (count - 1 - i) * 60, o: lo + 170, h: lo + 390, l: lo, c: lo + (i % 2 ? 240 : 160), buy, sell,
      perpBuy: buy * 0.7, perpSell: sell * 0.7, spotBuy: buy * 0.3, spotSell: sell * 0.3,
      maxD: Math.max(0, buy - sell), minD: Math.min(0, buy - sell), n: 400, rows, big: [],
    };
  });
}

/** In the page: sends every 200 ms each coin's book, and the shown coin's candle and footprint bar. */
function startLiveFeed({ coins, frozen, barS, lastBar }: { coins: Record<string, number>; frozen: boolean; barS: number; lastBar: unknown }) {
  const send = (window as unknown as { __vorlanEvents: (b: unknown) => void }).__vorlanEvents;
  let seed = 7;
  const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const venues = ['okx', 'coinbase', 'kraken', 'bitstamp', 'kucoin', 'hyperliquid'];
  type Level = { price: number; qty: number; exchange: string; market: string; wall: boolean };
  const side = (mid: number, sign: number, n: number): Level[] =>
    Array.from({ length: n }, (_, i) => {
      const exchange = venues[i % venues.length];
      return { price: mid + sign * (i + 1) * mid * 0.0001, qty: random() * 5, exchange, market: exchange === 'okx' || exchange === 'hyperliquid' ? 'perp' : 'spot', wall: false };
    });
  const merged = (bids: Level[], asks: Level[]) => {
    const usd = (l: Level[]) => l.reduce((s, x) => s + x.price * x.qty, 0);
    const b = usd(bids);
    const a = usd(asks);
    const mid = (bids[0].price + asks[0].price) / 2;
    return {
      bids, asks, bestBid: bids[0].price, bestAsk: asks[0].price, midPrice: mid, spread: asks[0].price - bids[0].price,
      spreadPct: ((asks[0].price - bids[0].price) / mid) * 100, buyPressurePct: (b / (a + b)) * 100, sellPressurePct: (a / (a + b)) * 100,
      nearMidBandPct: 0.5, nearBuyPressurePct: 50, nearSellPressurePct: 50,
      perExchange: venues.map((exchange) => ({ exchange, market: 'spot', bestBid: bids.find((l) => l.exchange === exchange)?.price ?? null, bestAsk: asks.find((l) => l.exchange === exchange)?.price ?? null })),
      sources: venues,
    };
  };
  const books = Object.fromEntries(Object.entries(coins).map(([symbol, mid]) => [symbol, { mid, bids: side(mid, -1, 100), asks: side(mid, 1, 100) }]));
  const payload = (symbol: string) => {
    const b = books[symbol];
    return { symbol, ...merged(b.bids, b.asks), spot: merged(b.bids.slice(0, 50), b.asks.slice(0, 50)), perp: merged(b.bids.slice(50), b.asks.slice(50)), excluded: [], quote: 'USDT', usdtPerUsd: 1 };
  };
  // A push changes a few sizes near the top of each side, as a live book does between two pushes.
  const move = (symbol: string) => {
    const b = books[symbol];
    for (const levels of [b.bids, b.asks]) for (let k = 0; k < 3; k++) levels[Math.floor(random() * 12)].qty = random() * 5;
  };
  const bar = lastBar as { buy: number; c: number; rows: number[][] };
  let n = 0;
  setInterval(() => {
    n++;
    const batch: unknown[] = [];
    // The shell sends the books of the coins the views read, and only those.
    const read = (window as unknown as { __fakeShell: { reading: Record<string, string[]> } }).__fakeShell.reading['orderbook-aggregate'] ?? [];
    for (const symbol of Object.keys(coins)) {
      if (!frozen) move(symbol);
      // A repeated book is a new object with the same content, as the shell delivers it.
      if (read.includes(symbol)) batch.push(['orderbook-aggregate', payload(symbol)]);
    }
    const t = Math.floor(Date.now() / 1000 / barS) * barS;
    const close = frozen ? 90_000 : 90_000 + 40 * Math.sin(n / 5);
    batch.push(['candle', { symbol: 'BTC', interval: '15m', candle: { time: t, open: 90_000, high: 90_100, low: 89_900, close } }]);
    batch.push(['orderflow-live', { symbol: 'BTC', bars: [frozen ? bar : { ...bar, buy: bar.buy + n, c: bar.c + (n % 3) * 10 }] }]);
    send(batch);
  }, 200);
}

async function measure(page: Page): Promise<Record<string, ViewCost>> {
  const out: Record<string, ViewCost> = {};
  out.glossary = await costWhileOpen(page, 'glossary', WINDOW_MS, { counters: true });
  out.boards = await costWhileOpen(page, 'boards', WINDOW_MS, { counters: true, ready: () => view(page, 'boards').locator('.lvl').first().waitFor() });
  out.orderbook = await costWhileOpen(page, 'orderbook', WINDOW_MS, {
    counters: true,
    ready: () => view(page, 'orderbook').getByTestId('bid-band').first().waitFor(),
  });
  out.chart = await costWhileOpen(page, 'chart', WINDOW_MS, {
    counters: true,
    ready: async () => {
      await view(page, 'chart').getByRole('button', { name: 'Spot', exact: true }).click();
      await view(page, 'chart').getByTestId('chart-layer').waitFor();
    },
  });
  out.orderflow = await costWhileOpen(page, 'orderflow', WINDOW_MS, { counters: true, ready: () => view(page, 'orderflow').getByTestId('of-side').waitFor() });
  return out;
}

describe('live views cost', () => {
  for (const frozen of [false, true]) {
    it(`prints the boards', order book's, chart's and order flow's cost over ${COST_SECONDS} s of ${frozen ? 'repeated' : 'moving'} books`, async () => {
      const history = footprintBars(120);
      const { page, context, pageErrors } = await open({
        shell: {
          get_candle_history: [],
          fetch_candles: candles(300),
          orderflow_history: history,
          orderflow_status: { symbols: ['BTC', 'ETH', 'SOL'], ticks: [1, 0.1, 0.01], venues: [] },
        },
      });
      await context.addInitScript(countDrawsAndChanges);
      await page.reload();
      await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
      await page.evaluate(startLiveFeed, { coins: COINS, frozen, barS: BAR_S, lastBar: history.at(-1) });
      const cost = await measure(page);
      // Milliseconds of main-thread time in each window, and the view's DOM changes and canvas clears.
      console.log(JSON.stringify({ books: frozen ? 'repeated' : 'moving', windowMs: WINDOW_MS, ...cost }));
      expect(pageErrors).toStrictEqual([]);
    }, 180_000);
  }
});
