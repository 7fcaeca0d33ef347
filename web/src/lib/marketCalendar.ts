// Stock-exchange sessions in their own time zones: holidays and early closes of 2026 and 2027,
// the trading day that holds an instant, and the state a card shows. Wall times go through Intl,
// so every daylight-saving change is the zone's real one.

export type Session = readonly [start: number, end: number];

export interface Market {
  id: string;
  name: string;
  code: string;
  flag: string;
  color: string;
  tz: string;
  sessions: readonly Session[];
}

export const markets: readonly Market[] = Object.freeze([
  { id: 'nyse', name: 'New York', code: 'NYSE', flag: '🇺🇸', color: '#1a5fb4', tz: 'America/New_York', sessions: [[570, 960]] },
  { id: 'lse', name: 'London', code: 'LSE', flag: '🇬🇧', color: '#c8102e', tz: 'Europe/London', sessions: [[480, 990]] },
  { id: 'xetra', name: 'Frankfurt', code: 'XETRA', flag: '🇩🇪', color: '#ffce00', tz: 'Europe/Berlin', sessions: [[540, 1050]] },
  { id: 'tse', name: 'Tokyo', code: 'TSE', flag: '🇯🇵', color: '#e63946', tz: 'Asia/Tokyo', sessions: [[540, 690], [750, 900]] },
  { id: 'hkex', name: 'Hong Kong', code: 'HKEX', flag: '🇭🇰', color: '#de2910', tz: 'Asia/Hong_Kong', sessions: [[570, 720], [780, 960]] },
  { id: 'sse', name: 'Shanghai', code: 'SSE', flag: '🇨🇳', color: '#f5c400', tz: 'Asia/Shanghai', sessions: [[570, 690], [780, 900]] },
  { id: 'asx', name: 'Sydney', code: 'ASX', flag: '🇦🇺', color: '#2dd4bf', tz: 'Australia/Sydney', sessions: [[600, 960]] },
] satisfies Market[]);

export interface DayCalendar {
  closed: ReadonlySet<string>;
  earlyCloses: ReadonlyMap<string, number>;
}

const calendar = (closed: string, early: string, minute = 0): DayCalendar => ({
  closed: new Set(closed.split(/\s+/).filter(Boolean)),
  earlyCloses: new Map(early.split(/\s+/).filter(Boolean).map((d) => [d, minute] as const)),
});

export const marketCalendar: Readonly<Record<string, DayCalendar>> = Object.freeze({
  nyse: calendar(
    `2026-01-01 2026-01-19 2026-02-16 2026-04-03 2026-05-25 2026-06-19 2026-07-03 2026-09-07 2026-11-26 2026-12-25
     2027-01-01 2027-01-18 2027-02-15 2027-03-26 2027-05-31 2027-06-18 2027-07-05 2027-09-06 2027-11-25 2027-12-24`,
    '2026-11-27 2026-12-24 2027-11-26',
    780,
  ),
  lse: calendar(
    `2026-01-01 2026-04-03 2026-04-06 2026-05-04 2026-05-25 2026-08-31 2026-12-25 2026-12-28
     2027-01-01 2027-03-26 2027-03-29 2027-05-03 2027-05-31 2027-08-30 2027-12-27 2027-12-28`,
    '2026-12-24 2026-12-31 2027-12-24 2027-12-31',
    750,
  ),
  xetra: calendar(
    `2026-01-01 2026-04-03 2026-04-06 2026-05-01 2026-12-24 2026-12-25 2026-12-31
     2027-01-01 2027-03-26 2027-03-29 2027-12-24 2027-12-31`,
    '',
  ),
  tse: calendar(
    `2026-01-01 2026-01-02 2026-01-12 2026-02-11 2026-02-23 2026-03-20 2026-04-29 2026-05-04 2026-05-05 2026-05-06
     2026-07-20 2026-08-11 2026-09-21 2026-09-22 2026-09-23 2026-10-12 2026-11-03 2026-11-23 2026-12-31
     2027-01-01 2027-01-11 2027-02-11 2027-02-23 2027-03-22 2027-04-29 2027-05-03 2027-05-04 2027-05-05
     2027-07-19 2027-08-11 2027-09-20 2027-09-23 2027-10-11 2027-11-03 2027-11-23 2027-12-31`,
    '',
  ),
  hkex: calendar(
    `2026-01-01 2026-02-17 2026-02-18 2026-02-19 2026-04-03 2026-04-06 2026-04-07 2026-05-01 2026-05-25 2026-06-19
     2026-07-01 2026-10-01 2026-10-19 2026-12-25`,
    '2026-12-24 2026-12-31',
    720,
  ),
  sse: calendar(
    `2026-01-01 2026-01-02 2026-02-16 2026-02-17 2026-02-18 2026-02-19 2026-02-20 2026-02-23 2026-04-06 2026-05-01
     2026-05-04 2026-05-05 2026-06-19 2026-09-25 2026-10-01 2026-10-02 2026-10-05 2026-10-06 2026-10-07`,
    '',
  ),
  asx: calendar(
    `2026-01-01 2026-01-26 2026-04-03 2026-04-06 2026-06-08 2026-12-25 2026-12-28
     2027-01-01 2027-01-26 2027-03-26 2027-03-29 2027-06-14 2027-12-27 2027-12-28`,
    '2026-12-24 2026-12-31 2027-12-24 2027-12-31',
    850,
  ),
});

