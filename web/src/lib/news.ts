// The news view's and the ticker's rules: categories, filters, paging, keyword matches, feed
// health and the ages of headlines.
import type { NewsKeyword, NewsStatusPayload } from './backendTypes';

export interface Headline {
  id: string;
  title: string;
  link: string;
  source: string;
  category: string;
  publishedAt: unknown;
}

export const NEWS_TABS = [
  { key: 'all', label: 'All' },
  { key: 'crypto', label: 'Crypto' },
  { key: 'markets', label: 'Markets' },
  { key: 'policy', label: 'Policy' },
  { key: 'world', label: 'World' },
  { key: 'ostrel', label: 'Ostrel' },
] as const;

export type NewsTab = (typeof NEWS_TABS)[number]['key'];

export const DEFAULT_TAB: NewsTab = 'crypto';
export const PAGE_SIZE = 40;

/**
 * Unix ms of a headline's publication: a number is epoch milliseconds, a text is parsed as a date;
 * null when neither gives a time. Some feeds (and the preview) send date texts.
 */
export function publishedAtMs(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim()) {
    const t = Date.parse(value);
    return Number.isFinite(t) ? t : null;
  }
  return null;
}

/** The news view's age: rounded; "" when the time cannot be read. */
export function feedAge(publishedAt: unknown, now: number): string {
  const t = publishedAtMs(publishedAt);
  if (t === null) return '';
  const s = Math.max(0, Math.round((now - t) / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.round(s / 60)}m`;
  return `${Math.round(s / 3600)}h`;
}

/** The ticker's age: whole units, with days; "" when the time cannot be read. */
export function tickerAge(publishedAt: unknown, now: number): string {
  const t = publishedAtMs(publishedAt);
  if (t === null) return '';
  const s = Math.max(0, Math.floor((now - t) / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86_400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86_400)}d`;
}

/** "source · age", or the source alone when there is no age. */
export function byline(source: string, age: string): string {
  return age ? `${source} · ${age}` : source;
}

export const inTab = (h: Headline, tab: string) => tab === 'all' || h.category === tab;

export function tabCounts(items: readonly Headline[]): Record<NewsTab, number> {
  const counts = Object.fromEntries(NEWS_TABS.map((t) => [t.key, 0])) as Record<NewsTab, number>;
  for (const h of items) {
    counts.all++;
    if (Object.hasOwn(counts, h.category) && h.category !== 'all') counts[h.category as NewsTab]++;
  }
  return counts;
}

/** The distinct sources of the tab's headlines, alphabetically. */
export function sourceNames(items: readonly Headline[], tab: string): string[] {
  const names = new Set<string>();
  for (const h of items) if (inTab(h, tab)) names.add(h.source);
  return [...names].sort((a, b) => a.localeCompare(b));
}

export interface NewsFilter {
  tab: string;
  /** '' for every source. */
  source: string;
  search: string;
}

export function filterHeadlines(items: readonly Headline[], { tab, source, search }: NewsFilter): Headline[] {
  const needle = search.trim().toLowerCase();
  return items.filter(
    (h) => inTab(h, tab) && (!source || h.source === source) && (!needle || String(h.title).toLowerCase().includes(needle)),
  );
}

/** The shown slice and how many older rows "Show more" would add to. */
export function page<T>(rows: readonly T[], size: number): { shown: T[]; remaining: number } {
  const shown = rows.slice(0, size);
  return { shown, remaining: rows.length - shown.length };
}

/** Enabled keywords, lower-cased, in list order. */
export function activeKeywords(keywords: readonly NewsKeyword[]): string[] {
  return keywords.filter((k) => k.enabled && k.keyword).map((k) => k.keyword.toLowerCase());
}

/** The first keyword found anywhere in the title, also inside a word ("sec" in "second"). */
export function matchedKeyword(title: string, keywords: readonly string[]): string | null {
  const lower = String(title).toLowerCase();
  return keywords.find((k) => lower.includes(k)) ?? null;
}

export interface FeedHealth {
  ok: number;
  total: number;
  failing: boolean;
}

export function feedHealth(status: NewsStatusPayload | null): FeedHealth | null {
  const sources = status?.sources ?? [];
  if (sources.length === 0) return null;
  const ok = sources.filter((s) => s.ok).length;
  return { ok, total: sources.length, failing: ok < sources.length };
}

export function sourceTitle(s: NewsStatusPayload['sources'][number]): string {
  return s.ok ? `${s.items ?? 0} items in feed` : (s.error ?? '');
}

/**
 * Applies keyword-command answers in the order the calls were made: an answer older than one
 * already applied is dropped.
 */
export function latestOnly() {
  let issued = 0;
  let applied = 0;
  return function track<T>(call: Promise<T>, apply: (value: T) => void): Promise<T> {
    const seq = ++issued;
    return call.then((value) => {
      if (seq > applied) {
        applied = seq;
        apply(value);
      }
      return value;
    });
  };
}
