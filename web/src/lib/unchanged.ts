// Telling data that came again unchanged from data that changed, so a view neither reads it again
// nor redraws what it shows.

/**
 * Same content, value for value, as JSON would tell: the shell sends a book again whole, as a new
 * object, even when nothing in it moved. Cheaper than reading the book again, and allocates nothing.
 */
export function sameContent(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return Number.isNaN(a) && Number.isNaN(b);
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameContent(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  let n = 0;
  for (const k in x) {
    if (!Object.hasOwn(x, k)) continue;
    n++;
    if (!Object.hasOwn(y, k) || !sameContent(x[k], y[k])) return false;
  }
  for (const k in y) if (Object.hasOwn(y, k)) n--;
  return n === 0;
}

/**
 * `next` with each row that equals (by `same`) the previous row of its key replaced by that previous
 * object: a keyed list then redraws only the rows that changed.
 */
export function keepUnchanged<T>(prev: readonly T[], next: T[], key: (row: T) => unknown, same: (a: T, b: T) => boolean): T[] {
  if (prev.length === 0) return next;
  const byKey = new Map(prev.map((r) => [key(r), r]));
  return next.map((r) => {
    const old = byKey.get(key(r));
    return old !== undefined && same(old, r) ? old : r;
  });
}

/** The same own fields with the same values (===), one level deep. */
export function sameFields<T extends object>(a: T, b: T): boolean {
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = Object.keys(x);
  if (keys.length !== Object.keys(y).length) return false;
  for (const k of keys) if (x[k] !== y[k]) return false;
  return true;
}

/** The same items in the same order, each the very object it was or of the same content: a list that
 * only got a new last bar, or came again whole, is told apart without reading every item. */
export function sameItems<T>(a: readonly T[], b: readonly T[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = a.length - 1; i >= 0; i--) if (a[i] !== b[i] && !sameContent(a[i], b[i])) return false;
  return true;
}
