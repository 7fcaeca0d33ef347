// A stream of events at the back end's live rates, played into the page as the shell hands them over:
// every coin's composite price and CVD, and the book of each coin a view reads, every 200 ms; candles
// with their bias every 250 ms, volume every second, open interest every 5 s.
import type { Page } from 'playwright-core';

export const LIVE_COINS = ['BTC', 'ETH', 'SOL', 'ADA', 'DOGE', 'PEPE', 'BNB', 'XRP', 'TRX', 'HYPE', 'ZEC'];

/**
 * Starts the live-rate stream in the page. The batches are written as JSON text beforehand and each
 * is parsed as it is handed over, as the shell's are, so the figures hold the parse and no generator.
 */
export function startStream(page: Page, coins: string[] = LIVE_COINS) {
  return page.evaluate((coins) => {
    const w = window as unknown as { __vorlanEvents: (b: unknown) => void; __streamed: Record<string, number> };
    const intervals = ['1m', '5m', '15m', '30m', '1h', '4h', '1d', '1w', '1M'];
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const walk = Object.fromEntries(coins.map((c, i) => [c, 100 * (i + 1)]));
    const cvd = Object.fromEntries(coins.map((c) => [c, 0]));
    const side = (mid: number, dir: number, market: string) =>
      Array.from({ length: 60 }, (_, k) => ({
        price: Math.round(mid * (1 + (dir * (k + 1)) / 2000) * 100) / 100,
        qty: Math.round(random() * 5000) / 100,
        exchange: ['okx', 'kucoin', 'coinbase', 'kraken', 'binance'][k % 5],
        market,
        wall: k % 17 === 0,
      }));
    const merged = (mid: number, market: string) => {
      const bids = side(mid, -1, market);
      const asks = side(mid, 1, market);
      return {
        bids,
        asks,
        bestBid: bids[0].price,
        bestAsk: asks[0].price,
        midPrice: mid,
        spread: asks[0].price - bids[0].price,
        spreadPct: 0.1,
        buyPressurePct: 50 + (random() - 0.5) * 20,
        sellPressurePct: 50,
        nearMidBandPct: 0.5,
        nearBuyPressurePct: 50,
        nearSellPressurePct: 50,
        perExchange: [{ exchange: 'okx', market, bestBid: bids[0].price, bestAsk: asks[0].price }],
        sources: ['okx', 'kucoin', 'coinbase', 'kraken', 'binance'],
      };
    };
    // Twenty different ticks, handed over in turn. A coin's book goes out, as the shell sends it,
    // only while some view reads it.
    const fast: string[] = [];
    const books: Array<Record<string, string>> = [];
    const slow: string[] = [];
    for (let t = 0; t < 20; t++) {
      const batch: unknown[] = [];
      const tick: Record<string, string> = {};
      for (const symbol of coins) {
        if (random() < 0.5) walk[symbol] = Math.round(walk[symbol] * (1 + (random() - 0.5) / 200) * 100) / 100;
        const price = walk[symbol];
        batch.push(['price-composite', { symbol, price, byExchange: { okx: price, kucoin: price }, sourceCount: 2, change24hPct: (t % 7) - 3, quote: 'USDT' }]);
        tick[symbol] = JSON.stringify(['orderbook-aggregate', { symbol, ...merged(price, 'mixed'), spot: merged(price, 'spot'), perp: merged(price, 'perp'), excluded: [], quote: 'USDT', usdtPerUsd: 1 }]);
        cvd[symbol] += (random() - 0.5) * 10;
        batch.push(['cvd', { symbol, exchange: 'okx', cvd: cvd[symbol] }]);
      }
      books.push(tick);
      fast.push(JSON.stringify(batch));
      const candles: unknown[] = [];
      for (let k = 0; k < 25; k++) {
        const symbol = coins[(t * 25 + k) % coins.length];
        const interval = intervals[(t + k) % intervals.length];
        const close = 100 * (1 + (random() - 0.5) * 0.02);
        candles.push(['candle', { symbol, interval, candle: { time: 1_772_409_600, open: 100, high: Math.max(100, close), low: Math.min(100, close), close } }]);
        const biasPct = close - 100;
        candles.push(['timeframe-bias', { symbol, interval, biasPct, direction: biasPct > 0.05 ? 'bull' : biasPct < -0.05 ? 'bear' : 'neutral' }]);
      }
      slow.push(JSON.stringify(candles));
    }
    const volume = JSON.stringify(coins.map((symbol) => ['volume', { symbol, recentVolume: 12, baselineVolume: 10, spike: false, warming: false }]));
    const oi = JSON.stringify(
      coins.map((symbol, i) => ['open-interest', { symbol, openInterestUsd: 1e9 * (i + 1), fundingRatePct: 0.01, longShortRatio: 1.1, updatedAt: Date.now() }]),
    );
    w.__streamed = { events: 0, books: 0 };
    const send = (text: string) => {
      const batch = JSON.parse(text) as unknown[];
      w.__streamed.events += batch.length;
      w.__vorlanEvents(batch);
    };
    const read = () => (w as unknown as { __fakeShell?: { reading: Record<string, string[]> } }).__fakeShell?.reading['orderbook-aggregate'] ?? [];
    let n = 0;
    setInterval(() => {
      const tick = books[n % books.length];
      const booksRead = read().filter((symbol) => tick[symbol]);
      w.__streamed.books += booksRead.length;
      send(booksRead.length === 0 ? fast[n % fast.length] : `[${[fast[n % fast.length].slice(1, -1), ...booksRead.map((symbol) => tick[symbol])].join(',')}]`);
      n++;
    }, 200);
    let m = 0;
    setInterval(() => send(slow[m++ % slow.length]), 250);
    setInterval(() => send(volume), 1000);
    setInterval(() => send(oi), 5000);
    return walk;
  }, coins);
}
