// JSON text with no lone UTF-16 surrogate in it. Text pasted or cut inside an emoji can hold half
// of a pair; JSON.stringify writes it as an escape such as \ud83d, which strict readers refuse.

const SURROGATES = /[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g;
const LONE = /[\uD800-\uDFFF]/;

/** `text` with each lone surrogate replaced by U+FFFD; pairs stay. */
export function wellFormed(text: string): string {
  if (!LONE.test(text)) return text;
  return text.replace(SURROGATES, (m) => (m.length === 2 ? m : '\uFFFD'));
}

function mend(_key: string, value: unknown): unknown {
  if (typeof value === 'string') return wellFormed(value);
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return value;
  const keys = Object.keys(value);
  if (!keys.some((k) => LONE.test(k))) return value;
  return Object.fromEntries(keys.map((k) => [wellFormed(k), (value as Record<string, unknown>)[k]]));
}

/** JSON.stringify of `value`, lone surrogates in its texts and keys written as U+FFFD. */
export function wellFormedJson(value: unknown): string {
  return JSON.stringify(value, mend);
}
