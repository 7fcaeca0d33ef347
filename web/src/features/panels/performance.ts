// The week and month tables: day and month layouts on UTC calendar dates, each coin's moves and
// the compounded week. Pure functions over the candle stores.
import { DASH, signed } from '../../lib/dashboard';

export interface PerfCandle {
  time: number;
  open: number | null;
  high?: number | null;
  low?: number | null;
  close: number | null;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const DAY_MS = 86_400_000;

/** (close − open) ÷ open × 100; none without a candle or with an open of 0. */
export function candleChange(c: PerfCandle | undefined): number | null {
  if (!c || !finite(c.open) || !finite(c.close) || c.open === 0) return null;
  return ((c.close - c.open) / c.open) * 100;
}

const dayKey = (ms: number) => new Date(ms).toISOString().slice(0, 10);
const monthKey = (ms: number) => new Date(ms).toISOString().slice(0, 7);

// ---- week ----

export const WEEKDAY_LABELS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'] as const;

export interface WeekDay {
  key: string;
  label: string;
  isToday: boolean;
  isFuture: boolean;
}

/** Monday to Sunday of the UTC week holding `nowMs`. */
export function weekLayout(nowMs: number): WeekDay[] {
  const todayStart = Math.floor(nowMs / DAY_MS) * DAY_MS;
  const d = (new Date(nowMs).getUTCDay() + 6) % 7;
  const monday = todayStart - d * DAY_MS;
  const today = dayKey(todayStart);
  return WEEKDAY_LABELS.map((label, i) => {
    const start = monday + i * DAY_MS;
    const key = dayKey(start);
    return { key, label, isToday: key === today, isFuture: start > nowMs && key !== today };
  });
}

export interface WeekRow {
  symbol: string;
  currentPrice: number | null;
  days: (WeekDay & { pct: number | null })[];
  weekPct: number | null;
}

const lastClose = (list: readonly PerfCandle[]) => {
  const c = list[list.length - 1]?.close;
  return finite(c) ? c : null;
};

export function weekRow(symbol: string, candles: readonly PerfCandle[] | undefined, days: readonly WeekDay[]): WeekRow {
  const list = candles ?? [];
  const byDay = new Map(list.map((c) => [dayKey(c.time * 1000), c]));
  let product = 1;
  let any = false;
  const withPct = days.map((day) => {
    const pct = candleChange(byDay.get(day.key));
    if (pct !== null) {
      product *= 1 + pct / 100;
      any = true;
    }
    return { ...day, pct };
  });
  const today = days.find((d) => d.isToday);
  const todayClose = today ? byDay.get(today.key)?.close : undefined;
  return {
    symbol,
    currentPrice: finite(todayClose) ? todayClose : lastClose(list),
    days: withPct,
    weekPct: any ? (product - 1) * 100 : null,
  };
}

export interface PerfCell {
  text: string;
  cls: string;
  title: string;
}

export function weekCell(day: WeekDay & { pct: number | null }): PerfCell {
  if (day.isFuture) return { text: '·', cls: 'future', title: `${day.label}: hasn't happened yet` };
  if (day.pct === null) return { text: DASH, cls: 'pending', title: `${day.label}: waiting for data` };
  const text = signed(day.pct, 2) + '%';
  return { text, cls: day.pct >= 0 ? 'up' : 'dn', title: `${day.label}: ${text}${day.isToday ? ' — so far today' : ''}` };
}

// ---- month ----

export interface Month {
  key: string;
  label: string;
}

const MONTH_LABEL = new Intl.DateTimeFormat('en-US', { month: 'short', year: '2-digit', timeZone: 'UTC' });

/** The twelve UTC months ending with the one holding `nowMs`, oldest first. */
export function monthLayout(nowMs: number): Month[] {
  const now = new Date(nowMs);
  return Array.from({ length: 12 }, (_, i) => {
    const start = Date.UTC(now.getUTCFullYear(), now.getUTCMonth() - (11 - i), 1);
    return { key: monthKey(start), label: MONTH_LABEL.format(start) };
  });
}

export interface MonthRow {
  symbol: string;
  currentPct: number | null;
  currentPrice: number | null;
  months: { label: string; pct: number | null; isCurrent: boolean }[];
}

export function monthRow(symbol: string, candles: readonly PerfCandle[] | undefined, months: readonly Month[]): MonthRow {
  const list = candles ?? [];
  const byMonth = new Map(list.map((c) => [monthKey(c.time * 1000), c]));
  const current = byMonth.get(months[months.length - 1]?.key ?? '');
  return {
    symbol,
    currentPct: candleChange(current),
    currentPrice: finite(current?.close) ? current.close : lastClose(list),
    months: months.map((m, i) => ({ label: m.label, pct: candleChange(byMonth.get(m.key)), isCurrent: i === months.length - 1 })),
  };
}

export interface HeatCell extends PerfCell {
  opacity: number;
}

export function heatCell(m: MonthRow['months'][number]): HeatCell {
  if (m.pct === null) return { text: DASH, cls: 'pending', title: `${m.label}: ${DASH}`, opacity: 0 };
  return {
    text: signed(m.pct, 1) + '%',
    cls: m.pct >= 0 ? 'up' : 'dn',
    title: `${m.label}: ${signed(m.pct, 2)}%${m.isCurrent ? ' — in progress' : ''}`,
    opacity: Math.min(1, Math.abs(m.pct) / 25) * 0.8 + 0.2,
  };
}
