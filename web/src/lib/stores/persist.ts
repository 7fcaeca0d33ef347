// localStorage access for page preferences: an unreadable value gives the default, write failures
// are ignored, so storage can never break start-up.
import type { Readable } from 'svelte/store';

function storage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined; // some browsers throw on access when storage is disabled
  }
}

export function readText(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // quota or privacy mode: the preference just is not kept
  }
}

export function removeKey(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // ignored, as every storage failure
  }
}

/** The stored JSON value, or `fallback` when absent or unparsable. */
export function readJson<T>(key: string, fallback: T): T {
  const text = readText(key);
  if (text === null) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function writeJson(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeText(key, text);
}

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/** The stored JSON object spread over `defaults`; the defaults alone when absent or not an object. */
export function loadStoredObject<T extends object>(key: string, defaults: T): T {
  const stored = readJson<unknown>(key, null);
  return isPlainObject(stored) ? ({ ...defaults, ...stored } as T) : { ...defaults };
}

/** Writes the store's value as JSON under `key` on every change, the current value included. */
export function persistStore(store: Readable<unknown>, key: string): () => void {
  return store.subscribe((value) => writeJson(key, value));
}
