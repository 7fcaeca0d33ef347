import { describe, expect, it } from 'vitest';
import {
  BTC_UNIT,
  ETH_UNIT,
  ageText,
  etfSummary,
  etfUpdatedAge,
  feeText,
  flowBars,
  flowTotals,
  formatAmount,
  formatEtfFlow,
  formatNative,
  frontRunText,
  needsEvmNodes,
  outputsText,
  pendingText,
  shortHash,
  signedAmount,
  transferDetail,
  vsizeText,
  whaleBadge,
  whaleRowClass,
} from './onchain';

describe('shared formats', () => {
  it.each([
    [undefined, 'unknown'],
    ['', 'unknown'],
    ['bc1qshort', 'bc1qshort'],
    ['12345678901234', '12345678901234'],
    ['bc1qxy2kgdygjrsqtzq2n0yrf2493p83kkfjhx0wlh', 'bc1qxy2k…hx0wlh'],
  ])('short form of %s', (value, text) => {
    expect(shortHash(value)).toBe(text);
  });

  it.each([
    [0, '0s ago'],
    [-5_000, '0s ago'],
    [59_400, '59s ago'],
    [59_600, '1m ago'],
    [150_000, '3m ago'],
    [3_599_000, '60m ago'],
    [3_600_000, '1h ago'],
    [9_000_000, '3h ago'],
  ])('age after %i ms', (elapsed, text) => {
    expect(ageText(1_000_000_000_000, 1_000_000_000_000 + elapsed)).toBe(text);
  });
});

describe('ETF flows', () => {
  it.each([
    [1234.5, '+$1.23B'],
    [-56.78, '-$56.8M'],
    [0, '$0.0M'],
    [999.9, '+$999.9M'],
    [-1000, '-$1.00B'],
    [999.96, '+$1.00B'],
    [-0.04, '$0.0M'],
    [null, '—'],
  ])('flow %s reads %s', (v, text) => {
    expect(formatEtfFlow(v)).toBe(text);
  });

  it.each([
    [undefined, ''],
    [30_000, 'just now'],
    [59 * 60_000, '59m ago'],
    [23 * 3_600_000 + 59 * 60_000, '23h ago'],
    [49 * 3_600_000, '2d ago'],
  ])('updated %s ms ago', (elapsed, text) => {
    const now = 2_000_000_000_000;
    expect(etfUpdatedAge(elapsed === undefined ? undefined : now - elapsed, now)).toBe(text);
  });

  it('a single day is both the latest and the whole period, with one full bar', () => {
    const s = etfSummary({ asset: 'BTC', days: [{ date: '2026-03-02', totalMillions: -1.5, byTicker: {} }], tickers: [], updatedAt: 0 });
    expect(s).toMatchObject({ latestLabel: '2026-03-02', latestTotal: -1.5, dayCount: 1, periodTotal: -1.5, funds: [] });
    expect(s.bars).toStrictEqual([{ heightPct: 100, positive: false, title: '2026-03-02: -$1.5M' }]);
  });

  it('a zero day has a 6 % bar; the funds of the latest day are sorted by flow', () => {
    const s = etfSummary({
      asset: 'ETH',
      days: [
        { date: '2026-03-02', totalMillions: 0, byTicker: {} },
        { date: '2026-03-03', totalMillions: 40, byTicker: { ETHE: -10, ETHA: 45, FETH: 5, EZET: null } },
      ],
      tickers: ['ETHA', 'FETH', 'ETHE', 'EZET'],
      updatedAt: 0,
    });
    expect(s.bars.map((b) => b.heightPct)).toStrictEqual([6, 100]);
    expect(s.bars[0].title).toBe('2026-03-02: $0.0M');
    expect(s.funds).toStrictEqual([
      { ticker: 'ETHA', flow: 45 },
      { ticker: 'FETH', flow: 5 },
      { ticker: 'ETHE', flow: -10 },
      { ticker: 'EZET', flow: null },
    ]);
    expect(s.periodTotal).toBe(40);
  });

  it('small flows are scaled against at least 1 million', () => {
    const s = etfSummary({ asset: 'BTC', days: [{ date: 'a', totalMillions: 0.5, byTicker: {} }], tickers: [], updatedAt: 0 });
    expect(s.bars[0].heightPct).toBe(50);
  });
});

