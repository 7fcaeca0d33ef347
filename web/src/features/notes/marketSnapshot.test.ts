import { describe, expect, it } from 'vitest';
import { writable } from 'svelte/store';
import type { Ohlcv } from '../../lib/analysis/indicators';
import { computeMarketState, markets } from '../../lib/marketCalendar';
import {
  captureForDraft,
  captureMarketSnapshot,
  captureOrError,
  describeFrame,
  readFrame,
  snapshotStale,
  type MarketSnapshot,
  type SnapshotSources,
} from './marketSnapshot';

const AT = Date.parse('2026-12-17T15:00:00Z'); // New York and London open, Asia closed
const HOUR = 3600;

/** A steady climb: close i = 100 + i, one bar per `seconds`, ending at the capture. */
function climb(count: number, seconds = HOUR): Ohlcv[] {
  const end = Math.floor(AT / 1000);
  return Array.from({ length: count }, (_, i) => {
    const close = 100 + i;
    return { time: end - (count - i) * seconds, open: close - 0.5, high: close + 1, low: close - 1, close, volume: 10 + (i % 5) };
  });
}

function sources(over: Partial<SnapshotSources> = {}, candles: Record<string, Ohlcv[] | Error> = {}): SnapshotSources {
  return {
    prices: { BTC: writable(70_000) },
    priceSources: writable({ BTC: {} }),
    priceChange24h: writable({ BTC: 1.5 }),
    orderbooks: writable({}),
    cvd: writable({}),
    openInterest: writable({}),
    fearGreed: writable(null),
    chartInsight: writable(null),
    depthState: writable({ symbol: null, summary: null }),
    markets,
    computeMarketState,
    inShell: () => true,
    now: () => AT,
    fetchCandles: async (_symbol, interval) => {
      const c = candles[interval];
      if (c instanceof Error) throw c;
      return c ?? null;
    },
    ...over,
  };
}

describe('timeframe read', () => {
  it('reads nothing from fewer than 30 candles', () => {
    expect(readFrame(climb(29), '1h')).toBeNull();
  });

  it('reads EMAs and the 20-bar range of a climb, which has no swings and so no trend', () => {
    const f = readFrame(climb(250), '1h')!;
    expect([f.trend, f.lastBreak]).toStrictEqual(['range', null]);
    expect(f.vsEma50! > 0 && f.vsEma200! > f.vsEma50!).toBe(true);
    expect(f.range20).toStrictEqual({ high: 350, low: 329, posPct: (20 / 21) * 100 });
    expect(readFrame(climb(199), '1h')!.vsEma200).toBeNull();
    expect(describeFrame({ ...f, trend: 'up', rsi: 71.6, vsEma50: 2.04, relVolume: 1.26, lastBreak: 'BOS up, 4 bars ago' })).toBe(
      '1h: uptrend · RSI 72 · above EMA50 (+2.0%) · vol 1.3× avg · BOS up, 4 bars ago',
    );
    expect(describeFrame({ ...f, trend: 'range', rsi: null, vsEma50: -0.55, relVolume: null, lastBreak: null })).toBe(
      '1h: no clear trend · below EMA50 (-0.6%)',
    );
    expect(describeFrame(null)).toBe('');
  });
});

