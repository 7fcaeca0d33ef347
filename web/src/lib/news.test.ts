import { describe, expect, it } from 'vitest';
import {
  activeKeywords,
  byline,
  feedAge,
  feedHealth,
  filterHeadlines,
  latestOnly,
  matchedKeyword,
  page,
  PAGE_SIZE,
  publishedAtMs,
  sourceNames,
  tabCounts,
  tickerAge,
  type Headline,
} from './news';

const NOW = Date.UTC(2026, 5, 1, 12, 0, 0);
const h = (id: number, category: string, source: string, title = `Headline ${id}`): Headline => ({
  id: `n${id}`,
  title,
  link: `https://example.org/${id}`,
  source,
  category,
  publishedAt: NOW - id * 1000,
});

describe('publication time', () => {
  it.each<[unknown, number | null]>([
    [NOW, NOW],
    [new Date(NOW).toISOString(), NOW],
    ['Mon, 01 Jun 2026 12:00:00 GMT', NOW],
    ['not a date', null],
    ['', null],
    [Number.NaN, null],
    [Infinity, null],
    [null, null],
    [undefined, null],
    [{}, null],
  ])('reads %j as %j', (value, expected) => {
    expect(publishedAtMs(value)).toBe(expected);
  });
});

describe('ages', () => {
  // [ms before now, news view, ticker]
  it.each<[number, string, string]>([
    [0, '0s', '0s'],
    [-5_000, '0s', '0s'],
    [1_499, '1s', '1s'],
    [59_400, '59s', '59s'],
    [59_600, '1m', '59s'],
    [90_000, '2m', '1m'],
    [3_599_000, '60m', '59m'],
    [3_600_000, '1h', '1h'],
    [5_400_000, '2h', '1h'],
    [86_399_000, '24h', '23h'],
    [86_400_000, '24h', '1d'],
    [3 * 86_400_000 + 5_000, '72h', '3d'],
  ])('%i ms ago reads %s in the view and %s in the ticker', (ago, view, ticker) => {
    expect(feedAge(NOW - ago, NOW)).toBe(view);
    expect(tickerAge(NOW - ago, NOW)).toBe(ticker);
  });

  it('reads a date text like a number, and shows no age for an unreadable one', () => {
    const text = new Date(NOW - 90_000).toISOString();
    expect([feedAge(text, NOW), tickerAge(text, NOW)]).toStrictEqual(['2m', '1m']);
    for (const bad of ['yesterday-ish', null, Number.NaN]) {
      expect([feedAge(bad, NOW), tickerAge(bad, NOW)]).toStrictEqual(['', '']);
    }
    expect(byline('Wire', '')).toBe('Wire');
    expect(byline('Wire', '3m')).toBe('Wire · 3m');
  });
});

describe('filters and paging', () => {
  const items = [
    h(1, 'crypto', 'Chain Daily', 'SEC sues exchange'),
    h(2, 'markets', 'Market Desk', 'Yields edge lower'),
    h(3, 'crypto', 'Alpha Wire', 'Bitcoin second wave'),
    h(4, 'policy', 'Policy Watch', 'Senate hearing set'),
    h(5, 'ostrel', 'Ostrel', 'Local note'),
    h(6, 'weather', 'Odd Feed', 'Not a tab'),
  ];

  it('counts every headline under All and each category under its tab', () => {
    expect(tabCounts(items)).toStrictEqual({ all: 6, crypto: 2, markets: 1, policy: 1, world: 0, ostrel: 1 });
  });

  it('lists the tab sources alphabetically', () => {
    expect(sourceNames(items, 'crypto')).toStrictEqual(['Alpha Wire', 'Chain Daily']);
    expect(sourceNames(items, 'all')).toHaveLength(6);
    expect(sourceNames(items, 'world')).toStrictEqual([]);
  });

  it.each<[string, string, string, string[]]>([
    ['all', '', '', ['n1', 'n2', 'n3', 'n4', 'n5', 'n6']],
    ['crypto', '', '', ['n1', 'n3']],
    ['crypto', 'Alpha Wire', '', ['n3']],
    ['all', '', '  SEC ', ['n1', 'n3']],
    ['markets', 'Chain Daily', '', []],
    ['all', '', 'second WAVE', ['n3']],
  ])('tab %s, source %j, search %j', (tab, source, search, ids) => {
    expect(filterHeadlines(items, { tab, source, search }).map((x) => x.id)).toStrictEqual(ids);
  });

  it('shows 95 rows 40, 80 then 95 at a time', () => {
    const rows = Array.from({ length: 95 }, (_, i) => h(i, 'crypto', 'Wire'));
    const steps = [1, 2, 3].map((clicks) => page(rows, PAGE_SIZE * clicks));
    expect(steps.map((s) => [s.shown.length, s.remaining])).toStrictEqual([
      [40, 55],
      [80, 15],
      [95, 0],
    ]);
    expect(steps[1].shown[79].id).toBe('n79');
  });
});

describe('keyword highlight', () => {
  const keywords = [
    { id: 'a', keyword: 'ETF', enabled: false },
    { id: 'b', keyword: 'SEC', enabled: true },
    { id: 'c', keyword: 'Halving', enabled: true },
  ];

  it.each<[string, string | null]>([
    ['SEC sues exchange', 'sec'],
    ['Bitcoin holds for a second week', 'sec'],
    ['Halving countdown: SEC silent', 'sec'],
    ['Spot ETF inflows rise', null],
    ['Quiet day', null],
  ])('%j matches %j', (title, expected) => {
    expect(matchedKeyword(title, activeKeywords(keywords))).toBe(expected);
  });

  it('names the first enabled keyword in list order', () => {
    expect(matchedKeyword('halving and sec', activeKeywords(keywords))).toBe('sec');
    expect(activeKeywords(keywords)).toStrictEqual(['sec', 'halving']);
  });
});

describe('feed health', () => {
  it('counts live sources and flags a failing one', () => {
    expect(feedHealth(null)).toBeNull();
    expect(feedHealth({ checkedAt: 1, sources: [] })).toBeNull();
    const status = {
      checkedAt: 1,
      sources: [
        { source: 'A', category: 'crypto' as const, ok: true, error: undefined, items: 20, new: 1 },
        { source: 'B', category: 'world' as const, ok: false, error: 'timeout' },
      ],
    };
    expect(feedHealth(status)).toStrictEqual({ ok: 1, total: 2, failing: true });
    expect(feedHealth({ ...status, sources: [status.sources[0]] })).toStrictEqual({ ok: 1, total: 1, failing: false });
  });
});

describe('latestOnly', () => {
  it('drops an answer that arrives after a newer one was applied', async () => {
    const track = latestOnly();
    const applied: string[] = [];
    let settleFirst!: (v: string) => void;
    const first = track(new Promise<string>((r) => (settleFirst = r)), (v) => applied.push(v));
    await track(Promise.resolve('second'), (v) => applied.push(v));
    settleFirst('first');
    await first;
    expect(applied).toStrictEqual(['second']);
  });
});
