import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get, type Readable } from 'svelte/store';
import type { LiquidationPayload, OrderbookAggregatePayload, PriceCompositePayload } from '../backendApi';
import { flush, installFakePage } from '../../../tests/fakeShell';

// Frames by hand: each requestAnimationFrame callback waits until `frame()` runs it.
let callbacks: FrameRequestCallback[] = [];
const frame = () => {
  const due = callbacks;
  callbacks = [];
  for (const cb of due) cb(performance.now());
};

async function fresh() {
  vi.resetModules();
  return { sink: await import('./sinks'), s: await import('./market') };
}

/** How often `store` told its subscriber of a new value after the first call. */
function notifications<T>(store: Readable<T>) {
  const seen: T[] = [];
  store.subscribe((v) => seen.push(v));
  return { count: () => seen.length - 1, last: () => seen.at(-1) };
}

const composite = (symbol: string, price: number, change24hPct?: number): PriceCompositePayload => ({
  symbol,
  price,
  byExchange: { okx: price },
  sourceCount: 1,
  change24hPct,
  quote: 'USDT',
});
const book = (symbol: string, bestBid: number) => ({ symbol, bestBid }) as unknown as OrderbookAggregatePayload;

describe('event sinks within a frame', () => {
  beforeEach(() => {
    callbacks = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => callbacks.push(cb));
    vi.stubGlobal('cancelAnimationFrame', () => {});
  });

  it("lands a frame's composites as one update of each price store, and touches only the tiles whose figures moved", async () => {
    const { sink, s } = await fresh();
    sink.applyPrice(composite('BTC', 70_000, 1));
    sink.applyPrice(composite('SOL', 150, 2));
    frame();
    const sources = notifications(s.priceSources);
    const btc = notifications(s.tileFigures.BTC);
    const sol = notifications(s.tileFigures.SOL);
    const eth = notifications(s.tileFigures.ETH);
    for (const price of [70_100, 70_200, 70_150, 70_150]) sink.applyPrice(composite('BTC', price));
    sink.applyPrice(composite('ETH', 3_000, -1));
    // A repeat of SOL's last composite changes nothing.
    sink.applyPrice(composite('SOL', 150, 2));
    expect(sources.count()).toBe(0);
    frame();
    expect(sources.count()).toBe(1);
    expect({ btc: btc.count(), eth: eth.count(), sol: sol.count() }).toStrictEqual({ btc: 1, eth: 1, sol: 0 });
    expect(btc.last()).toStrictEqual({ direction: 'down', change24h: 1, sourceCount: 1, live: true });
    expect(s.prices.BTC.target).toBe(70_150);
    expect(get(s.direction).BTC).toBe('down');

    // The same direction and change again: the price store moves, the tile's figures do not.
    sink.applyPrice(composite('BTC', 70_100, 1));
    frame();
    expect(btc.count()).toBe(1);
    expect(s.prices.BTC.target).toBe(70_100);
  });

  it('keeps the books nobody reads without a frame, and publishes each coin once a frame while read', async () => {
    const { sink, s } = await fresh();
    sink.applyOrderbook(book('BTC', 1));
    sink.applyOrderbook(book('BTC', 2));
    expect(callbacks).toHaveLength(0);
    // A reader that comes later still gets the latest.
    expect(get(s.orderbooks)).toStrictEqual({ BTC: book('BTC', 2) });

    const books = notifications(s.orderbooks);
    for (const bid of [3, 4, 5]) sink.applyOrderbook(book('BTC', bid));
    sink.applyOrderbook(book('ETH', 9));
    frame();
    expect(books.count()).toBe(1);
    expect(books.last()).toStrictEqual({ BTC: book('BTC', 5), ETH: book('ETH', 9) });
  });

  it('in the shell keeps only the books of coins a view reads, and drops a coin read no more', async () => {
    const page = installFakePage({ shell: true });
    const { sink, s } = await fresh();
    const api = await import('../backendApi');
    expect(api.inDesktopShell).toBe(true);
    const books = notifications(s.orderbooks);
    const order = sink.readBooks(['BTC']);
    const boards = sink.readBooks(['BTC', 'ETH']);
    await flush();
    expect(page.posted.map((m) => JSON.parse(m))).toContainEqual({ reading: { 'orderbook-aggregate': ['BTC', 'ETH'] } });

    sink.applyOrderbook(book('BTC', 1));
    sink.applyOrderbook(book('ETH', 2));
    // One on its way after its last reader closed.
    sink.applyOrderbook(book('SOL', 3));
    frame();
    expect(books.last()).toStrictEqual({ BTC: book('BTC', 1), ETH: book('ETH', 2) });

    // The boards close; Order book still reads BTC. ETH's book goes, not to be shown stale later.
    boards();
    await flush();
    expect(books.last()).toStrictEqual({ BTC: book('BTC', 1) });
    expect([...s.keptBooks.latest.keys()]).toStrictEqual(['BTC']);
    order();
    await flush();
    expect(books.last()).toStrictEqual({});
    expect(page.posted.map((m) => JSON.parse(m)).at(-1)).toStrictEqual({ reading: { 'orderbook-aggregate': [] } });
  });

  it("takes a frame's liquidations in order as one update, a repeated id once", async () => {
    const { sink, s } = await fresh();
    const liquidations = notifications(s.liquidations);
    const liq = (id: string) => ({ id, symbol: 'BTC', side: 'long', price: 1, size: 1, exchange: 'okx', ts: 1 }) as LiquidationPayload;
    for (const id of ['a', 'b', 'a', 'c']) sink.applyLiquidation(liq(id));
    frame();
    expect(liquidations.count()).toBe(1);
    expect(get(s.liquidations).map((l) => l.id)).toStrictEqual(['c', 'b', 'a']);
  });
});
