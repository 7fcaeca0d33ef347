import { describe, expect, it } from 'vitest';
import { LabelSpace, keptLabels } from './labelLayout';

describe('labels that would overlap', () => {
  it.each([
    ['apart', [100, 130, 160], [true, true, true]],
    ['the later of two close ones goes', [100, 108, 160], [true, false, true]],
    ['a dropped label takes no room', [100, 110, 118], [true, false, true]],
    ['off-scale lines keep theirs', [100, null, 101], [true, true, false]],
  ] as const)('%s', (_n, ys, kept) => {
    expect(keptLabels(ys, 14)).toStrictEqual(kept);
  });

  it('refuses a box over a taken one and takes one beside it', () => {
    const s = new LabelSpace();
    expect(s.take({ x: 10, y: 10, w: 80, h: 10 })).toBe(true);
    expect(s.take({ x: 60, y: 15, w: 80, h: 10 })).toBe(false);
    expect(s.take({ x: 95, y: 15, w: 80, h: 10 })).toBe(true);
  });
});
