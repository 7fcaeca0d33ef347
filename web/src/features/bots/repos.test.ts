import { describe, expect, it } from 'vitest';
import { REPO_CATEGORIES, formatStars } from './repos';

describe('formatStars', () => {
  it.each([
    [0, '★ 0'],
    [999, '★ 999'],
    [1000, '★ 1.0k'],
    [1250, '★ 1.3k'],
    [34_500, '★ 34.5k'],
    [undefined, '★ —'],
    [null, '★ —'],
    [Number.NaN, '★ —'],
  ])('%j stars read %j', (stars, text) => {
    expect(formatStars(stars)).toBe(text);
  });
});

it('lists the four categories in tab order', () => {
  expect(REPO_CATEGORIES.map((c) => `${c.id}|${c.label}`)).toStrictEqual([
    'trending|Trending',
    'trading-bots|Trading Bots',
    'defi|DeFi',
    'blockchain|Blockchain',
  ]);
});