export const DAY_MS = 86_400_000;

export interface ZonedParts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  weekday: number;
  minuteOfDay: number;
}

const WEEKDAYS: Readonly<Record<string, number>> = { Sun: 0, Mon: 1, Tue: 2, Wed: 3, Thu: 4, Fri: 5, Sat: 6 };

// The strip converts seven zones several times a second: one formatter per zone, made once.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatterFor(timeZone: string): Intl.DateTimeFormat {
  let f = formatters.get(timeZone);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', {
      timeZone,
      weekday: 'short',
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      hour12: false,
    });
    formatters.set(timeZone, f);
  }
  return f;
}

// Every zone here is a whole number of minutes off UTC, so one reading holds for a whole minute;
// the strip asks for the same few minutes every second.
const partsCache = new Map<string, ZonedParts>();
const PARTS_CACHE_MAX = 1024;

export function zonedParts(timeZone: string, ms: number): ZonedParts {
  const minute = Math.floor(ms / 60_000);
  const key = `${timeZone}|${minute}`;
  let parts = partsCache.get(key);
  if (!parts) {
    parts = readZonedParts(timeZone, minute * 60_000);
    if (partsCache.size >= PARTS_CACHE_MAX) partsCache.clear();
    partsCache.set(key, parts);
  }
  return { ...parts };
}

function readZonedParts(timeZone: string, ms: number): ZonedParts {
  const out = { year: 0, month: 0, day: 0, hour: 0, minute: 0, weekday: 0, minuteOfDay: 0 };
  for (const p of formatterFor(timeZone).formatToParts(ms)) {
    switch (p.type) {
      case 'year':
        out.year = Number(p.value);
        break;
      case 'month':
        out.month = Number(p.value);
        break;
      case 'day':
        out.day = Number(p.value);
        break;
      case 'hour':
        out.hour = Number(p.value) % 24; // some engines write midnight as 24
        break;
      case 'minute':
        out.minute = Number(p.value);
        break;
      case 'weekday':
        out.weekday = WEEKDAYS[p.value] ?? 0;
        break;
    }
  }
  out.minuteOfDay = out.hour * 60 + out.minute;
  return out;
}

export function zonedTimeToUtc(timeZone: string, year: number, month: number, day: number, hour: number, minute: number): number {
  const target = Date.UTC(year, month - 1, day, hour, minute);
  let guess = target;
  for (let i = 0; i < 3; i++) {
    const p = zonedParts(timeZone, guess);
    const diff = Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute) - target;
    if (diff === 0) break;
    guess -= diff;
  }
  return guess;
}

