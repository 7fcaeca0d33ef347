import { describe, expect, it, vi } from 'vitest';
import { buildFundingRows } from './derivatives';
import {
  ageText,
  countdownText,
  fundingPctText,
  liqShares,
  liqSizeText,
  liqSymbolRows,
  longShortRead,
  nextOiTrend,
  oiRead,
  oiText,
  panelOiText,
  priceText,
  rateText,
  rateTint,
  sortFundingRows,
  takerRead,
} from './derivsFormat';
import { createResource } from './resource';
import { subscribeWhileVisible } from './visibleResource';

describe('derivatives table', () => {
  it.each([
    [0.0001, '0.0100%', 'color-mix(in srgb, var(--accent-bull) 13%, transparent)'],
    [-0.0009, '-0.0900%', 'color-mix(in srgb, var(--accent-bear) 40%, transparent)'],
    [0, '0.0000%', 'color-mix(in srgb, var(--accent-bull) 0%, transparent)'],
    [null, '—', 'transparent'],
  ])('rate %s reads %s on its tint', (rate, text, tint) => {
    expect(rateText(rate)).toBe(text);
    expect(rateTint(rate)).toBe(tint);
  });

  it.each([
    [2_345_000_000, '$2.35B'],
    [456_780_000, '$456.8M'],
    [890_400, '$890K'],
    [null, '—'],
  ])('open interest %s reads %s', (usd, want) => expect(oiText(usd)).toBe(want));

  it('sorts descending by the key with coins lacking a value last', () => {
    const rows = buildFundingRows(
      { OKX: { BTC: { rate8h: 0.0001, oiUsd: 5e9 }, ETH: { rate8h: 0.0003, oiUsd: 1e9 }, SOL: { rate8h: null, oiUsd: 2e9 } } },
      ['SOL', 'XRP', 'ETH', 'BTC'],
    );
    expect(sortFundingRows(rows, 'oi').map((r) => r.symbol)).toStrictEqual(['BTC', 'SOL', 'ETH', 'XRP']);
    expect(sortFundingRows(rows, 'funding').map((r) => r.symbol)).toStrictEqual(['ETH', 'BTC', 'SOL', 'XRP']);
  });
});

describe('positioning read-outs', () => {
  const ratios = (n: number) => Array.from({ length: n }, (_, i) => ({ t: i, ratio: i === n - 1 ? 1.5 : 1.2 }));

  it('compares the ratio with 24 points back only from 25 points on', () => {
    expect(longShortRead(ratios(24))).toMatchObject({ ratio: 1.5, change: null });
    const r = longShortRead(ratios(25));
    expect(r.change).toBeCloseTo(25, 9);
    expect(r.sharePct).toBeCloseTo(60, 9);
    expect(longShortRead([])).toStrictEqual({ ratio: null, sharePct: null, change: null });
  });

  it('compares open interest with 7 points back only from 8 points on', () => {
    const oi = (n: number) => Array.from({ length: n }, (_, i) => ({ t: i, oi: 100 + i, vol: 1 }));
    expect(oiRead(oi(7)).change).toBeNull();
    expect(oiRead(oi(8)).change).toBeCloseTo(7, 9);
  });

  it('takes the buy share of the last 24 bars and scales 48 bars to the largest side', () => {
    const taker = Array.from({ length: 60 }, (_, i) => ({ t: i, sell: i < 36 ? 1000 : 100, buy: 300 }));
    const r = takerRead(taker);
    expect(r.buyShare).toBe(75);
    expect(r.bars).toHaveLength(48);
    expect(r.bars[0]).toStrictEqual({ t: 12, buy: 0.3, sell: 1 });
    expect(takerRead([{ t: 1, sell: 0, buy: 0 }])).toStrictEqual({ buyShare: null, bars: [{ t: 1, buy: 0, sell: 0 }] });
  });
});

