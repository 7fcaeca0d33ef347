import { describe, expect, it } from 'vitest';
import { repaintWhole } from './repaintWhole';

describe('repaint whole', () => {
  it('flips the panel background once for each change of what it shows, and never for the same again', () => {
    const node = { style: { backgroundColor: '' } } as unknown as HTMLElement;
    const row = { price: '1' };
    const action = repaintWhole(node, ['$1', row]);
    const seen: string[] = [];
    for (const shown of [['$1', row], ['$2', row], ['$2', row], ['$2', { ...row }], ['$2', { ...row }, 'x']]) {
      action.update(shown);
      seen.push(node.style.backgroundColor === '' ? 'panel' : 'almost');
    }
    // The same values and the same row objects repaint nothing; a new row object counts as a change.
    expect(seen).toStrictEqual(['panel', 'almost', 'almost', 'panel', 'almost']);
  });
});
