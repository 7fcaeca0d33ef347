import { describe, expect, it } from 'vitest';
import { alertDistance, distanceView, parseTarget } from './priceAlerts';
import type { AlertDirection } from '../../lib/backendApi';

describe('parseTarget', () => {
  it.each<[string, number | null]>([
    ['0', null],
    ['-5', null],
    ['abc', null],
    ['', null],
    ['65000.5', 65000.5],
    [' 12 ', 12],
  ])('%j -> %s', (text, v) => expect(parseTarget(text)).toBe(v));
});

describe('alert distance', () => {
  it.each<[number, number | null, AlertDirection, string | null, boolean]>([
    [60_000, 64_200, 'below', '6.54% to go', false],
    [60_000, 59_000, 'below', 'past target', false],
    [70_000, 64_200, 'above', '9.03% to go', false],
    [100.5, 100, 'above', '0.50% to go', true],
    [100, 100, 'above', '0.00% to go', true],
    [100, null, 'above', null, false],
  ])('target %s at %s %s', (target, live, dir, text, near) => {
    const v = distanceView(alertDistance(target, live, dir));
    expect(v?.text ?? null).toBe(text);
    expect(v?.near ?? false).toBe(near);
  });
});
