import { describe, expect, it, vi } from 'vitest';
import { PreviewError } from './data';
import { seededRandom } from './resource';
import {
  DERIVS_UNIVERSE,
  OVERVIEW_ERROR,
  buildFundingRows,
  fundingTo8h,
  loadDerivsOverview,
  loadPositioning,
  parseBitgetFunding,
  parseDydxFunding,
  parseGateFunding,
  parseHyperliquidFunding,
  parseKucoinFunding,
  parseOkxFunding,
  parseOkxSeries,
  previewOverview,
  previewPositioning,
  type Fetcher,
} from './derivatives';

describe('fundingTo8h', () => {
  it.each([
    [0.0001, 8, 0.0001],
    [0.0000125, 1, 0.0001],
    [0.0002, 4, 0.0004],
    [0.0001, 0, 0.0001],
    [0.0001, -2, 0.0001],
    [0.0001, null, 0.0001],
    [0.0001, NaN, 0.0001],
    [null, 8, null],
  ])('rate %s every %s h is %s per 8 h', (rate, hours, want) => {
    const got = fundingTo8h(rate, hours);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 12);
  });
});

// Answers shaped as the venues send them: numbers as text, prefixed contract names.
const okxFunding = {
  code: '0',
  msg: '',
  data: [
    {
      instId: 'BTC-USDT-SWAP',
      instType: 'SWAP',
      fundingRate: '0.0000500000000000',
      fundingTime: '1765958400000',
      nextFundingTime: '1765987200000',
      method: 'current_period',
    },
  ],
};
const okxOi = { code: '0', msg: '', data: [{ instId: 'BTC-USDT-SWAP', instType: 'SWAP', oi: '2923.9', oiCcy: '29.2', oiUsd: '2596143.5', ts: '1765960000000' }] };
const okxError = { code: '51001', msg: "Instrument ID, Instrument ID code, or Spread ID doesn't exist.", data: [] };

const hyperliquid = [
  { universe: [{ name: 'BTC', szDecimals: 5, maxLeverage: 40 }, { name: 'kPEPE', szDecimals: 0, maxLeverage: 10 }, { name: 'ETH', szDecimals: 4 }] },
  [
    { funding: '0.0000125', openInterest: '100.5', markPx: '90000.0', oraclePx: '90010.0', dayNtlVlm: '1.0' },
    { funding: '-0.00001', openInterest: '2000000000', markPx: null, oraclePx: '0.0000091' },
    { funding: '0.00002', openInterest: '0', markPx: '3000.0', oraclePx: '3000.5' },
  ],
];

const bitget = {
  code: '00000',
  msg: 'success',
  requestTime: 1765960000000,
  data: [
    { symbol: 'BTCUSDT', lastPr: '90000.1', markPrice: '90001', holdingAmount: '30000.5', fundingRate: '0.0001' },
    { symbol: '1000PEPEUSDT', lastPr: '', markPrice: '0.0091', holdingAmount: '1000000', fundingRate: '-0.00005' },
  ],
};

const kucoin = {
  code: '200000',
  data: [
    { symbol: 'XBTUSDTM', multiplier: 0.001, markPrice: 90000, openInterest: '5000000', fundingFeeRate: 0.0001, fundingRateGranularity: 28800000 },
    { symbol: '1000PEPEUSDTM', multiplier: 1, markPrice: 0.0091, openInterest: '3000', fundingFeeRate: 0.0002, fundingRateGranularity: 14400000 },
    { symbol: '10000ZECUSDTM', multiplier: -1, markPrice: 4, openInterest: '10', fundingFeeRate: null, fundingRateGranularity: 28800000 },
    { symbol: 'SOLUSDTM', multiplier: 0, markPrice: 140, openInterest: '10', fundingFeeRate: 0.0001, fundingRateGranularity: 28800000 },
  ],
};

