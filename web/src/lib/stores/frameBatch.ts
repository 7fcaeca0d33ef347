// Events that come many times a second land once a frame. Each lane holds what came since the last
// frame, the latest payload of each key (a keyed lane) or every payload in order (a list lane), and
// hands it all to its apply function at once, on the page's one frame callback: a frame costs one
// store update per lane, however many events it took. Without frames (tests, no window) a payload
// lands at once. While the page is hidden the lanes wait, a keyed one holding one payload per key
// and a list one at most its cap (the oldest go first), and land on the next frame or when the page
// shows again; a page that stays shown but gets no frame lands them after FRAME_WAIT_MS.
import { framesAvailable, onNextFrame } from '../frameLoop';

export const FRAME_WAIT_MS = 1000;
export const LIST_CAP = 1000;

interface Lane {
  land(): void;
}

const dirty: Lane[] = [];
let waiting: ReturnType<typeof setTimeout> | undefined;
let watchingVisibility = false;

/** Lands every lane's waiting payloads now, in the order the lanes first got one. */
export function landLanes(): void {
  clearTimeout(waiting);
  waiting = undefined;
  for (const lane of dirty.splice(0)) {
    try {
      lane.land();
    } catch (err) {
      queueMicrotask(() => {
        throw err;
      });
    }
  }
}

const hidden = () => typeof document !== 'undefined' && document.hidden;

function watchVisibility() {
  if (watchingVisibility || typeof document === 'undefined') return;
  watchingVisibility = true;
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && dirty.length > 0) landLanes();
  });
}

function noFrameCame() {
  waiting = undefined;
  // A hidden page waits for the visibility change instead.
  if (hidden()) return;
  landLanes();
}

function markDirty(lane: Lane) {
  dirty.push(lane);
  onNextFrame(landLanes, { early: true });
  watchVisibility();
  waiting ??= setTimeout(noFrameCame, FRAME_WAIT_MS);
}

function lane<T, V>(hold: (payload: T) => void, take: () => V[], apply: (values: V[]) => void, now: (payload: T) => V) {
  let pending = false;
  const self: Lane = {
    land() {
      pending = false;
      apply(take());
    },
  };
  return (payload: T) => {
    if (!framesAvailable()) {
      apply([now(payload)]);
      return;
    }
    hold(payload);
    if (!pending) {
      pending = true;
      markDirty(self);
    }
  };
}

/**
 * A keyed lane: the function to call with each payload. `apply` gets one value per key, in the
 * order the keys first came; `merge` folds a key's payloads into its value (by default the latest).
 */
export function keyedLane<T, V = T>(
  key: (payload: T) => string,
  apply: (values: V[]) => void,
  merge: (held: V | undefined, payload: T) => V = (_held, payload) => payload as unknown as V,
): (payload: T) => void {
  const held = new Map<string, V>();
  return lane<T, V>(
    (payload) => {
      const k = key(payload);
      held.set(k, merge(held.get(k), payload));
    },
    () => {
      const values = [...held.values()];
      held.clear();
      return values;
    },
    apply,
    (payload) => merge(undefined, payload),
  );
}

/** A list lane: `apply` gets every payload in the order they came (the latest `cap` of them). */
export function listLane<T>(apply: (payloads: T[]) => void, cap = LIST_CAP): (payload: T) => void {
  let held: T[] = [];
  return lane<T, T>(
    (payload) => {
      held.push(payload);
      if (held.length > cap) held.splice(0, held.length - cap);
    },
    () => {
      const payloads = held;
      held = [];
      return payloads;
    },
    apply,
    (payload) => payload,
  );
}
