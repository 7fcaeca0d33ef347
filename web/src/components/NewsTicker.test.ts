import { afterEach, describe, expect, it } from 'vitest';
import { render } from 'svelte/server';
import NewsTicker from './NewsTicker.svelte';
import { news, type NewsItem } from '../lib/stores/market';

const item = (n: number, over: Partial<NewsItem> = {}): NewsItem => ({
  id: `n${n}`,
  title: `Headline ${n}`,
  link: `https://example.org/${n}`,
  source: 'Wire',
  category: 'crypto',
  publishedAt: Date.now() - 90_000,
  ...over,
});

function shown(items: NewsItem[], props: { count?: number } = {}) {
  news.set(items);
  const { body } = render(NewsTicker, { props });
  const metas = [...body.matchAll(/class="nt-meta[^"]*">([^<]*)</g)].map((m) => m[1]);
  return { body, metas, anchors: [...body.matchAll(/<a href="([^"]*)"/g)].map((m) => m[1]) };
}

describe('NewsTicker', () => {
  afterEach(() => news.set([]));

  it.each<[number | undefined, number, number]>([
    [3, 1, 1],
    [undefined, 8, 5],
    [3, 8, 3],
  ])('with count %j and %i headlines shows %i', (count, stored, rows) => {
    const items = Array.from({ length: stored }, (_, i) => item(i));
    expect(shown(items, count === undefined ? {} : { count }).metas).toHaveLength(rows);
  });

  it('waits without headlines', () => {
    expect(shown([]).body).toContain('waiting on headlines…');
  });

  it('ages a date text like a number and shows no age for an unreadable one', () => {
    const { metas } = shown([
      item(1, { publishedAt: new Date(Date.now() - 2 * 86_400_000).toISOString() }),
      item(2, { publishedAt: Date.now() - 3 * 3_600_000 }),
      item(3, { publishedAt: 'sometime' }),
    ]);
    expect(metas).toStrictEqual(['Wire · 2d', 'Wire · 3h', 'Wire']);
  });

  it('binds only web links', () => {
    const { anchors, body } = shown([
      item(1, { link: 'javascript:alert(1)' }),
      item(2, { link: 'data:text/html,x' }),
      item(3, { link: 'https://example.org/ok' }),
    ]);
    expect(anchors).toStrictEqual(['https://example.org/ok']);
    expect(body).toContain('Headline 1');
  });
});
