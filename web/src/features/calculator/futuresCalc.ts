// The futures calculator's arithmetic: an isolated-margin position's size, estimated liquidation
// price and P&L, and how close the live price is to the liquidation.
import { signedFixed } from '../../lib/numberText';

export type Side = 'long' | 'short';
export type Proximity = 'safe' | 'warn' | 'critical';

export interface CalcInputs {
  side: Side;
  margin: number | string | null;
  leverage: number | string | null;
  entry: number | string | null;
  takeProfit: number | string | null;
  maintenancePct: number | string | null;
  live: number | null;
}

export interface CalcResult {
  leverage: number;
  size: number | null;
  liquidation: number | null;
  /** True when the maintenance margin would put the liquidation beyond the entry. */
  clamped: boolean;
  liqDistancePct: number | null;
  pnlAtLiquidation: number | null;
  pnlAtTarget: number | null;
  roiAtTarget: number | null;
  unrealized: number | null;
  unrealizedRoi: number | null;
  liveDistancePct: number | null;
  proximity: Proximity | null;
}

/** A number typed into a field, or null for an empty or non-numeric one. */
export function fieldNumber(value: number | string | null | undefined): number | null {
  if (value === null || value === undefined) return null;
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  const text = value.trim();
  if (text === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

export function effectiveLeverage(value: number | string | null | undefined): number {
  const n = fieldNumber(value);
  return n === null || n === 0 ? 1 : Math.max(1, n);
}

export function proximityOf(distancePct: number): Proximity {
  return distancePct < 2 ? 'critical' : distancePct < 5 ? 'warn' : 'safe';
}

export function calculate(input: CalcInputs): CalcResult {
  const L = effectiveLeverage(input.leverage);
  const m = (fieldNumber(input.maintenancePct) ?? NaN) / 100;
  const margin = fieldNumber(input.margin);
  const entry = fieldNumber(input.entry);
  const target = fieldNumber(input.takeProfit);
  const live = input.live !== null && Number.isFinite(input.live) && input.live > 0 ? input.live : null;
  const long = input.side === 'long';

  const hasEntry = entry !== null && entry > 0;
  const size = hasEntry && margin !== null ? (margin * L) / entry : null;
  let liquidation: number | null = null;
  let clamped = false;
  if (hasEntry && Number.isFinite(m)) {
    const raw = long ? entry * (1 - 1 / L + m) : entry * (1 + 1 / L - m);
    // A maintenance rate above the initial margin (1/L) would liquidate beyond the entry: the
    // position is liquidated at once, so the estimate stops at the entry.
    clamped = long ? raw > entry : raw < entry;
    liquidation = clamped ? entry : raw;
  }
  const pnlAt = (p: number | null): number | null => {
    if (!entry || !p || !size) return null;
    return long ? size * (p - entry) : size * (entry - p);
  };
  const roi = (pnl: number | null) => (pnl !== null && margin !== null && margin > 0 ? (pnl / margin) * 100 : null);

  const pnlAtTarget = target !== null && target > 0 ? pnlAt(target) : null;
  const unrealized = pnlAt(live);
  const liveDistancePct = live !== null && liquidation !== null ? (Math.abs(live - liquidation) / live) * 100 : null;
  return {
    leverage: L,
    size,
    liquidation,
    clamped,
    liqDistancePct: hasEntry && liquidation !== null ? (Math.abs(entry - liquidation) / entry) * 100 : null,
    pnlAtLiquidation: pnlAt(liquidation),
    pnlAtTarget,
    roiAtTarget: roi(pnlAtTarget),
    unrealized,
    unrealizedRoi: roi(unrealized),
    liveDistancePct,
    proximity: liveDistancePct === null ? null : proximityOf(liveDistancePct),
  };
}

/** "+$1,234.50", "$-950.00"; "—" when missing. */
export function moneyText(amount: number | null): string {
  if (amount === null || !Number.isFinite(amount)) return '—';
  const text = amount.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  // A loss that rounds to nothing reads as "+$0.00", not "$-0.00".
  return amount >= 0 || Number(amount.toFixed(2)) === 0 ? `+$${text.replace(/^-/, '')}` : `$${text}`;
}

export const roiText = (roi: number | null): string => (roi === null ? '—' : `${signedFixed(roi, 2, '-', '+')}%`);

export const sizeText = (size: number | null): string =>
  size === null || !Number.isFinite(size) ? '—' : size.toLocaleString('en-US', { minimumFractionDigits: 6, maximumFractionDigits: 6 });
