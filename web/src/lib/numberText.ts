// Texts of numbers and times shared by the views: signs that never sit on a zero, prices that
// tell neighbouring levels apart, steps written as decimals, and times of day on a 0–23 clock.

/**
 * The value with `decimals` decimals and its sign: "+" above zero, `minus` below; a value that
 * rounds to zero has none ("0.00", never "-0.00" or "+0.00").
 */
export function signedFixed(v: number, decimals: number, minus = '-'): string {
  const text = Math.abs(v).toFixed(decimals);
  if (Number(text) === 0) return text;
  return (v > 0 ? '+' : minus) + text;
}

/** Decimals a 1-2-5 step needs to be written out: 0.0005 → 4, 50 → 0. */
export function stepDecimals(step: number): number {
  if (!(step > 0) || !Number.isFinite(step)) return 0;
  for (let d = 0; d <= 20; d++) {
    const x = step * 10 ** d;
    if (x >= 1 - 1e-9 && Math.abs(Math.round(x) - x) < 1e-6 * x) return d;
  }
  return 20;
}

/** A step as a plain decimal with en-US grouping: 5e-10 → "0.0000000005", 1000 → "1,000". */
export function stepText(step: number): string {
  const d = stepDecimals(step);
  return step.toLocaleString('en-US', { minimumFractionDigits: d, maximumFractionDigits: d });
}

/**
 * The fewest decimals (0 to 12) at which `format` writes distinct prices distinctly. Prices that
 * differ only by binary noise (a billionth of their size) count as one.
 */
export function distinctDecimals(prices: readonly (number | null | undefined)[], format: (v: number, decimals: number) => string): number {
  const vals = [...new Set(prices.filter((p): p is number => typeof p === 'number' && Number.isFinite(p)))].sort((a, b) => a - b);
  const pairs: [number, number][] = [];
  for (let i = 1; i < vals.length; i++) {
    const a = vals[i - 1];
    const b = vals[i];
    if (b - a > 1e-9 * Math.max(Math.abs(a), Math.abs(b))) pairs.push([a, b]);
  }
  for (let d = 0; d < 12; d++) if (pairs.every(([a, b]) => format(a, d) !== format(b, d))) return d;
  return 12;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Local time of day "HH:MM", 00:00 to 23:59. */
export function clockTime(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** Local "Dec 17, 00:05": short month, day and a 0–23 time. */
export function monthDayTime(ms: number): string {
  return new Date(ms).toLocaleString('en-US', { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
}

/**
 * The chart library's tick texts in UTC, as it writes them itself, but on a 0–23 clock: its own
 * "hour12: false" writes midnight as "24:00".
 */
export function utcTickText(sec: number, level: 'year' | 'month' | 'day' | 'time' | 'seconds', locale = 'en-US'): string {
  const opts: Intl.DateTimeFormatOptions = { timeZone: 'UTC' };
  if (level === 'year') opts.year = 'numeric';
  else if (level === 'month') opts.month = 'short';
  else if (level === 'day') opts.day = 'numeric';
  else {
    Object.assign(opts, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
    if (level === 'seconds') opts.second = '2-digit';
  }
  return new Date(sec * 1000).toLocaleString(locale, opts);
}

/** Local date and time in the page's locale, on a 0–23 clock ("12/17/2026, 00:05:09" in en-US). */
export function localDateTime(ms: number, locale?: string): string {
  const opts: Intl.DateTimeFormatOptions = { year: 'numeric', month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' };
  try {
    return new Date(ms).toLocaleString(locale, opts);
  } catch {
    // a language tag Intl does not take
    return new Date(ms).toLocaleString('en-US', opts);
  }
}
