import { describe, expect, it } from 'vitest';
import { formatTickerPrice } from '../../lib/dashboard';
import { tickerPriceChars } from './tilePrice';

describe('tickerPriceChars', () => {
  it.each<[number, number]>([
    [64_200, 10],
    [64_200.5, 10],
    [64_200.55, 10],
    [99_999.999, 11],
    [100_000, 11],
    [1_130, 9],
    [158, 7],
    [80, 6],
    [1.35, 5],
    [0.42, 7],
    [0.0000091, 11],
    [Number.NaN, 1],
  ])('%s takes %i characters', (value, chars) => {
    expect(tickerPriceChars(value)).toBe(chars);
  });

  it('is never narrower than the figure it is for, rounding up to the next power included', () => {
    for (const base of [0.0000091, 0.00099999, 0.99999, 99.999, 99_999.999, 0.00012, 0.42, 1.35, 80, 158, 1_130, 64_200, 1_234_567]) {
      for (let i = 0; i < 200; i++) {
        const v = base * (0.98 + i / 5000);
        expect(1 + formatTickerPrice(v).length).toBeLessThanOrEqual(tickerPriceChars(v));
      }
    }
  });
});
