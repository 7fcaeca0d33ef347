import { describe, expect, it } from 'vitest';
import { calculate, moneyText, proximityOf, roiText, sizeText, type CalcInputs } from './futuresCalc';

const base: CalcInputs = { side: 'long', margin: 1000, leverage: 10, entry: 100_000, takeProfit: null, maintenancePct: 0.5, live: null };

describe('calculate', () => {
  it('gives the long worked figures: size 0.1, liquidation 90,500, P&L −950, 9.5 % away', () => {
    const r = calculate(base);
    expect(r.size).toBeCloseTo(0.1, 12);
    expect(r.liquidation).toBeCloseTo(90_500, 6);
    expect(r.pnlAtLiquidation).toBeCloseTo(-950, 6);
    expect(r.liqDistancePct).toBeCloseTo(9.5, 9);
    expect(r.clamped).toBe(false);
    expect(sizeText(r.size)).toBe('0.100000');
    expect(moneyText(r.pnlAtLiquidation)).toBe('$-950.00');
  });

  it('mirrors for a short and prices the take-profit with its ROI', () => {
    const r = calculate({ ...base, side: 'short', takeProfit: '95000' });
    expect(r.liquidation).toBeCloseTo(109_500, 6);
    expect(r.pnlAtTarget).toBeCloseTo(500, 6);
    expect(r.roiAtTarget).toBeCloseTo(50, 9);
    expect([moneyText(r.pnlAtTarget), roiText(r.roiAtTarget)]).toStrictEqual(['+$500.00', '+50.00%']);
    expect([moneyText(-0.004), roiText(-0.001), moneyText(-950)]).toStrictEqual(['+$0.00', '+0.00%', '$-950.00']);
  });

  it.each([0, '0', '', 'abc', null])('counts leverage %j as 1: the long liquidation is entry × m', (leverage) => {
    const r = calculate({ ...base, leverage });
    expect(r.leverage).toBe(1);
    expect(r.size).toBeCloseTo(0.01, 12);
    expect(r.liquidation).toBeCloseTo(500, 6);
  });

  it.each(['long', 'short'] as const)('clamps a %s liquidation that the maintenance margin would put beyond the entry', (side) => {
    // 125× leaves 0.8 % of initial margin, below the 1 % maintenance rate.
    const r = calculate({ ...base, side, leverage: 125, maintenancePct: 1, live: 100_500 });
    expect(r.clamped).toBe(true);
    expect(r.liquidation).toBe(100_000);
    expect(r.liqDistancePct).toBe(0);
    expect(Math.abs(r.pnlAtLiquidation!)).toBe(0);
    expect(proximityOf(r.liqDistancePct!)).toBe('critical');
    expect(r.proximity).toBe('critical');
  });

  it('tracks the live price: unrealised P&L and the distance to liquidation', () => {
    const liq = 90_500;
    const at = (pctAway: number) => calculate({ ...base, live: liq / (1 - pctAway / 100) });
    expect(at(1.9).proximity).toBe('critical');
    expect(at(4).proximity).toBe('warn');
    expect(at(5.1).proximity).toBe('safe');
    const r = calculate({ ...base, live: 101_000 });
    expect(r.unrealized).toBeCloseTo(100, 6);
    expect(r.unrealizedRoi).toBeCloseTo(10, 9);
  });

  it('leaves results missing without an entry or with text where a number belongs', () => {
    for (const entry of [null, '', 0, -5, 'x']) {
      const r = calculate({ ...base, entry, live: 100 });
      expect([r.size, r.liquidation, r.pnlAtLiquidation, r.unrealized, r.proximity]).toStrictEqual([null, null, null, null, null]);
    }
    expect(calculate({ ...base, maintenancePct: 'x' }).liquidation).toBeNull();
    expect(calculate({ ...base, margin: '' }).size).toBeNull();
    expect(moneyText(null)).toBe('—');
  });
});
