// Event half of the bridge: the shell calls __vorlanEvents with batches of [name, payload] in the
// order the back end emitted them.

export type Unlisten = () => void;
type Listener = (payload: unknown) => void;

const listeners = new Map<string, Set<Listener>>();

/** Hands each event of a batch to the listeners of its name; names nobody listens to are dropped. */
export function deliver(batch: ReadonlyArray<readonly [string, unknown]>): void {
  if (!Array.isArray(batch)) return;
  for (const entry of batch) {
    if (!Array.isArray(entry)) continue;
    const set = listeners.get(entry[0]);
    if (!set) continue;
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
