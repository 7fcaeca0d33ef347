import { describe, expect, it } from 'vitest';
import { previewBasePrice, resampleCandles, syntheticCandles, syntheticHourlyCandles } from './previewCandles';

const NOW = Date.UTC(2026, 0, 15, 10, 30);
const HOUR = Math.floor(NOW / 3_600_000) * 3600;

describe('preview candles', () => {
  it('prices known coins from the table and others at three significant digits', () => {
    expect([previewBasePrice('BTC'), previewBasePrice('PEPE'), previewBasePrice('ATOM')]).toStrictEqual([64200, 0.0000091, 4.6]);
    for (const symbol of ['QQQ', 'WIF', 'RENDER']) {
      const p = previewBasePrice(symbol);
      expect(p).toBeGreaterThanOrEqual(0.05);
      expect(p).toBeLessThan(500);
      expect(Number(p.toPrecision(3))).toBe(p);
    }
  });

  it('walks hourly up to the current hour and ends at the base price, the same on every call', () => {
    const bars = syntheticHourlyCandles('SOL', 500, NOW);
    expect(bars).toHaveLength(500);
    expect(bars.at(-1)!.time).toBe(HOUR);
    expect(bars.at(-1)!.close).toBeCloseTo(148, 9);
    expect(syntheticHourlyCandles('SOL', 500, NOW)).toStrictEqual(bars);
    for (let i = 1; i < bars.length; i++) {
      const c = bars[i];
      expect(c.time - bars[i - 1].time).toBe(3600);
      expect(c.open).toBeCloseTo(bars[i - 1].close, 9);
      expect(c.high).toBeGreaterThanOrEqual(Math.max(c.open, c.close));
      expect(c.low).toBeLessThanOrEqual(Math.min(c.open, c.close));
      expect(c.volume).toBeGreaterThanOrEqual(100);
    }
  });

  it('resamples runs of one bucket: first open, extremes, last close, summed volume', () => {
    const h = (time: number, open: number, high: number, low: number, close: number) => ({ time, open, high, low, close, volume: 1 });
    expect(resampleCandles([h(3600, 1, 3, 0.5, 2), h(7200, 2, 4, 1, 3), h(10800, 3, 3.5, 2, 2.5)], 7200)).toStrictEqual([
      { time: 0, open: 1, high: 3, low: 0.5, close: 2, volume: 1 },
      { time: 7200, open: 2, high: 4, low: 1, close: 2.5, volume: 2 },
    ]);
  });

  it('builds longer bars from the hourly walk and splits hours into shorter ones', () => {
    const four = syntheticCandles('SOL', 14400, 6, NOW);
    expect(four).toHaveLength(6);
    expect(four[1].time - four[0].time).toBe(14400);
    const quarter = syntheticCandles('SOL', 900, 10, NOW);
    const hours = syntheticHourlyCandles('SOL', 2, NOW);
    expect(quarter).toHaveLength(10);
    expect(quarter.at(-1)).toMatchObject({ time: HOUR + 2700, close: hours[1].close, volume: hours[1].volume / 4 });
    expect(quarter.at(-4)!.open).toBe(hours[1].open);
    expect(quarter.every((c, i) => i === 0 || c.time - quarter[i - 1].time === 900)).toBe(true);
  });
});
