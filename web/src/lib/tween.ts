// A number store that glides to each new target (cubic-out by default), restarting from wherever
// it is shown. Frames are asked for only while a glide is under way, and a watchdog lands the value
// on its target when no frame came for a whole glide (a hidden or starved page), so the figure
// shown never stays behind the last target.
import { writable, type Readable } from 'svelte/store';
import { cubicOut } from 'svelte/easing';

export interface NumberTween extends Readable<number> {
  set(target: number): Promise<void>;
  update(fn: (target: number) => number): Promise<void>;
  /** The value the store is heading for. */
  readonly target: number;
}

export interface TweenOptions {
  duration?: number;
  easing?: (t: number) => number;
}

const WATCH_SLACK_MS = 100;

export function numberTween(start: number, { duration = 400, easing = cubicOut }: TweenOptions = {}): NumberTween {
  const store = writable(start);
  let shown = start;
  let from = start;
  let target = start;
  let startedAt = 0;
  let frame = 0;
  let watchdog: ReturnType<typeof setTimeout> | undefined;
  let framesSinceWatch = 0;
  // The promise of the glide under way; a new target settles the one it replaces.
  let settle: (() => void) | undefined;

  const show = (v: number) => {
    shown = v;
    store.set(v);
  };
  const land = () => {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    clearTimeout(watchdog);
    watchdog = undefined;
    show(target);
    settle?.();
    settle = undefined;
  };
  const valueAt = (now: number) => {
    const p = (now - startedAt) / duration;
    return p >= 1 ? target : from + (target - from) * easing(Math.max(0, p));
  };
  const watch = () => {
    watchdog = undefined;
    if (!frame) return;
    if (framesSinceWatch === 0) return land();
    framesSinceWatch = 0;
    watchdog = setTimeout(watch, duration + WATCH_SLACK_MS);
  };
  const step = () => {
    frame = 0;
    framesSinceWatch++;
    const now = performance.now();
    if (now - startedAt >= duration) return land();
    show(valueAt(now));
    frame = requestAnimationFrame(step);
  };

  const set = (next: number): Promise<void> => {
    const running = frame !== 0;
    if (next === target && !running) return Promise.resolve();
    const now = performance.now();
    from = running ? valueAt(now) : shown;
    target = next;
    startedAt = now;
    settle?.();
    const done = new Promise<void>((resolve) => (settle = resolve));
    const canAnimate =
      duration > 0 &&
      Number.isFinite(from) &&
      Number.isFinite(next) &&
      typeof requestAnimationFrame === 'function' &&
      !(typeof document !== 'undefined' && document.hidden);
    if (!canAnimate) {
      land();
      return done;
    }
    if (!frame) frame = requestAnimationFrame(step);
    if (!watchdog) {
      framesSinceWatch = 0;
      watchdog = setTimeout(watch, duration + WATCH_SLACK_MS);
    }
    return done;
  };

  return {
    subscribe: store.subscribe,
    set,
    update: (fn) => set(fn(target)),
    get target() {
      return target;
    },
  };
}