const pad2 = (n: number) => String(n).padStart(2, '0');
export const dateKey = (year: number, month: number, day: number) => `${year}-${pad2(month)}-${pad2(day)}`;

export function sessionsForDate(market: Market, year: number, month: number, day: number, weekday: number): Session[] | null {
  if (weekday === 0 || weekday === 6) return null;
  const key = dateKey(year, month, day);
  const cal = marketCalendar[market.id];
  if (cal?.closed.has(key)) return null;
  const early = cal?.earlyCloses.get(key);
  if (early === undefined) return market.sessions.slice();
  const kept: Session[] = [];
  for (const [start, end] of market.sessions) {
    if (start >= early) break;
    kept.push([start, Math.min(end, early)]);
  }
  return kept.length > 0 ? kept : null;
}

export interface TradingDayEvents {
  date: string;
  sessions: Session[];
  open: number;
  break: number | null;
  resume: number | null;
  close: number;
}

const atMinute = (tz: string, y: number, mo: number, d: number, m: number) =>
  zonedTimeToUtc(tz, y, mo, d, Math.floor(m / 60), m % 60);

// A date's events never change, and the strip asks for the same few dates every second.
const eventsCache = new Map<string, TradingDayEvents | null>();
const EVENTS_CACHE_MAX = 512;

export function tradingDayEvents(market: Market, year: number, month: number, day: number, weekday: number): TradingDayEvents | null {
  const date = dateKey(year, month, day);
  const cacheKey = `${market.id}|${date}`;
  const hit = eventsCache.get(cacheKey);
  if (hit !== undefined) return hit;
  const sessions = sessionsForDate(market, year, month, day, weekday);
  let events: TradingDayEvents | null = null;
  if (sessions) {
    const two = sessions.length >= 2;
    events = {
      date,
      sessions,
      open: atMinute(market.tz, year, month, day, sessions[0][0]),
      break: two ? atMinute(market.tz, year, month, day, sessions[0][1]) : null,
      resume: two ? atMinute(market.tz, year, month, day, sessions[1][0]) : null,
      close: atMinute(market.tz, year, month, day, sessions[sessions.length - 1][1]),
    };
  }
  if (eventsCache.size >= EVENTS_CACHE_MAX) eventsCache.clear();
  eventsCache.set(cacheKey, events);
  return events;
}

function eventsAt(market: Market, ms: number): TradingDayEvents | null {
  const p = zonedParts(market.tz, ms);
  return tradingDayEvents(market, p.year, p.month, p.day, p.weekday);
}

export function lastTradingDay(market: Market, nowMs: number): TradingDayEvents | null {
  for (let t = 0; t <= 12; t++) {
    const e = eventsAt(market, nowMs - t * DAY_MS);
    if (e && e.open <= nowMs) return e;
  }
  return null;
}

export type MarketStatus = 'open' | 'break' | 'closed';
export type MarketEventLabel = 'closes' | 'lunch break' | 'resumes' | 'opens';

export interface MarketState {
  status: MarketStatus;
  nextEventMs: number;
  nextEventLabel: MarketEventLabel;
  todayEvents: TradingDayEvents | null;
}

export function computeMarketState(market: Market, now: number): MarketState {
  const p = zonedParts(market.tz, now);
  const today = tradingDayEvents(market, p.year, p.month, p.day, p.weekday);
  const m = p.minuteOfDay;
  if (today) {
    const { sessions } = today;
    const last = sessions.length - 1;
    for (let i = 0; i <= last; i++) {
      const [s, e] = sessions[i];
      if (s <= m && m < e) {
        const at = i === last ? today.close : i === 0 && today.break !== null ? today.break : atMinute(market.tz, p.year, p.month, p.day, e);
        return { status: 'open', nextEventMs: at, nextEventLabel: i === last ? 'closes' : 'lunch break', todayEvents: today };
      }
    }
    if (sessions.length >= 2 && sessions[0][1] <= m && m < sessions[1][0]) {
      return { status: 'break', nextEventMs: today.resume!, nextEventLabel: 'resumes', todayEvents: today };
    }
    if (m < sessions[0][0]) return { status: 'closed', nextEventMs: today.open, nextEventLabel: 'opens', todayEvents: today };
  }
  for (let r = 1; r <= 14; r++) {
    const e = eventsAt(market, now + r * DAY_MS);
    if (e && e.open > now) return { status: 'closed', nextEventMs: e.open, nextEventLabel: 'opens', todayEvents: today };
  }
  return { status: 'closed', nextEventMs: now + DAY_MS, nextEventLabel: 'opens', todayEvents: today };
}

