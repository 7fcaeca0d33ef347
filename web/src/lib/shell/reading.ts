// What the mounted views read of the heavy events. The shell sends such an event only for the keys
// some view reads (a coin's merged book), so each view says what it reads for as long as it is
// mounted; the page tells the shell the union whenever it changes, one message for a whole view
// switch (the old view's release and the new one's read land in the same turn).

export const READING_EVENT = 'vorlan:reading';

type Unread = (key: string) => void;

// event name -> key -> how many readers
const readers = new Map<string, Map<string, number>>();
// What the shell was last told, per event name (the sorted keys).
const told = new Map<string, string>();
const unreadHooks = new Map<string, Set<Unread>>();
// Keys let go since the last telling; those still unread then are gone.
const released = new Map<string, Set<string>>();
let pending = false;
// Events nobody needs while the window is hidden (minimised, or another workspace's): their
// readers count again, and get the latest at once, when it shows.
const shownOnly = new Set<string>();
let hidden = false;

function keysOf(name: string): string[] {
  if (hidden && shownOnly.has(name)) return [];
  return [...(readers.get(name)?.keys() ?? [])].sort();
}

function tell(): void {
  pending = false;
  const changed: Record<string, string[]> = {};
  let any = false;
  for (const name of new Set([...readers.keys(), ...told.keys()])) {
    const keys = keysOf(name);
    const text = keys.join('\n');
    if (told.get(name) === text) continue;
    told.set(name, text);
    changed[name] = keys;
    any = true;
  }
  if (any && typeof document !== 'undefined')
    document.dispatchEvent(new CustomEvent(READING_EVENT, { detail: JSON.stringify(changed) }));
  const gone = [...released];
  released.clear();
  for (const [name, keys] of gone)
    for (const key of keys) if (!isRead(name, key)) for (const hook of unreadHooks.get(name) ?? []) hook(key);
}

function schedule(): void {
  if (pending) return;
  pending = true;
  queueMicrotask(tell);
}

/**
 * Reads `keys` of event `name` until the returned function is called (a second call does nothing).
 * A key read twice stays read until both let go.
 */
export function read(name: string, keys: Iterable<string>): () => void {
  const mine = [...new Set(keys)].filter((k) => typeof k === 'string' && k !== '');
  let counts = readers.get(name);
  if (!counts) {
    counts = new Map();
    readers.set(name, counts);
  }
  for (const key of mine) counts.set(key, (counts.get(key) ?? 0) + 1);
  if (mine.length > 0) schedule();
  let done = false;
  return () => {
    if (done) return;
    done = true;
    const now = readers.get(name);
    if (!now) return;
    for (const key of mine) {
      const n = (now.get(key) ?? 0) - 1;
      if (n > 0) now.set(key, n);
      else now.delete(key);
    }
    if (now.size === 0) readers.delete(name);
    if (mine.length === 0) return;
    let keys = released.get(name);
    if (!keys) released.set(name, (keys = new Set()));
    for (const key of mine) keys.add(key);
    schedule();
  };
}

/** True while some mounted reader reads `key` of `name`. */
export function isRead(name: string, key: string): boolean {
  if (hidden && shownOnly.has(name)) return false;
  return (readers.get(name)?.get(key) ?? 0) > 0;
}

/** `name` is read only while the page is shown: hidden, it reads nothing of it. */
export function readOnlyWhileShown(name: string): void {
  shownOnly.add(name);
}

function onVisibility(): void {
  if (document.hidden === hidden) return;
  hidden = document.hidden;
  if (hidden)
    for (const name of shownOnly) {
      const keys = [...(readers.get(name)?.keys() ?? [])];
      if (keys.length === 0) continue;
      let gone = released.get(name);
      if (!gone) released.set(name, (gone = new Set()));
      for (const key of keys) gone.add(key);
    }
  schedule();
}

if (typeof document !== 'undefined') {
  hidden = document.hidden;
  document.addEventListener('visibilitychange', onVisibility);
}

/** Calls `hook` with each key of `name` that nobody reads any more, once the shell is told so. */
export function onUnread(name: string, hook: Unread): () => void {
  let hooks = unreadHooks.get(name);
  if (!hooks) {
    hooks = new Set();
    unreadHooks.set(name, hooks);
  }
  hooks.add(hook);
  return () => hooks.delete(hook);
}
