// Event half of the bridge: the shell calls __vorlanEvents with batches of [name, payload] in the
// order the back end emitted them.

import { noteDelay } from './eventDelays';

export type Unlisten = () => void;
type Listener = (payload: unknown) => void;

const listeners = new Map<string, Set<Listener>>();

// A third member, only while the shell stamps events, is the back end's emission time.
type Entry = readonly [name: string, payload: unknown, emittedUs?: number];

// Until the page's feeds listen (`releaseHeld`), events are held instead of dropped, so a venue that
// connected while the page was loading is not shown as down: the latest exchange-status of each
// venue and a short queue of the rest.
export const HELD_MAX = 64;
const HELD_VENUES_MAX = 64;
let holding = true;
const heldStatus = new Map<string, Entry>();
let heldRest: Entry[] = [];

// The shell's batch is outside input.
const isEntry = (e: unknown): e is Entry => Array.isArray(e) && typeof e[0] === 'string';

function hold(entry: Entry): void {
  const payload = entry[1] as { exchange?: unknown } | null;
  if (entry[0] === 'exchange-status' && typeof payload?.exchange === 'string') {
    heldStatus.delete(payload.exchange);
    if (heldStatus.size < HELD_VENUES_MAX) heldStatus.set(payload.exchange, entry);
    return;
  }
  heldRest.push(entry);
  if (heldRest.length > HELD_MAX) heldRest = heldRest.slice(-HELD_MAX);
}

/**
 * Called once the page's feeds listen: delivers what was held and from then on hands events over
 * as they come. Also tells the shell, which holds what it emits until then.
 */
export function releaseHeld(): void {
  if (!holding) return;
  holding = false;
  const held = [...heldStatus.values(), ...heldRest];
  heldStatus.clear();
  heldRest = [];
  dispatch(held);
  if (typeof document !== 'undefined') document.dispatchEvent(new CustomEvent('vorlan:listening'));
}

/** Hands each event of a batch to the listeners of its name; names nobody listens to are dropped. */
export function deliver(batch: ReadonlyArray<Entry>): void {
  if (!Array.isArray(batch)) return;
  if (holding) {
    for (const entry of batch as ReadonlyArray<unknown>) if (isEntry(entry)) hold(entry);
    return;
  }
  dispatch(batch);
}

function dispatch(batch: ReadonlyArray<Entry>): void {
  for (const entry of batch) {
    if (!Array.isArray(entry)) continue;
    const set = listeners.get(entry[0]);
    if (!set) continue;
    if (entry.length > 2 && typeof entry[2] === 'number') noteDelay(entry[0], entry[2]);
    for (const listener of [...set]) {
      // A listener removed by an earlier one in this delivery no longer hears it.
      if (!set.has(listener)) continue;
      try {
        listener(entry[1]);
      } catch (err) {
        // One failing listener must not starve the others; the page's error handlers still see it.
        queueMicrotask(() => {
          throw err;
        });
      }
    }
  }
}

/** Calls `callback` with the payload of every `name` event until the returned function is called. */
export function listen<T = unknown>(name: string, callback: (payload: T) => void): Unlisten {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  // Own wrapper per registration: the same callback registered twice is two subscriptions.
  const listener: Listener = (payload) => callback(payload as T);
  set.add(listener);
  const owner = set;
  return () => {
    owner.delete(listener);
    if (owner.size === 0 && listeners.get(name) === owner) listeners.delete(name);
  };
}

if (typeof window !== 'undefined') window.__vorlanEvents = deliver;