const gate = [
  { name: 'BTC_USDT', funding_rate: '0.0001', funding_interval: 28800, mark_price: '90000', quanto_multiplier: '0.0001', position_size: 5000000 },
  { name: 'ETH_USDT', funding_rate: '0.00004', funding_interval: 14400, mark_price: '3000', quanto_multiplier: '0.01', position_size: 0 },
];

const dydx = {
  markets: {
    'BTC-USD': { ticker: 'BTC-USD', status: 'ACTIVE', oraclePrice: '90000', nextFundingRate: '0.0000125', openInterest: '500.5' },
    'ETH-USD': { ticker: 'ETH-USD', status: 'ACTIVE', oraclePrice: '3000', nextFundingRate: '-0.000005', openInterest: '0' },
  },
};

describe('venue parsers', () => {
  it('reads one OKX coin: the interval from the two funding times, open interest from the second answer', () => {
    const entry = parseOkxFunding(okxFunding, okxOi)!;
    expect(entry.rate8h).toBeCloseTo(0.00005, 12);
    expect(entry.oiUsd).toBe(2596143.5);
    expect(parseOkxFunding(okxFunding, okxError)).toStrictEqual({ rate8h: 0.00005, oiUsd: null });
    expect(parseOkxFunding(okxError, okxOi)).toBeNull();
    expect(parseOkxFunding({ code: '0', data: [] })).toBeNull();
    // A four-hour interval doubles the rate.
    const fourHours = { data: [{ ...okxFunding.data[0], nextFundingTime: '1765972800000' }] };
    expect(parseOkxFunding(fourHours)!.rate8h).toBeCloseTo(0.0001, 12);
  });

  it('reads each venue answer with its own symbol rules', () => {
    const hl = parseHyperliquidFunding(hyperliquid, ['BTC', 'PEPE', 'ETH', 'SOL']);
    expect(Object.keys(hl)).toStrictEqual(['BTC', 'PEPE', 'ETH']);
    expect(hl.BTC.rate8h).toBeCloseTo(0.0001, 12);
    expect(hl.BTC.oiUsd).toBeCloseTo(100.5 * 90000, 6);
    expect(hl.PEPE.oiUsd).toBeCloseTo(2e9 * 0.0000091, 6);
    expect(hl.ETH.oiUsd).toBeNull();

    const bg = parseBitgetFunding(bitget, ['BTC', 'PEPE', 'ETH']);
    expect(bg.BTC).toStrictEqual({ rate8h: 0.0001, oiUsd: 30000.5 * 90000.1 });
    expect(bg.PEPE.rate8h).toBe(-0.00005);
    expect(bg.PEPE.oiUsd).toBeCloseTo(9100, 6);
    expect(bg.ETH).toBeUndefined();

    const kc = parseKucoinFunding(kucoin, ['BTC', 'PEPE', 'ZEC', 'SOL']);
    expect(kc.BTC.rate8h).toBeCloseTo(0.0001, 12);
    expect(kc.BTC.oiUsd).toBeCloseTo(5_000_000 * 0.001 * 90000, 3);
    expect(kc.PEPE.rate8h).toBeCloseTo(0.0004, 12);
    expect(kc.ZEC).toStrictEqual({ rate8h: null, oiUsd: 40 });
    expect(kc.SOL.oiUsd).toBeNull();

    const gt = parseGateFunding(gate, ['BTC', 'ETH']);
    expect(gt.BTC.oiUsd).toBeCloseTo(5_000_000 * 0.0001 * 90000, 3);
    expect(gt.ETH).toStrictEqual({ rate8h: 0.00008, oiUsd: null });
    expect(parseGateFunding(gate[0], ['BTC', 'ETH'])).toStrictEqual({ BTC: gt.BTC });

    const dx = parseDydxFunding(dydx, ['BTC', 'ETH', 'SOL']);
    expect(dx.BTC.rate8h).toBeCloseTo(0.0001, 12);
    expect(dx.BTC.oiUsd).toBeCloseTo(500.5 * 90000, 6);
    expect(dx.ETH.oiUsd).toBeNull();
    expect(dx.SOL).toBeUndefined();
  });

  it.each([
    ['Hyperliquid', parseHyperliquidFunding, [{ universe: [] }, []]],
    ['Hyperliquid', parseHyperliquidFunding, { error: 'bad request' }],
    ['Bitget', parseBitgetFunding, { code: '40034', msg: 'Parameter verification failed', data: null }],
    ['Bitget', parseBitgetFunding, { code: '00000', data: [] }],
    ['KuCoin', parseKucoinFunding, { code: '400100', msg: 'Parameter error' }],
    ['Gate', parseGateFunding, { label: 'INVALID_PARAM_VALUE', message: 'invalid settle' }],
    ['Gate', parseGateFunding, []],
    ['dYdX', parseDydxFunding, { errors: [{ msg: 'Internal Server Error' }] }],
    ['dYdX', parseDydxFunding, { markets: {} }],
  ])('%s gives no coin for an error body or empty data', (_venue, parse, answer) => {
    expect(parse(answer as never)).toStrictEqual({});
  });
});