describe('exchange flows', () => {
  it('one delta gives no totals; +10 and −4 give +6 net over ~0.2h', () => {
    expect(flowTotals([5])).toBeNull();
    expect(flowTotals([-4, 10])).toStrictEqual({ hours: '0.2', net: 6, totalIn: 10, totalOut: 4 });
    expect(signedAmount(6, BTC_UNIT)).toBe('+6 BTC');
  });

  it('draws the history oldest first, titled exactly', () => {
    expect(flowBars([-4, 10], BTC_UNIT)).toStrictEqual([
      { heightPct: 100, positive: true, title: '+10.0 BTC' },
      { heightPct: 40, positive: false, title: '-4.0 BTC' },
    ]);
    expect(flowBars([1234.6], ETH_UNIT)[0].title).toBe('+1,235 ETH');
  });

  it.each([
    [-0.04, BTC_UNIT, false, '+0 BTC'],
    [-0.04, BTC_UNIT, true, '+0.0 BTC'],
    [-3277.4, ETH_UNIT, false, '-3,277 ETH'],
    [0, ETH_UNIT, false, '+0 ETH'],
  ])('signed amount %s reads as zero or more with its "+"', (v, unit, exact, text) => {
    expect(signedAmount(v, unit, exact)).toBe(text);
  });

  it.each([
    [2_100_123.45, BTC_UNIT, '2,100,123.5 BTC'],
    [12, BTC_UNIT, '12 BTC'],
    [4_200_123.6, ETH_UNIT, '4,200,124 ETH'],
    [-0.04, BTC_UNIT, '0 BTC'],
    [-0.4, ETH_UNIT, '0 ETH'],
    [null, ETH_UNIT, '—'],
  ])('amount %s', (v, unit, text) => {
    expect(formatAmount(v, unit)).toBe(text);
  });
});

describe('whales', () => {
  it.each([
    ['exchange_deposit', 'TO EXCHANGE', 'tag-exchange_deposit'],
    ['exchange_withdrawal', 'FROM EXCHANGE', 'tag-exchange_withdrawal'],
    ['wallet', 'WALLET MOVE', 'tag-wallet'],
    ['mixer', 'WALLET MOVE', 'tag-mixer'],
    [undefined, 'WALLET MOVE', 'tag-'],
  ])('tag %s', (tag, badge, cls) => {
    expect([whaleBadge(tag), whaleRowClass(tag)]).toStrictEqual([badge, cls]);
  });

  it('counts outputs', () => {
    expect([outputsText(1), outputsText(2), outputsText(0)]).toStrictEqual(['1 output', '2 outputs', '0 outputs']);
  });
});

describe('mempool', () => {
  it.each([
    [99_999_999, '99,999,999 sats'],
    [100_000_000, '1.000 BTC'],
    [18_500_000, '18,500,000 sats'],
    [123_456_789, '1.235 BTC'],
  ])('fees of %i satoshis', (sats, text) => {
    expect(feeText(sats, 'en-US')).toBe(text);
  });

  it('pending count and size', () => {
    expect([pendingText(8400, 'en-US'), vsizeText(12_400_000), vsizeText(8_049_999)]).toStrictEqual([
      '8,400 tx pending',
      '12.4 MvB',
      '8.0 MvB',
    ]);
  });

  it.each([
    [null, '—'],
    [1234.56, '1,235'],
    [999.999, '1,000'],
    [45.678, '45.68'],
    [20, '20'],
  ])('value %s', (v, text) => {
    expect(formatNative(v)).toBe(text);
  });

  it.each([
    [{ to: '0x1234567890abcdef1234' }, { text: '→ 0x123456…ef1234', title: '0x1234567890abcdef1234' }],
    [{ feeRate: 23.6 }, { text: '24 sat/vB' }],
    [{ feeRate: null, to: null }, null],
  ])('transfer detail %o', (tx, detail) => {
    expect(transferDetail(tx)).toStrictEqual(detail);
  });

  it('front-run line', () => {
    expect(frontRunText({ followTxHash: '0xfollowhash000000beef', firstTxHash: '0xfirst', gasPriceIncreasePct: 12.5 })).toBe(
      '0xfollow…00beef bid +13% gas over 0xfirst on the same contract call',
    );
  });

  it.each([
    ['nothing buffered', {}, 0, true],
    ['BTC only', { BTC: { count: 5 }, ETH: { count: 0 }, BNB: { count: 0 } }, 0, true],
    ['one ETH transfer', { BTC: { count: 0 }, ETH: { count: 1 }, BNB: { count: 0 } }, 0, false],
    ['one BNB transfer', { BNB: { count: 1 } }, 0, false],
    ['a front-run', {}, 1, false],
  ])('node prompt with %s', (_, chains, frontRuns, shown) => {
    expect(needsEvmNodes(chains, Array(frontRuns).fill({}))).toBe(shown);
  });
});