describe('market snapshot', () => {
  it.each([
    [170, false],
    [171, true],
  ])('with %i one-hour candles has changes, day range, profile and week VWAP: %s', async (n, full) => {
    const s = await captureMarketSnapshot('BTC', sources({}, { '1h': climb(n) }));
    const last = 100 + n - 1;
    expect(s.candleClose).toBe(full ? last : undefined);
    expect(s.changes).toStrictEqual(
      full ? { '1h': (1 / (last - 1)) * 100, '4h': (4 / (last - 4)) * 100, '24h': (24 / (last - 24)) * 100, '7d': (168 / (last - 168)) * 100 } : undefined,
    );
    expect(s.day).toStrictEqual(full ? { high: last + 1, low: last - 24 } : undefined);
    expect(s.profile3d !== undefined && s.weekVwap !== undefined).toBe(full);
  });

  it('keeps the live price, reads the frames in their order and drops a failed one with its error', async () => {
    const s = await captureMarketSnapshot(
      'BTC',
      sources({}, { '15m': climb(200, 900), '1h': climb(300), '4h': new Error('venue down'), '1d': climb(220, 86_400) }),
    );
    expect([s.price, s.change24h, s.quote, s.at]).toStrictEqual([70_000, 1.5, 'USDT', AT]);
    expect(Object.keys(s.frames!)).toStrictEqual(['15m', '1h', '1d']);
    expect(s.errors).toStrictEqual(['4h candles: venue down']);
    expect(s.sessions).toStrictEqual(['NYSE', 'LSE', 'XETRA']);
  });

  it('falls back to the last hourly close, then the last 15-minute close, for a coin without a live price', async () => {
    expect((await captureMarketSnapshot('SUI', sources({}, { '1h': climb(40), '15m': climb(40, 900) }))).price).toBe(139);
    expect((await captureMarketSnapshot('SUI', sources({}, { '15m': climb(35, 900) }))).price).toBe(134);
    expect((await captureMarketSnapshot('SUI', sources())).price).toBeNull();
  });

  it('outside the shell uses the preview generator with the bar length in seconds', async () => {
    const asked: Array<[string, number, number]> = [];
    const s = await captureMarketSnapshot(
      'BTC',
      sources({ inShell: () => false, mock: (sym, sec, n) => (asked.push([sym, sec, n]), climb(n, sec)) }),
    );
    expect(asked).toStrictEqual([['BTC', 900, 200], ['BTC', 3600, 300], ['BTC', 14_400, 300], ['BTC', 86_400, 220]]);
    expect(Object.keys(s.frames!)).toHaveLength(4);
  });

  it('reads book, depth, CVD, derivatives and fear & greed from the stores', async () => {
    const s = await captureMarketSnapshot(
      'BTC',
      sources({
        orderbooks: writable({ BTC: { bestBid: 1, bestAsk: 2, spreadPct: 0.01, nearBuyPressurePct: 61, buyPressurePct: null, sources: ['a', 'b'] } as never }),
        depthState: writable({ symbol: 'BTC', summary: { pct: 2, bidPct: 55, lean: 'balanced', topBid: { price: 9, usd: 1e6 } as never, topAsk: null } }),
        cvd: writable({ BTC: { cvd: -12.5 } }),
        openInterest: writable({ BTC: { fundingRatePct: 0.01, openInterestUsd: 2e9 } }),
        fearGreed: writable({ value: 40, classification: 'Fear' }),
      }),
    );
    expect([s.book, s.deepBook, s.cvd24h, s.derivs, s.fearGreed]).toStrictEqual([
      { bestBid: 1, bestAsk: 2, spreadPct: 0.01, nearBidPct: 61, wholeBidPct: null, venues: 2 },
      { within: 2, bidPct: 55, topBid: { price: 9, usd: 1e6 }, topAsk: null },
      -12.5,
      { fundingPct: 0.01, oiUsd: 2e9 },
      { value: 40, label: 'Fear' },
    ]);
  });

  const insight = (age: number, symbol = 'BTC') => ({
    symbol,
    interval: '15m',
    lean: 'bull',
    rows: [{ label: 'Trend', text: 'higher highs' }],
    pois: [
      { price: 105, score: 3, sources: ['book'], side: 'resistance' },
      { price: 101, score: 2, sources: ['poc', 'vwap'], side: 'resistance' },
      { price: 110, score: 5, sources: ['swing'], side: 'resistance' },
      { price: 95, score: 4, sources: ['level'], side: 'support' },
      { price: 99, score: 1, sources: ['va'], side: 'support' },
    ],
    at: AT - age,
  });

  it.each([
    [119_000, 'BTC', true],
    [121_000, 'BTC', false],
    [1_000, 'ETH', false],
  ])('keeps a chart read taken %i ms before for %s: %s', async (age, symbol, kept) => {
    const s = await captureMarketSnapshot('BTC', sources({ chartInsight: writable(insight(age, symbol)) }));
    expect(s.chart).toStrictEqual(
      kept
        ? {
            interval: '15m',
            lean: 'bull',
            read: ['Trend: higher highs'],
            poisAbove: [{ price: 101, score: 2, sources: ['poc', 'vwap'] }, { price: 105, score: 3, sources: ['book'] }],
            poisBelow: [{ price: 99, score: 1, sources: ['va'] }, { price: 95, score: 4, sources: ['level'] }],
          }
        : undefined,
    );
  });

  it('gives the error-only form when the capture fails as a whole', async () => {
    const broken = sources({ computeMarketState: () => { throw new Error('no zone data'); } });
    expect(await captureOrError('BTC', broken)).toStrictEqual({ symbol: 'BTC', at: AT, errors: ['no zone data'] });
  });
});

describe('the composer\'s captures', () => {
  it('drops the late answer for a coin switched away from and keeps the new coin\'s', async () => {
    let coin = 'BTC';
    const answers: Record<string, (s: MarketSnapshot) => void> = {};
    const capture = (symbol: string) => new Promise<MarketSnapshot>((r) => (answers[symbol] = r));
    const first = captureForDraft(() => coin, capture);
    coin = 'ETH';
    const second = captureForDraft(() => coin, capture);
    answers.ETH({ symbol: 'ETH', at: 2 });
    answers.BTC({ symbol: 'BTC', at: 1 });
    expect([await first, await second]).toStrictEqual([null, { symbol: 'ETH', at: 2 }]);
  });

  it.each([
    ['no snapshot', null, 0, true],
    ['an error-only one', { symbol: 'BTC', at: 0, errors: ['x'] }, 0, true],
    ['one 119 s old', { symbol: 'BTC', at: 0 }, AT - 119_000, false],
    ['one 120 s old', { symbol: 'BTC', at: 0 }, AT - 120_000, false],
    ['one 121 s old', { symbol: 'BTC', at: 0 }, AT - 121_000, true],
  ])('captures again on save with %s: %s', (_, snap, capturedAt, again) => {
    expect(snapshotStale(snap as MarketSnapshot | null, capturedAt, AT)).toBe(again);
  });
});
