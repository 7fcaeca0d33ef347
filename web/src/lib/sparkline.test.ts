import { describe, expect, it } from 'vitest';
import { sparklineShape } from './sparkline';

describe('sparklineShape', () => {
  it('scales into the box with 2 px of air and closes the area along the bottom', () => {
    expect(sparklineShape([0, 10], 100, 28)).toStrictEqual({
      line: '0.0,26.0 100.0,2.0',
      area: '0,28 0.0,26.0 100.0,2.0 100,28',
      rising: true,
    });
  });

  it.each([
    ['a flat series sits 2 px above the bottom and counts as rising', [5, 5, 5], '0.0,26.0 50.0,26.0 100.0,26.0', true],
    ['missing and non-finite values are skipped', [3, null, Number.NaN, 1], '0.0,2.0 100.0,26.0', false],
  ])('%s', (_name, values, line, rising) => {
    expect(sparklineShape(values, 100, 28)).toMatchObject({ line, rising });
  });

  it('draws nothing with fewer than two usable values', () => {
    expect(sparklineShape([7], 100, 28)).toBeNull();
    expect(sparklineShape([undefined, Number.POSITIVE_INFINITY, 4], 100, 28)).toBeNull();
  });
});