describe('open-interest panel', () => {
  it.each([
    [5_123_000_000, '$5.12B'],
    [4_905_000, '$4.91M'],
    [7_860, '$7.9K'],
    [999.4, '$999'],
    [undefined, '—'],
  ])('open interest %s reads %s', (usd, want) => expect(panelOiText(usd)).toBe(want));

  it.each([
    [0.0123, '+0.0123%'],
    [-0.004, '-0.0040%'],
    [0, '0.0000%'],
  ])('funding %s reads %s', (pct, want) => expect(fundingPctText(pct)).toBe(want));

  it.each([
    [2 * 3_600_000 + 5 * 60_000 + 59_000, '2h 5m'],
    [59 * 60_000 + 59_000, '59m'],
    [30_000, '0m'],
    [0, 'due'],
    [-5_000, 'due'],
  ])('%s ms ahead reads %s', (ahead, want) => expect(countdownText(1_000_000_000 + ahead, 1_000_000_000)).toBe(want));

  it('shows no countdown without a time', () => expect(countdownText(undefined, 1)).toBe('—'));

  it('marks a rise or a fall and keeps the mark while the value repeats', () => {
    expect(nextOiTrend(undefined, 10, undefined)).toBeUndefined();
    expect(nextOiTrend(10, 12, undefined)).toBe('up');
    expect(nextOiTrend(12, 12, 'up')).toBe('up');
    expect(nextOiTrend(12, 11, 'up')).toBe('down');
  });
});

describe('liquidations panel', () => {
  it('splits by count, 50/50 with nothing buffered, and orders symbols by liquidations', () => {
    expect(liqShares({ total: 0, longCount: 0, shortCount: 0 })).toStrictEqual({ long: 50, short: 50 });
    expect(liqShares({ total: 4, longCount: 3, shortCount: 1 })).toStrictEqual({ long: 75, short: 25 });
    const rows = liqSymbolRows({ BTC: { long: 1, short: 0, longSize: 1, shortSize: 0 }, ETH: { long: 1, short: 2, longSize: 5, shortSize: 6 } });
    expect(rows.map((r) => r.symbol)).toStrictEqual(['ETH', 'BTC']);
  });

  it.each([
    [2_500_000, '2.50M'],
    [1500, '1.5K'],
    [12.345, '12.35'],
    [0.5, '0.50'],
    [0.0123, '0.012'],
    [-0.0123, '-0.012'],
    [0, '0'],
  ])('size %s reads %s', (size, want) => expect(liqSizeText(size)).toBe(want));

  it.each([
    [0.00000912, '0.00000912'],
    [0.5, '0.5000'],
    [42.123, '42.12'],
    [90123.456, '90,123.46'],
  ])('price %s reads %s', (price, want) => expect(priceText(price)).toBe(want));

  it.each([
    [5_000, '5s ago'],
    [150_000, '3m ago'],
    [7_300_000, '2h ago'],
  ])('%s ms old reads %s', (age, want) => expect(ageText(10_000_000 - age, 10_000_000)).toBe(want));
});

describe('subscribeWhileVisible', () => {
  it('lets go of the resource while the page is hidden and takes it again on return', async () => {
    vi.useFakeTimers();
    try {
      const load = vi.fn(async () => 1);
      const resource = createResource({ load, interval: 1000 });
      const doc = Object.assign(new EventTarget(), { hidden: false });
      const stop = subscribeWhileVisible(resource, () => {}, doc);
      await vi.advanceTimersByTimeAsync(0);
      expect(load).toHaveBeenCalledTimes(1);
      doc.hidden = true;
      doc.dispatchEvent(new Event('visibilitychange'));
      await vi.advanceTimersByTimeAsync(5000);
      expect(load).toHaveBeenCalledTimes(1);
      doc.hidden = false;
      doc.dispatchEvent(new Event('visibilitychange'));
      expect(load).toHaveBeenCalledTimes(2);
      await vi.advanceTimersByTimeAsync(0);
      stop();
      await vi.advanceTimersByTimeAsync(5000);
      expect(load).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('derivatives figures at their edges', () => {
  it.each([
    ['a funding rate that rounds to zero', () => rateText(-1e-7), '0.0000%'],
    ['a panel funding that rounds to zero', () => fundingPctText(-0.00001), '0.0000%'],
    ['table open interest rounding into millions', () => oiText(999_600), '$1.0M'],
    ['table open interest rounding into billions', () => oiText(999_960_000), '$1.00B'],
    ['panel open interest rounding into thousands', () => panelOiText(999.6), '$1.0K'],
    ['panel open interest rounding into millions', () => panelOiText(999_995), '$1.00M'],
    ['a tiny liquidation size', () => liqSizeText(1e-7), '0.00000010'],
    ['a liquidation size rounding into thousands', () => liqSizeText(999.996), '1.0K'],
    ['a price keeps its decimals', () => priceText(147.2), '147.20'],
    ['a price rounding up to 1', () => priceText(0.99999), '1.00'],
  ])('%s', (_name, text, expected) => {
    expect(text()).toBe(expected);
  });
});
