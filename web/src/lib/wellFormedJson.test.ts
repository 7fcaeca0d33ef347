import { describe, expect, it } from 'vitest';
import { wellFormed, wellFormedJson } from './wellFormedJson';

describe('JSON without lone surrogates', () => {
  it.each([
    ['plain text', 'abc é', 'abc é'],
    ['a whole emoji', 'up 😀 now', 'up 😀 now'],
    ['a high half at the end', 'cut \uD83D', 'cut \uFFFD'],
    ['a low half at the start', '\uDE00 rest', '\uFFFD rest'],
    ['halves in the wrong order', '\uDE00\uD83D', '\uFFFD\uFFFD'],
    ['a high half before a pair', '\uD800😀', '\uFFFD😀'],
  ])('%s', (_, text, want) => expect(wellFormed(text)).toBe(want));

  it('mends texts at any depth and in keys, and writes no surrogate escape', () => {
    const value = { text: 'a\uD83D', list: [{ deep: ['\uDC00'] }], ['k\uD800']: 1, n: 2, none: null };
    const json = wellFormedJson(value);
    expect(json).not.toMatch(/\\ud[89a-f]/i);
    expect(JSON.parse(json)).toStrictEqual({ text: 'a\uFFFD', list: [{ deep: ['\uFFFD'] }], ['k\uFFFD']: 1, n: 2, none: null });
    expect(wellFormedJson([{ a: '😀' }])).toBe(JSON.stringify([{ a: '😀' }]));
  });
});
