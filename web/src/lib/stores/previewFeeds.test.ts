import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { seededRandom } from '../resource';
import { SAMPLE_PERP_VENUES, SAMPLE_SPOT_VENUES, previewBots, previewLiquidations, previewNetwork, sampleAggregate, sampleSignal } from './previewFeeds';
import { liquidations, localBots, networkPing } from './market';

afterEach(() => vi.useRealTimers());

/** A random source that plays `values` in turn (then repeats the last). */
const script = (...values: number[]) => {
  let i = 0;
  return () => values[Math.min(i++, values.length - 1)];
};

// Draw order of sampleSignal: kind, symbol, source, interval.
const KIND = { long: 0.05, orderblock: 0.5, legislation: 0.99 };

describe('sample signals', () => {
  it.each([
    ['legislation', KIND.legislation, { message: 'Sample Bill Act: Passed Committee' }, false, false],
    ['long', KIND.long, { symbol: 'BTC', message: 'Velkar OCC v6 flagged a long bias on BTC' }, true, false],
    ['orderblock', KIND.orderblock, { symbol: 'BTC', interval: '1m', message: 'Bullish order block on 1m at 64,120–64,380' }, true, true],
  ])('a %s signal carries a symbol and interval only where its kind has them', (kind, r, fields, hasSymbol, hasInterval) => {
    const signal = sampleSignal(script(r, 0, 0, 0), 1234);
    expect(signal).toMatchObject({ kind, ts: 1234, ...fields });
    expect(signal.id).toMatch(/^mock-\d+$/);
    expect('symbol' in signal).toBe(hasSymbol);
    expect('interval' in signal).toBe(hasInterval);
  });
});

describe('sample order book', () => {
  it.each([
    ['BTC', 64200, 2 * 5],
    ['DOGE', 0.11, 5_000_000 * 5],
  ])('%s: ten levels a side, sorted from the mid, quantities up to the coin-size limit', (symbol, mid, maxQty) => {
    const book = sampleAggregate(symbol, mid, seededRandom(9));
    for (const b of [book, book.spot!, book.perp!]) {
      expect(b.bids).toHaveLength(10);
      expect(b.asks).toHaveLength(10);
      expect(b.bids.every((l, i) => i === 0 || l.price! < b.bids[i - 1].price!)).toBe(true);
      expect(b.asks.every((l, i) => i === 0 || l.price! > b.asks[i - 1].price!)).toBe(true);
      expect([...b.bids, ...b.asks].every((l) => l.qty! >= 0 && l.qty! <= maxQty)).toBe(true);
      expect(b.bestBid).toBeCloseTo(mid * (1 - 0.0004));
      expect(b.bestAsk).toBeCloseTo(mid * (1 + 0.0004));
      expect(b.buyPressurePct! + b.sellPressurePct!).toBeCloseTo(100);
      expect([...b.bids, ...b.asks].every((l) => l.wall === l.price! * l.qty! >= 500_000)).toBe(true);
    }
  });

  it('shows walls for a coin under 1, whose quantities reach millions, where BTC at the same draws has none', () => {
    const walls = (symbol: string, mid: number) => sampleAggregate(symbol, mid, script(0.99)).bids.filter((l) => l.wall).length;
    expect(walls('DOGE', 0.11)).toBe(10);
    expect(walls('BTC', 64200)).toBe(0);
  });

  it('tags the mixed book "perp" only for a venue that is only in the perpetual list', () => {
    const book = sampleAggregate('BTC', 64200, seededRandom(3));
    expect(book.sources).toStrictEqual([...SAMPLE_SPOT_VENUES, 'hyperliquid']);
    expect(new Set(book.perExchange.filter((v) => v.market === 'perp').map((v) => v.exchange))).toStrictEqual(new Set(['hyperliquid']));
    expect(book.perp!.sources).toStrictEqual([...SAMPLE_PERP_VENUES]);
    expect(book.perp!.bids.every((l) => l.market === 'perp')).toBe(true);
    expect(book.spot!.bids.every((l) => l.market === 'spot')).toBe(true);
  });
});

describe('generators', () => {
  it('publishes the network latency at once and then every 4 s, clamped to 12 … 260 ms', () => {
    vi.useFakeTimers();
    const stop = previewNetwork({ random: () => 0, now: () => 7 });
    expect(get(networkPing)).toStrictEqual({ latencyMs: 25, ok: true, updatedAt: 7 });
    vi.advanceTimersByTime(4000);
    expect(get(networkPing)?.latencyMs).toBe(12);
    stop();
  });

  it('repeats liquidations after a fresh random delay each time, with unique ids', () => {
    vi.useFakeTimers();
    let t = 0;
    const random = seededRandom(5);
    const stop = previewLiquidations({ random, now: () => ++t });
    vi.advanceTimersByTime(60_000);
    stop();
    const list = get(liquidations);
    expect(list.length).toBeGreaterThanOrEqual(10);
    expect(new Set(list.map((l) => l.id)).size).toBe(list.length);
    vi.advanceTimersByTime(60_000);
    expect(get(liquidations)).toHaveLength(list.length);
  });
});

describe('sample bots', () => {
  it('a started bot runs and prints, and its timers stop with it', () => {
    vi.useFakeTimers();
    const idle = { id: 'arb-scanner', name: 'Arb', description: '', resourceDir: 'arb_scanner', entryFile: 'arb_scanner.py', envFields: [] };
    localBots.set([{ ...idle, status: 'idle', logs: [], startedAt: null, lastLogAt: null }]);
    const stop = previewBots({ random: () => 0, now: () => 5000 });
    expect(vi.getTimerCount()).toBe(0);
    localBots.update((bots) => bots.map((b) => ({ ...b, status: 'installing' })));
    vi.advanceTimersByTime(3000);
    expect(get(localBots)[0]).toMatchObject({ status: 'running', logs: ['polling prices…'] });
    localBots.update((bots) => bots.map((b) => ({ ...b, status: 'stopped' })));
    expect(vi.getTimerCount()).toBe(0);
    stop();
  });
});
