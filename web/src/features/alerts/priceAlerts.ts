// The price-alert form's checks and the distance of an alert from the live price.
import type { AlertDirection } from '../../lib/backendApi';

/** The target as a positive number, or null for anything else. */
export function parseTarget(text: string): number | null {
  const v = Number.parseFloat(String(text).trim());
  return Number.isFinite(v) && v > 0 ? v : null;
}

/** Percent the price still has to travel to fire the alert; negative once it is past. */
export function alertDistance(target: number, live: number | null | undefined, direction: AlertDirection): number | null {
  if (typeof live !== 'number' || !Number.isFinite(live) || live <= 0) return null;
  const d = ((target - live) / live) * 100;
  return direction === 'above' ? d : -d;
}

export interface DistanceView {
  text: string;
  near: boolean;
}

export function distanceView(d: number | null): DistanceView | null {
  if (d === null) return null;
  if (d < 0) return { text: 'past target', near: false };
  return { text: `${d.toFixed(2)}% to go`, near: d < 1 };
}
