// Texts of numbers and times shared by the views: signs that never sit on a zero, prices that
// tell neighbouring levels apart, steps written as decimals, and times of day on a 0–23 clock.

/**
 * The value with `decimals` decimals and its sign: "+" above zero, `minus` below; a value that
 * rounds to zero has none ("0.00", never "-0.00"), or `zero` where a "+" goes on every value ≥ 0.
 */
export function signedFixed(v: number, decimals: number, minus = '-', zero = ''): string {
  const text = Math.abs(v).toFixed(decimals);
  if (Number(text) === 0) return zero + text;
  return (v > 0 ? '+' : minus) + text;
}

/** The value with `decimals` decimals and a minus only when it does not round to zero. */
export const fixedText = (v: number, decimals: number): string => signedFixed(v, decimals, '-', '').replace(/^\+/, '');

/**
 * `v` to `digits` significant digits written as a plain decimal, never in exponent form:
 * 1.234e-7 at 2 digits → "0.00000012", 1234.5 → "1200".
 */
export function significantText(v: number, digits: number, trim = false): string {
  if (!Number.isFinite(v)) return '—';
  const rounded = Number(v.toPrecision(digits));
  if (rounded === 0) return '0';
  const exponent = Math.floor(Math.log10(Math.abs(rounded)));
  const text = fixedText(rounded, Math.min(20, Math.max(0, digits - 1 - exponent)));
  return trim && text.includes('.') ? text.replace(/\.?0+$/, '') : text;
}

/** A last band of `digits` significant digits as a plain decimal (see `significantText`), `trim`med of trailing zeros. */
export const significantBand = (digits: number, { suffix = '', trim = false } = {}): Band => ({
  min: 0,
  div: 1,
  suffix,
  decimals: 0,
  format: (x) => significantText(x, digits, trim),
  round: (x) => Number(x.toPrecision(digits)),
});

/** One band of a compact figure: from `min` up, the value ÷ `div` with `decimals` and `suffix`. */
export interface Band {
  min: number;
  div: number;
  suffix: string;
  decimals: number;
  /** en-US digit grouping ("1,234"). */
  group?: boolean;
  /** `decimals` at most, trailing zeros dropped ("1.5", not "1.50"). */
  trim?: boolean;
  /** A form of its own for the value ÷ `div` (a locale's grouping, significant digits)... */
  format?: (x: number) => string;
  /** ...and the value it rounds that to, when not to `decimals` decimals. */
  round?: (x: number) => number;
}

/** Bands from rows [min, div, suffix, decimals], largest first. */
export const bands = (rows: readonly (readonly [number, number, string, number])[], opts: Pick<Band, 'group' | 'trim'> = {}): Band[] =>
  rows.map(([min, div, suffix, decimals]) => ({ min, div, suffix, decimals, ...opts }));

const numberFormats = new Map<string, Intl.NumberFormat>();
function grouped(decimals: number, trim: boolean): Intl.NumberFormat {
  const key = `${decimals}${trim ? 't' : ''}`;
  let f = numberFormats.get(key);
  if (!f) {
    f = new Intl.NumberFormat('en-US', { minimumFractionDigits: trim ? 0 : decimals, maximumFractionDigits: decimals });
    numberFormats.set(key, f);
  }
  return f;
}

const bandRounded = (a: number, b: Band) => {
  const x = a / b.div;
  return (b.round ? b.round(x) : Number(x.toFixed(b.decimals))) * b.div;
};

const bandNumber = (a: number, b: Band) => {
  const x = a / b.div;
  if (b.format) return b.format(x);
  if (b.group) return grouped(b.decimals, b.trim === true).format(x);
  const text = x.toFixed(b.decimals);
  return b.trim && text.includes('.') ? text.replace(/\.?0+$/, '') : text;
};

export type SignRule =
  /** "-" below zero only. */
  | 'minus'
  /** "+" above zero, "-" below. */
  | 'plus'
  /** "+" on zero and above, "-" below. */
  | 'plusZero'
  /** No sign: the magnitude. */
  | 'none';

export interface FigureOptions {
  /** Written between the sign and the figure: "$" gives "-$1.20M". */
  prefix?: string;
  sign?: SignRule;
  minus?: string;
}

/**
 * `v` in the band of its magnitude, as the band writes it, with its sign. A value that rounds up to
 * the next band's threshold is written in that band ("$1.00M", never "$1000.0K"); one that rounds
 * to zero carries no minus. Bands largest first; a magnitude below the last band's `min` is
 * written in the last band.
 */
export function bandText(v: number, table: readonly Band[], { prefix = '', sign = 'minus', minus = '-' }: FigureOptions = {}): string {
  if (!Number.isFinite(v) || table.length === 0) return '—';
  const a = Math.abs(v);
  let i = table.findIndex((b) => a >= b.min);
  if (i < 0) i = table.length - 1;
  while (i > 0 && bandRounded(a, table[i]) >= table[i - 1].min) i--;
  const b = table[i];
  const text = bandNumber(a, b);
  const zero = bandRounded(a, b) === 0;
  const mark =
    sign === 'none' ? '' : zero ? (sign === 'plusZero' ? '+' : '') : v < 0 ? minus : sign === 'plus' || sign === 'plusZero' ? '+' : '';
  return `${mark}${prefix}${text}${b.suffix}`;
}

/**
 * A coin's price as the market views write it: 8 decimals below 0.001, 4 below 1, 2 below 100,
 * else en-US grouping with 2; the decimals are kept ("147.20", never "147.2"), and a price that
 * rounds into the next band reads in it (0.99999 → "1.00").
 */
export const COIN_PRICE_BANDS: readonly Band[] = [
  ...bands([[100, 1, '', 2]], { group: true }),
  ...bands([
    [1, 1, '', 2],
    [0.001, 1, '', 4],
    [0, 1, '', 8],
  ]),
];

export function coinPriceText(v: number | null | undefined): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return '—';
  return bandText(v, COIN_PRICE_BANDS);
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

/** A coin amount's unit and its decimals: en-US grouping, at most this many. */
export interface FlowUnit {
  unit: 'BTC' | 'ETH';
  decimals: number;
}
export const BTC_UNIT: FlowUnit = { unit: 'BTC', decimals: 1 };
export const ETH_UNIT: FlowUnit = { unit: 'ETH', decimals: 0 };

/** "1,583.1 BTC", "-3,277 ETH": at most the unit's decimals, or exactly that many with `exact`. */
export function amountText(v: number, u: FlowUnit, { exact = false, sign = 'minus' }: { exact?: boolean; sign?: SignRule } = {}): string {
  return bandText(v, [{ min: 0, div: 1, suffix: ` ${u.unit}`, decimals: u.decimals, group: true, trim: !exact }], { sign });
}