describe('buildFundingRows', () => {
  it('averages the venues that have a rate, annualises it, and sums open interest', () => {
    const [btc, eth, sol] = buildFundingRows(
      {
        OKX: { BTC: { rate8h: 0.0001, oiUsd: 1e9 }, ETH: { rate8h: null, oiUsd: 0 } },
        Gate: { BTC: { rate8h: 0.0003, oiUsd: null } },
        dYdX: { ETH: { rate8h: -0.0002, oiUsd: null } },
      },
      ['BTC', 'ETH', 'SOL'],
    );
    expect(btc.avg8h).toBeCloseTo(0.0002, 12);
    expect(btc.annualPct).toBeCloseTo(21.9, 9);
    expect(btc.oiUsd).toBe(1e9);
    expect(btc.venues.Gate).toStrictEqual({ rate8h: 0.0003, oiUsd: null });
    expect(btc.venues.KuCoin).toBeNull();
    // One venue's rate is the average; no open interest sums to nothing.
    expect(eth).toMatchObject({ avg8h: -0.0002, oiUsd: null });
    expect(sol).toMatchObject({ avg8h: null, annualPct: null, oiUsd: null });
    expect(Object.keys(sol.venues)).toStrictEqual(['OKX', 'Hyperliquid', 'Bitget', 'KuCoin', 'Gate', 'dYdX']);
  });
});

/** A `cachedFetch` stand-in answering by URL; a missing URL fails as the proxy would. */
function stubFetch(routes: Record<string, unknown>): Fetcher & { calls: { url: string; options: unknown }[] } {
  const calls: { url: string; options: unknown }[] = [];
  const fetch = vi.fn(async (url: string, options?: unknown) => {
    calls.push({ url, options });
    const hit = Object.entries(routes).find(([part]) => url.includes(part));
    if (!hit) throw new Error('HTTP 503');
    if (hit[1] instanceof Error) throw hit[1];
    return hit[1];
  });
  return Object.assign(fetch as unknown as Fetcher, { calls });
}

