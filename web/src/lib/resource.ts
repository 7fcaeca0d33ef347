// Polling stores for data the page fetches itself, and a seeded generator for stable demo data.
import { PreviewError } from './data';

export interface ResourceState<T> {
  data: T | null;
  loading: boolean;
  error: string | null;
  demo: boolean;
  updatedAt: number;
}

export interface ResourceOptions<T> {
  load: () => Promise<T>;
  /** Demo data for a plain browser, used when `load` fails with a `PreviewError`. */
  mock?: () => T;
  /** Milliseconds between loads while subscribed; 0 loads only when first subscribed. */
  interval?: number;
}

export interface Resource<T> {
  subscribe(run: (state: ResourceState<T>) => void): () => void;
  refresh(): Promise<void>;
}

export function createResource<T>({ load, mock, interval = 120_000 }: ResourceOptions<T>): Resource<T> {
  let state: ResourceState<T> = { data: null, loading: false, error: null, demo: false, updatedAt: 0 };
  const subscribers = new Set<(s: ResourceState<T>) => void>();
  let timer: ReturnType<typeof setInterval> | undefined;
  let running = false;

  const set = (patch: Partial<ResourceState<T>>) => {
    state = { ...state, ...patch };
    for (const run of [...subscribers]) run(state);
  };

  async function refresh(): Promise<void> {
    // Loads never overlap: a slow service must not pile up requests.
    if (running) return;
    running = true;
    set({ loading: true });
    try {
      const data = await load();
      set({ data, loading: false, error: null, demo: false, updatedAt: Date.now() });
    } catch (err) {
      if (err instanceof PreviewError && mock) {
        set({ data: mock(), loading: false, error: null, demo: true, updatedAt: Date.now() });
      } else {
        console.warn('resource load failed', err);
        set({ loading: false, error: err instanceof Error ? err.message : String(err) });
      }
    } finally {
      running = false;
    }
  }

  return {
    subscribe(run) {
      subscribers.add(run);
      run(state);
      if (subscribers.size === 1) {
        void refresh();
        if (interval !== 0) timer = setInterval(() => void refresh(), interval);
      }
      return () => {
        if (!subscribers.delete(run)) return;
        if (subscribers.size === 0) {
          clearInterval(timer);
          timer = undefined;
        }
      };
    },
    refresh,
  };
}

/** Linear congruential generator: the same seed always gives the same sequence in [0, 1). */
export function seededRandom(seed = 1): () => number {
  let x = seed >>> 0;
  return () => {
    x = (x * 1664525 + 1013904223) % 4294967296;
    return x / 4294967296;
  };
}
