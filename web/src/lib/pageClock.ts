// The page's one clock for what it shows as an age or a countdown. It ticks on the second while
// something on screen reads it and the page is shown; hidden, it sleeps, and it reads the time
// afresh the moment the page is shown again. Texts built from it change only when their words do,
// so a row whose age still reads "3m" is not touched.
import { readable, type Readable } from 'svelte/store';

export const PAGE_CLOCK_MS = 1000;

interface ClockDocument {
  readonly hidden: boolean;
  addEventListener(type: 'visibilitychange', fn: () => void): void;
  removeEventListener(type: 'visibilitychange', fn: () => void): void;
}

export interface ClockSources {
  now?: () => number;
  doc?: ClockDocument;
  periodMs?: number;
}

/** A clock store: Unix ms, ticking each `periodMs` on its boundaries while subscribed and shown. */
// `Date.now` is looked up at each reading, not once: a test's fake clock replaces it later.
export function createPageClock({ now = () => Date.now(), doc, periodMs = PAGE_CLOCK_MS }: ClockSources = {}): Readable<number> {
  let setNow: ((t: number) => void) | null = null;
  const ticks = readable(now(), (set) => {
    setNow = set;
    const page = doc ?? (typeof document === 'undefined' ? undefined : document);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    };
    const tick = () => {
      const t = now();
      set(t);
      // On the boundary, so every age on screen turns over in the same tick.
      timer = setTimeout(tick, periodMs - (t % periodMs));
    };
    const follow = () => {
      stop();
      if (!page?.hidden) tick();
    };
    page?.addEventListener('visibilitychange', follow);
    follow();
    return () => {
      setNow = null;
      stop();
      page?.removeEventListener('visibilitychange', follow);
    };
  });
  return {
    subscribe(run, invalidate) {
      // A view that opens between two ticks reads the time as it is, not as it was at the last one.
      const running = setNow;
      const stop = ticks.subscribe(run, invalidate);
      running?.(now());
      return stop;
    },
  };
}

export const pageClock: Readable<number> = createPageClock();

/**
 * The clock read once a step of `ms` (a multiple of a second): the time as it is when a step
 * begins, so a reader wakes once a step and still reads the true time.
 */
export function clockEvery(ms: number, clock: Readable<number> = pageClock): Readable<number> {
  return readable(Date.now(), (set) => {
    let step: number | null = null;
    return clock.subscribe((t) => {
      const s = Math.floor(t / ms);
      if (s === step) return;
      step = s;
      set(t);
    });
  });
}