describe('loadDerivsOverview', () => {
  it('asks every venue with its path and lifetime, leaves out a failing one and the coins OKX cannot price', async () => {
    const fetch = stubFetch({
      'funding-rate?instId=BTC-USDT-SWAP': okxFunding,
      'open-interest?instType=SWAP&instId=BTC-USDT-SWAP': okxOi,
      'funding-rate?instId=ETH-USDT-SWAP': okxError,
      'api.hyperliquid.xyz/info': hyperliquid,
      'api.bitget.com/api/v2/mix/market/tickers?productType=USDT-FUTURES': bitget,
      'api.gateio.ws/api/v4/futures/usdt/contracts': gate,
      'indexer.dydx.trade/v4/perpetualMarkets': dydx,
    });
    const overview = await loadDerivsOverview(fetch, ['BTC', 'ETH', 'PEPE']);
    expect(overview.live).toStrictEqual(['OKX', 'Hyperliquid', 'Bitget', 'Gate', 'dYdX']);
    const [btc, eth, pepe] = overview.rows;
    expect(btc.venues.OKX).toStrictEqual({ rate8h: 0.00005, oiUsd: 2596143.5 });
    expect(eth.venues.OKX).toBeNull();
    expect(btc.venues.KuCoin).toBeNull();
    expect(pepe.venues.Hyperliquid).not.toBeNull();

    const opts = (part: string) => fetch.calls.find((c) => c.url.includes(part))!.options;
    expect(opts('/info')).toStrictEqual({ ttl: 100_000, method: 'POST', body: { type: 'metaAndAssetCtxs' } });
    expect(opts('api-futures.kucoin.com/api/v1/contracts/active')).toStrictEqual({ ttl: 280_000 });
    expect(opts('/api/v4/futures/usdt/contracts')).toStrictEqual({ ttl: 280_000 });
    expect(opts('funding-rate?instId=BTC')).toStrictEqual({ ttl: 100_000 });
    expect(fetch.calls.every((c) => c.url.startsWith('https://'))).toBe(true);
  });

  it('keeps at most three OKX coins in flight', async () => {
    let pending = 0;
    let most = 0;
    const fetch = (async (url: string) => {
      if (!url.includes('okx.com')) throw new Error('HTTP 500');
      pending++;
      most = Math.max(most, pending);
      await new Promise((r) => setTimeout(r, 1));
      pending--;
      return url.includes('funding-rate') ? okxFunding : okxOi;
    }) as Fetcher;
    const overview = await loadDerivsOverview(fetch);
    expect(overview.live).toStrictEqual(['OKX']);
    expect(most).toBe(6); // three coins, each asking funding and open interest together
  });

  it('fails with its text when no venue answers, and passes the preview error on in a plain browser', async () => {
    await expect(loadDerivsOverview(stubFetch({}))).rejects.toThrow(OVERVIEW_ERROR);
    // Answers that list none of the coins count as no answer.
    await expect(loadDerivsOverview(stubFetch({ 'indexer.dydx.trade': { markets: {} } }))).rejects.toThrow(OVERVIEW_ERROR);
    const preview = (async () => {
      throw new PreviewError();
    }) as Fetcher;
    await expect(loadDerivsOverview(preview)).rejects.toBeInstanceOf(PreviewError);
  });
});

describe('positioning', () => {
  it('reads OKX rows: seconds, element 1 sell and element 2 buy, rows without a time dropped, by time', () => {
    const taker = { code: '0', msg: '', data: [['1765962000000', '120.5', '98.25'], [null, '1', '2'], ['1765958400000', '80', '90'], 'junk'] };
    expect(parseOkxSeries(taker, ['sell', 'buy'])).toStrictEqual([
      { t: 1765958400, sell: 80, buy: 90 },
      { t: 1765962000, sell: 120.5, buy: 98.25 },
    ]);
    expect(parseOkxSeries({ data: [['1765958400999', '1.52']] }, ['ratio'])).toStrictEqual([{ t: 1765958400, ratio: 1.52 }]);
    expect(parseOkxSeries({ code: '50011', msg: 'Too Many Requests', data: [] }, ['ratio'])).toStrictEqual([]);
  });

  it('counts a failed series as empty and fails when all three are empty', async () => {
    const ratio = { data: [['1765958400000', '1.5']] };
    const got = await loadPositioning('SOL', stubFetch({ 'long-short-account-ratio?ccy=SOL&period=1H': ratio }));
    expect(got).toStrictEqual({ longShort: [{ t: 1765958400, ratio: 1.5 }], oi: [], taker: [] });
    await expect(loadPositioning('SOL', stubFetch({ 'taker-volume': { data: [] } }))).rejects.toThrow('OKX has no positioning data for SOL');
  });
});

