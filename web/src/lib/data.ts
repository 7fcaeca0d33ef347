// Data helpers of the page: the cached HTTP helper over the back end's proxy, a bounded task
// runner, and the number reader used on outside data.
import { httpFetch, shellReady } from './backendApi';
import { LruMap } from './lruMap';

/** Thrown by `cachedFetch` in a plain browser, where the back end's proxy does not exist. */
export class PreviewError extends Error {
  constructor(message = 'browser preview') {
    super(message);
    this.name = 'PreviewError';
  }
}

export interface CachedFetchOptions {
  ttl?: number;
  method?: string;
  body?: unknown;
}

export interface CachedFetchDeps {
  ready: Promise<boolean>;
  fetch: (url: string, init: { method: string; body: unknown }) => Promise<unknown>;
  now: () => number;
  /** Answers kept at most; the least recently used goes first. */
  maxEntries?: number;
}

// Far more distinct requests than the views make between two of their refreshes.
export const CACHED_FETCH_ENTRIES = 256;

/** A `cachedFetch` over the given transport; answers are kept up to a bound, failures never. */
export function createCachedFetch(deps: CachedFetchDeps) {
  const cache = new LruMap<string, { at: number; data: unknown }>(deps.maxEntries ?? CACHED_FETCH_ENTRIES);
  const inFlight = new Map<string, Promise<unknown>>();

  return function cachedFetch<T = unknown>(
    url: string,
    { ttl = 60_000, method = 'GET', body = null }: CachedFetchOptions = {},
  ): Promise<T> {
    const key = method === 'GET' ? url : `${method} ${url} ${JSON.stringify(body)}`;
    const hit = cache.get(key);
    if (hit && deps.now() - hit.at < ttl) return Promise.resolve(hit.data as T);
    const running = inFlight.get(key);
    if (running) return running as Promise<T>;

    const request = (async () => {
      try {
        if (!(await deps.ready)) throw new PreviewError();
        const data = await deps.fetch(url, { method, body });
        cache.set(key, { at: deps.now(), data });
        return data;
      } finally {
        inFlight.delete(key);
      }
    })();
    inFlight.set(key, request);
    return request as Promise<T>;
  };
}

/** The page's HTTP helper: JSON answers of allowed outside services through the back end. */
export const cachedFetch = createCachedFetch({
  ready: shellReady,
  fetch: (url, init) => httpFetch(url, init),
  now: () => Date.now(),
});

/** Runs `tasks` with at most `limit` pending at once; results in task order, null for failures. */
export async function runLimited<T>(tasks: ReadonlyArray<() => Promise<T>>, limit = 4): Promise<(T | null)[]> {
  const results: (T | null)[] = new Array(tasks.length).fill(null);
  let next = 0;
  const worker = async () => {
    while (next < tasks.length) {
      const index = next++;
      try {
        results[index] = await tasks[index]();
      } catch {
        results[index] = null;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, tasks.length) }, worker));
  return results;
}

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

/** A finite number from a number or a decimal text, else null. */
export function toFiniteNumber(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string') {
    const text = value.trim();
    if (!DECIMAL.test(text)) return null;
    const n = Number(text);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}
