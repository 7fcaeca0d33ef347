// A number store that glides to each new target (cubic-out by default), restarting from wherever
// it is shown. Every glide of the page runs on one shared frame loop, which asks for frames only
// while some glide is under way; a watchdog lands every glide on its target when no frame came for
// a whole glide (a hidden or starved page), so the figure shown never stays behind the last target.
// A store nobody shows (no subscriber) lands at once: there is nothing to animate.
import { writable, type Readable } from 'svelte/store';
import { cubicOut } from 'svelte/easing';
import { cancelFrameJob, onNextFrame } from './frameLoop';
import { loopsAllowed } from './motion';

export interface NumberTween extends Readable<number> {
  /** `duration` 0 lands at once (a first price replacing a seed). */
  set(target: number, options?: { duration?: number }): Promise<void>;
  update(fn: (target: number) => number): Promise<void>;
  /** The value the store is heading for. */
  readonly target: number;
  /** The targets alone, for a reader that shows the latest figure without the glide: reading it
   *  starts no glide and wakes no frame. */
  readonly landed: Readable<number>;
}

export interface TweenOptions {
  duration?: number;
  easing?: (t: number) => number;
}

const WATCH_SLACK_MS = 100;

// Where the endless loops stand still (software rendering, reduced motion, a window out of sight
// or focus) a glide lands at once too: each of its frames repaints the figure, and there that costs
// more than the glide is worth.
let glidesAllowed = true;
loopsAllowed.subscribe((on) => (glidesAllowed = on));

interface Glide {
  /** Shows the value at `now`; false once landed. */
  step(now: number): boolean;
  land(): void;
  duration: number;
}

// ---- the shared loop (a job of the page's one frame callback) ----
const glides = new Set<Glide>();
let frame = false;
let watchdog: ReturnType<typeof setTimeout> | undefined;
let framesSinceWatch = 0;

function tick() {
  frame = false;
  framesSinceWatch++;
  const now = performance.now();
  for (const g of glides) if (!g.step(now)) glides.delete(g);
  if (glides.size > 0) {
    frame = true;
    onNextFrame(tick);
  } else stopWatch();
}

function longestGlide(): number {
  let ms = 0;
  for (const g of glides) ms = Math.max(ms, g.duration);
  return ms;
}

function watch() {
  watchdog = undefined;
  if (glides.size === 0) return;
  if (framesSinceWatch === 0) {
    // No frame for a whole glide: land them all.
    for (const g of [...glides]) g.land();
    return;
  }
  framesSinceWatch = 0;
  watchdog = setTimeout(watch, longestGlide() + WATCH_SLACK_MS);
}

function stopWatch() {
  clearTimeout(watchdog);
  watchdog = undefined;
}

function run(g: Glide) {
  glides.add(g);
  if (!frame) {
    frame = true;
    onNextFrame(tick);
  }
  if (!watchdog) {
    framesSinceWatch = 0;
    watchdog = setTimeout(watch, g.duration + WATCH_SLACK_MS);
  }
}

function stop(g: Glide) {
  glides.delete(g);
  if (glides.size > 0) return;
  if (frame) cancelFrameJob(tick);
  frame = false;
  stopWatch();
}

/** Glides under way, for tests and the frame budget check. */
export const activeGlides = (): number => glides.size;

export function numberTween(start: number, { duration = 400, easing = cubicOut }: TweenOptions = {}): NumberTween {
  let watchers = 0;
  const store = writable(start, () => {
    watchers++;
    return () => {
      watchers--;
    };
  });
  const landed = writable(start);
  let shown = start;
  let from = start;
  let target = start;
  let startedAt = 0;
  let running = false;
  // The promise of the glide under way; a new target settles the one it replaces.
  let settle: (() => void) | undefined;

  const show = (v: number) => {
    shown = v;
    store.set(v);
  };
  const valueAt = (now: number) => {
    const p = (now - startedAt) / duration;
    return p >= 1 ? target : from + (target - from) * easing(Math.max(0, p));
  };
  const glide: Glide = {
    duration,
    step(now) {
      if (now - startedAt >= duration) {
        finish();
        return false;
      }
      show(valueAt(now));
      return true;
    },
    land() {
      stop(glide);
      finish();
    },
  };
  function finish() {
    running = false;
    show(target);
    settle?.();
    settle = undefined;
  }

  const set = (next: number, options: { duration?: number } = {}): Promise<void> => {
    if (next === target && !running) return Promise.resolve();
    const now = performance.now();
    from = running ? valueAt(now) : shown;
    target = next;
    landed.set(next);
    startedAt = now;
    settle?.();
    const done = new Promise<void>((resolve) => (settle = resolve));
    const canAnimate =
      duration > 0 &&
      glidesAllowed &&
      options.duration !== 0 &&
      watchers > 0 &&
      Number.isFinite(from) &&
      Number.isFinite(next) &&
      typeof requestAnimationFrame === 'function' &&
      !(typeof document !== 'undefined' && document.hidden);
    if (!canAnimate) {
      glide.land();
      return done;
    }
    running = true;
    run(glide);
    return done;
  };

  return {
    subscribe: store.subscribe,
    set,
    update: (fn) => set(fn(target)),
    get target() {
      return target;
    },
    landed: { subscribe: landed.subscribe },
  };
}
