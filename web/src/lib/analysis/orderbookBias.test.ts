import { describe, expect, it } from 'vitest';
import { formatBookPrice, formatUsd, orderbookBias, type BiasBook } from './orderbookBias';

const NO_WALL = 'No outlier-sized wall within 3% of mid on either side right now.';
const ALWAYS = 'Reads resting limit orders only — not trade flow, momentum, or news. One input, not a signal to trade on alone.';

describe('orderbookBias', () => {
  it('blends near-mid and whole-book imbalance without a wall (80 % near, 50 % whole)', () => {
    const r = orderbookBias({
      midPrice: 100,
      nearBuyPressurePct: 80,
      nearSellPressurePct: 20,
      nearMidBandPct: 0.5,
      buyPressurePct: 50,
      sellPressurePct: 50,
      bids: [{ price: 99, qty: 1 }],
      asks: [{ price: 101, qty: 1 }],
    })!;
    expect(r.score).toBeCloseTo(41.25, 10);
    expect(r.direction).toBe('long');
    expect(r.label).toBe('Long-leaning bias');
    expect(r.factors.map((f) => [f.key, f.label, f.value])).toStrictEqual([
      ['near', 'Near-mid liquidity (±0.5%)', 60],
      ['whole', 'Whole-book liquidity', 0],
    ]);
    expect(r.factors[0].detail).toBe('80% buy / 20% sell resting within immediate reach of the spread');
    expect(r.caveats).toStrictEqual([NO_WALL, ALWAYS]);
  });

  it.each<[string, BiasBook, number, string]>([
    ['support wall only', { midPrice: 100, bids: [{ price: 98, qty: 10, wall: true }] }, 100, 'Strong long-leaning bias'],
    ['resistance wall only', { midPrice: 100, asks: [{ price: 102, qty: 10, wall: true }] }, -100, 'Strong short-leaning bias'],
    // 3,000 against 1,000: (3000 − 1000) / 4000 = +50
    ['both walls', { midPrice: 100, bids: [{ price: 100, qty: 30, wall: true }], asks: [{ price: 100, qty: 10, wall: true }] }, 50, 'Strong long-leaning bias'],
    ['wall beyond 3 % ignored, near-mid decides', { midPrice: 100, nearBuyPressurePct: 40, nearSellPressurePct: 60, bids: [{ price: 96.9, qty: 999, wall: true }] }, -20, 'Short-leaning bias'],
    ['balanced', { buyPressurePct: 55, sellPressurePct: 45 }, 10, 'Neutral — no clear edge'],
  ])('%s', (_name, book, score, label) => {
    const r = orderbookBias(book)!;
    expect(r.score).toBeCloseTo(score, 10);
    expect(r.label).toBe(label);
  });

  it('describes the walls it found and takes the first flagged wall in reach', () => {
    const r = orderbookBias({
      midPrice: 100,
      bids: [
        { price: 99, qty: 5 },
        { price: 97.5, qty: 20_000, wall: true },
        { price: 97, qty: 90_000, wall: true },
      ],
    })!;
    expect(r.factors).toStrictEqual([
      { key: 'wall', label: 'Nearby wall (±3%)', value: 100, detail: 'Support wall $1.95M at 97.50, nothing comparable overhead' },
    ]);
    expect(r.caveats).toStrictEqual([ALWAYS]);
  });

  it('warns about a wide spread with two decimals', () => {
    expect(orderbookBias({ buyPressurePct: 50, sellPressurePct: 50, spreadPct: 0.2345 })!.caveats[0]).toBe(
      "Spread is 0.23% of mid — wider than usual, so resting size here can vanish before it's ever tested.",
    );
    expect(orderbookBias({ buyPressurePct: 50, sellPressurePct: 50, spreadPct: 0.15 })!.caveats).toStrictEqual([NO_WALL, ALWAYS]);
  });

  it.each<[string, unknown]>([
    ['a missing book', null],
    ['no factor computable', { midPrice: 0, buyPressurePct: 60, nearBuyPressurePct: null }],
    ['pressures as text', { buyPressurePct: '60', sellPressurePct: '40' }],
  ])('gives nothing for %s', (_n, book) => {
    expect(orderbookBias(book as BiasBook)).toBeNull();
  });
});

describe('bias formats', () => {
  it.each<[number, string]>([
    [1_250_000, '$1.25M'],
    [12_345, '$12.3K'],
    [999.6, '$1.0K'],
    [999_996, '$1.00M'],
    [640.2, '$640'],
  ])('usd %s -> %s', (v, text) => expect(formatUsd(v)).toBe(text));

  it.each<[number | null, string]>([
    [0.00001234, '0.00001234'],
    [0.4213, '0.4213'],
    [42.1, '42.10'],
    [64200.456, '64,200.46'],
    [64328.4, '64,328.40'],
    [0.99999, '1.00'],
    [null, '—'],
  ])('price %s -> %s', (v, text) => expect(formatBookPrice(v)).toBe(text));
});
