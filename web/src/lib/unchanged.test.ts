import { describe, expect, it } from 'vitest';
import { keepUnchanged, sameContent, sameFields, sameItems } from './unchanged';

describe('unchanged books and rows', () => {
  const book = { bids: [{ price: 99, qty: 2, exchange: 'okx', wall: false }], bestBid: 99, sources: ['okx'], spot: null };
  it.each<[string, unknown, boolean]>([
    ['the same content in a new object', structuredClone(book), true],
    ['a size changed deep inside', { ...book, bids: [{ ...book.bids[0], qty: 2.5 }] }, false],
    ['a level more', { ...book, bids: [...book.bids, { price: 98, qty: 1, exchange: 'okx', wall: false }] }, false],
    ['a field missing', { bids: book.bids, bestBid: 99, sources: ['okx'] }, false],
    ['a field more', { ...book, excluded: [] }, false],
    ['null where an object was', { ...book, spot: {} }, false],
    ['an array where an object was', { ...book, bids: { 0: book.bids[0] } }, false],
    ['the members in another order', { spot: null, sources: ['okx'], bestBid: 99, bids: book.bids }, true],
  ])('tells %s', (_, other, same) => {
    expect(sameContent(book, other)).toBe(same);
    expect(sameContent(other, book)).toBe(same);
  });

  it('keeps the previous object of every row that did not change, by key', () => {
    const prev = [{ k: 1, text: 'a' }, { k: 2, text: 'b' }, { k: 3, text: 'c' }];
    const next = keepUnchanged(prev, [{ k: 0, text: 'z' }, { k: 1, text: 'a' }, { k: 2, text: 'B' }, { k: 3, text: 'c' }], (r) => r.k, sameFields);
    expect(next.map((r) => prev.indexOf(r))).toStrictEqual([-1, 0, -1, 2]);
    expect(next.map((r) => r.text)).toStrictEqual(['z', 'a', 'B', 'c']);
    expect(sameFields({ a: 1, b: 2 }, { a: 1 } as { a: number; b?: number })).toBe(false);
  });

  it('tells a list with only its last item changed or sent again', () => {
    const bars = [{ t: 1, c: 5 }, { t: 2, c: 6 }];
    expect(sameItems(bars, [bars[0], { t: 2, c: 6 }])).toBe(true);
    expect(sameItems(bars, [bars[0], { t: 2, c: 7 }])).toBe(false);
    expect(sameItems(bars, [bars[0]])).toBe(false);
  });
});