/** The card's tag for the exchange's local today: a listed holiday, else a listed early close. */
export function dayTag(market: Market, now: number): 'Holiday' | 'Early close' | null {
  const p = zonedParts(market.tz, now);
  if (p.weekday === 0 || p.weekday === 6) return null;
  const key = dateKey(p.year, p.month, p.day);
  const cal = marketCalendar[market.id];
  if (cal?.closed.has(key)) return 'Holiday';
  if (cal?.earlyCloses.has(key)) return 'Early close';
  return null;
}

export function formatCountdown(ms: number): string {
  if (ms <= 0) return 'now';
  const total = Math.floor(ms / 60_000);
  const days = Math.floor(total / 1440);
  const hours = Math.floor((total % 1440) / 60);
  const minutes = total % 60;
  if (days > 0) return `${days}d ${hours}h`;
  if (hours > 0) return `${hours}h ${minutes}m`;
  if (minutes > 0) return `${minutes}m`;
  return `${Math.floor((ms % 60_000) / 1000)}s`;
}

export interface MarketCard {
  market: Market;
  state: MarketState;
  day: TradingDayEvents | null;
  tag: 'Holiday' | 'Early close' | null;
  badge: string;
  openPrice: number | null;
  lunchPrice: number | null;
  closed: boolean;
  closePrice: number | null;
  /** The short date of the day shown, when it is not today's running session. */
  openLabel: string;
  tooltip: string;
  imminent: boolean;
}

const shortDateFormat = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', timeZone: 'UTC' });
const shortDates = new Map<string, string>();
export function shortDate(date: string): string {
  let text = shortDates.get(date);
  if (text === undefined) {
    text = shortDateFormat.format(Date.parse(`${date}T12:00:00Z`));
    if (shortDates.size >= 64) shortDates.clear();
    shortDates.set(date, text);
  }
  return text;
}

export const badgeOf = (code: string) => (code.match(/[A-Z][a-z]*/g) ?? []).slice(0, 2).map((p) => p[0]).join('');

const priceAt = (stored: Readonly<Record<string, { price: number }>>, ms: number | null) =>
  ms === null ? null : (stored[String(ms)]?.price ?? null);

/** What one card shows at `now`, from the stored session prices. */
export function marketCard(market: Market, now: number, stored: Readonly<Record<string, { price: number }>>): MarketCard {
  const state = computeMarketState(market, now);
  const day = lastTradingDay(market, now);
  const closed = day !== null && day.close <= now;
  return {
    market,
    state,
    day,
    tag: dayTag(market, now),
    badge: badgeOf(market.code),
    openPrice: day ? priceAt(stored, day.open) : null,
    lunchPrice: day && day.break !== null && day.break <= now ? priceAt(stored, day.break) : null,
    closed,
    closePrice: closed && day ? priceAt(stored, day.close) : null,
    openLabel: state.status === 'closed' && day ? `open ${shortDate(day.date)}` : 'open',
    tooltip: `BTC-USDT at this market's ${day?.date ?? '—'} open${market.sessions.length >= 2 ? ', lunch' : ''} and close, from the 1-minute candle at that exact time`,
    imminent: state.nextEventMs - now <= 60_000,
  };
}

/** The move to `value` from the open, in percent; null when either is missing. */
export function sessionChange(openPrice: number | null, value: number | null): number | null {
  if (openPrice === null || value === null || !(openPrice !== 0)) return null;
  return ((value - openPrice) / openPrice) * 100;
}