describe('demo data', () => {
  it('is the same on every call, with all six venues live and dYdX missing some coins', () => {
    const a = previewOverview();
    expect(a).toStrictEqual(previewOverview());
    expect(a.live).toHaveLength(6);
    expect(a.rows.every((r) => r.venues.OKX !== null)).toBe(true);
    expect(a.rows.some((r) => r.venues.dYdX === null)).toBe(true);
    for (const r of a.rows) for (const e of Object.values(r.venues)) if (e) expect(Math.abs(e.rate8h!)).toBeLessThanOrEqual(0.00022);

    const p = previewPositioning('BTC', Date.UTC(2026, 0, 1, 12, 30));
    expect([p.longShort.length, p.oi.length, p.taker.length]).toStrictEqual([96, 60, 48]);
    expect(p.longShort[0].ratio).toBe(1.6);
    expect(p.oi[0].oi).toBe(3_200_000_000);
    expect(p.longShort.at(-1)!.t).toBe(Date.UTC(2026, 0, 1, 12) / 1000);
    expect(p.longShort.every((x) => x.ratio! >= 0.5)).toBe(true);
  });
});

describe('malformed answers', () => {
  // The venue answers above with one value at a time swapped for something a broken or hostile
  // service might send; the parsers must neither throw nor let a non-number through.
  const junk: unknown[] = [null, '', 'abc', '1e999', 'NaN', -1, 0, 1e308, [], {}, [[]], true, '0x10', ' 1 ', 'Infinity'];

  function mutate(value: unknown, random: () => number): unknown {
    if (Array.isArray(value)) {
      if (value.length === 0 || random() < 0.2) return junk[Math.floor(random() * junk.length)];
      const i = Math.floor(random() * value.length);
      return value.map((v, j) => (j === i ? mutate(v, random) : v));
    }
    if (value !== null && typeof value === 'object') {
      const keys = Object.keys(value);
      if (keys.length === 0 || random() < 0.2) return junk[Math.floor(random() * junk.length)];
      const k = keys[Math.floor(random() * keys.length)];
      return { ...value, [k]: mutate((value as Record<string, unknown>)[k], random) };
    }
    return junk[Math.floor(random() * junk.length)];
  }

  // Collected rather than asserted one by one: thousands of expect calls are slow on a busy machine.
  const universe = new Set<string>(DERIVS_UNIVERSE);
  const bad = (v: number | null) => v !== null && !Number.isFinite(v);
  const insane = (entries: Record<string, { rate8h: number | null; oiUsd: number | null }>) =>
    Object.entries(entries).filter(([sym, e]) => !universe.has(sym) || bad(e.rate8h) || bad(e.oiUsd));

  it.each([
    ['Hyperliquid', () => parseHyperliquidFunding, hyperliquid],
    ['Bitget', () => parseBitgetFunding, bitget],
    ['KuCoin', () => parseKucoinFunding, kucoin],
    ['Gate', () => parseGateFunding, gate],
    ['dYdX', () => parseDydxFunding, dydx],
  ] as const)('%s', (_venue, parser, seed) => {
    const random = seededRandom(17);
    const found: unknown[] = [];
    let answer: unknown = seed;
    for (let i = 0; i < 1000; i++) {
      answer = i % 8 === 0 ? seed : mutate(answer, random);
      found.push(...insane(parser()(answer, ['BTC', 'ETH', 'PEPE', 'ZEC', 'SOL'])));
    }
    expect(found).toStrictEqual([]);
  });

  it('OKX funding and series', () => {
    const random = seededRandom(29);
    const series = { data: [['1765962000000', '120.5', '98.25'], ['1765958400000', '80', '90']] };
    const found: unknown[] = [];
    for (let i = 0; i < 1000; i++) {
      const entry = parseOkxFunding(mutate(okxFunding, random), mutate(okxOi, random));
      if (entry) found.push(...insane({ BTC: entry }));
      const rows = parseOkxSeries(mutate(series, random), ['sell', 'buy']);
      rows.forEach((r, j) => {
        if (!Number.isInteger(r.t) || bad(r.sell) || bad(r.buy) || (j > 0 && rows[j - 1].t > r.t)) found.push(r);
      });
    }
    expect(found).toStrictEqual([]);
  });
});
