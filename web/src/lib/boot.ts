// Start-up of the boot feeds: one after another, a short gap apart, with progress in `boot`.
import type { Writable } from 'svelte/store';
import { boot as bootStore, type BootProgress } from './stores/market';
import { reportClientError } from './errorReporter';

export type FeedStart = () => (() => void) | void | unknown;
export type BootFeed = readonly [label: string, start: FeedStart];

export interface BootOptions {
  gapMs?: number;
  store?: Writable<BootProgress>;
  report?: (where: string, error: unknown) => void;
  /** Runs once every feed has started (not when cancelled). */
  onFinished?: () => void;
}

/** Starts `feeds` in order; the returned function cancels the rest and stops the started ones. */
export function startBootFeeds(feeds: readonly BootFeed[], options: BootOptions = {}): () => void {
  const { gapMs = 40, store = bootStore, report = reportClientError, onFinished } = options;
  const stops: Array<() => void> = [];
  let cancelled = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let wake: (() => void) | undefined;

  store.set({ total: feeds.length, done: 0, current: feeds[0]?.[0] ?? '', failed: [], finished: false });

  const gap = () =>
    new Promise<void>((resolve) => {
      wake = resolve;
      timer = setTimeout(resolve, gapMs);
    });

  void (async () => {
    for (const [label, start] of feeds) {
      if (cancelled) return;
      store.update((b) => ({ ...b, current: label }));
      let failed = false;
      try {
        const stop = start();
        if (typeof stop === 'function') stops.push(stop as () => void);
      } catch (err) {
        failed = true;
        report(`feed:${label}`, err);
      }
      store.update((b) => ({ ...b, done: b.done + 1, failed: failed ? [...b.failed, label] : b.failed }));
      await gap();
    }
    if (cancelled) return;
    store.update((b) => ({ ...b, current: '', finished: true }));
    onFinished?.();
  })();

  return () => {
    cancelled = true;
    clearTimeout(timer);
    wake?.();
    for (const stop of stops.splice(0)) {
      try {
        stop();
      } catch {
        // a stop function's failure must not keep the others from running
      }
    }
  };
}
