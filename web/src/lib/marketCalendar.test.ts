import { describe, expect, it } from 'vitest';
import {
  badgeOf,
  computeMarketState,
  marketCard,
  sessionChange,
  dayTag,
  formatCountdown,
  lastTradingDay,
  markets,
  tradingDayEvents,
  zonedParts,
  zonedTimeToUtc,
  type Market,
} from './marketCalendar';

const market = (id: string): Market => markets.find((m) => m.id === id)!;
const utc = (iso: string) => Date.parse(iso);
const iso = (ms: number | null) => (ms === null ? null : new Date(ms).toISOString().slice(0, 16) + 'Z');

describe('formatCountdown', () => {
  it.each([
    [0, 'now'],
    [-5, 'now'],
    [59_999, '59s'],
    [60_000, '1m'],
    [3_600_000, '1h 0m'],
    [90_000_000, '1d 1h'],
  ])('%i ms gives %s', (ms, text) => expect(formatCountdown(ms)).toBe(text));
});

describe('local time in a zone', () => {
  it('reads midnight as hour 0 and the weekday of the zone', () => {
    expect(zonedParts('Asia/Tokyo', utc('2026-12-18T15:00:00Z'))).toStrictEqual({
      year: 2026, month: 12, day: 19, hour: 0, minute: 0, weekday: 6, minuteOfDay: 0,
    });
  });
});

// Opens on both sides of each daylight-saving switch of 2026: the wall time stays, the instant moves.
describe('session opens across the daylight-saving changes of 2026', () => {
  it.each([
    ['nyse', '2026-03-06', '2026-03-06T14:30Z'],
    ['nyse', '2026-03-09', '2026-03-09T13:30Z'],
    ['nyse', '2026-10-30', '2026-10-30T13:30Z'],
    ['nyse', '2026-11-02', '2026-11-02T14:30Z'],
    ['lse', '2026-03-27', '2026-03-27T08:00Z'],
    ['lse', '2026-03-30', '2026-03-30T07:00Z'],
    ['lse', '2026-10-23', '2026-10-23T07:00Z'],
    ['lse', '2026-10-26', '2026-10-26T08:00Z'],
    ['xetra', '2026-03-27', '2026-03-27T08:00Z'],
    ['xetra', '2026-03-30', '2026-03-30T07:00Z'],
    ['asx', '2026-04-02', '2026-04-01T23:00Z'],
    ['asx', '2026-04-07', '2026-04-07T00:00Z'],
    ['asx', '2026-10-02', '2026-10-02T00:00Z'],
    ['asx', '2026-10-05', '2026-10-04T23:00Z'],
  ])('%s on %s opens at %s', (id, date, open) => {
    const [y, m, d] = date.split('-').map(Number);
    const weekday = new Date(Date.UTC(y, m - 1, d)).getUTCDay();
    expect(iso(tradingDayEvents(market(id), y, m, d, weekday)!.open)).toBe(open);
  });

  it('finds the instant of a wall time right after a switch', () => {
    expect(iso(zonedTimeToUtc('America/New_York', 2026, 3, 8, 9, 30))).toBe('2026-03-08T13:30Z');
    expect(iso(zonedTimeToUtc('Australia/Sydney', 2026, 4, 5, 10, 0))).toBe('2026-04-05T00:00Z');
  });
});

describe('computeMarketState', () => {
  const cases: Array<[string, string, string, string, string, string]> = [
    // exchange, now, status, label, next event, countdown
    ['nyse', '2026-12-17T14:30:00Z', 'open', 'closes', '2026-12-17T21:00Z', '6h 30m'],
    ['nyse', '2026-12-17T14:29:30Z', 'closed', 'opens', '2026-12-17T14:30Z', '30s'],
    // the close itself ends the day: the next open is tomorrow's
    ['nyse', '2026-12-17T21:00:00Z', 'closed', 'opens', '2026-12-18T14:30Z', '17h 30m'],
    // half day: 13:00 New York, one minute to go
    ['nyse', '2026-11-27T17:59:00Z', 'open', 'closes', '2026-11-27T18:00Z', '1m'],
    ['lse', '2026-12-24T12:00:00Z', 'open', 'closes', '2026-12-24T12:30Z', '30m'],
    ['lse', '2026-12-24T12:30:00Z', 'closed', 'opens', '2026-12-29T08:00Z', '4d 19h'],
    // holiday on a Friday: Monday next
    ['nyse', '2026-07-03T15:00:00Z', 'closed', 'opens', '2026-07-06T13:30Z', '2d 22h'],
    // Tokyo: morning session, lunch at 11:45, afternoon
    ['tse', '2026-12-17T02:00:00Z', 'open', 'lunch break', '2026-12-17T02:30Z', '30m'],
    ['tse', '2026-12-17T02:45:00Z', 'break', 'resumes', '2026-12-17T03:30Z', '45m'],
    ['tse', '2026-12-17T05:00:00Z', 'open', 'closes', '2026-12-17T06:00Z', '1h 0m'],
    // Hong Kong's half day: no lunch, done at 12:00
    ['hkex', '2026-12-24T03:30:00Z', 'open', 'closes', '2026-12-24T04:00Z', '30m'],
    ['hkex', '2026-12-24T04:30:00Z', 'closed', 'opens', '2026-12-28T01:30Z', '3d 21h'],
    ['asx', '2026-12-31T03:00:00Z', 'open', 'closes', '2026-12-31T03:10Z', '10m'],
  ];
  it.each(cases)('%s at %s is %s, %s at %s in %s', (id, now, status, label, next, countdown) => {
    const t = utc(now);
    const s = computeMarketState(market(id), t);
    expect([s.status, s.nextEventLabel, iso(s.nextEventMs), formatCountdown(s.nextEventMs - t)]).toStrictEqual([
      status,
      label,
      next,
      countdown,
    ]);
  });

  it('keeps today\'s events on a half day and none on a holiday', () => {
    const half = computeMarketState(market('hkex'), utc('2026-12-24T03:30:00Z')).todayEvents!;
    expect([half.sessions, half.break, half.resume, iso(half.close)]).toStrictEqual([[[570, 720]], null, null, '2026-12-24T04:00Z']);
    expect(computeMarketState(market('nyse'), utc('2026-07-03T15:00:00Z')).todayEvents).toBeNull();
  });

  it('closes every card on a Saturday and counts to the next trading weekday', () => {
    // Easter Saturday 2026: London and Frankfurt are shut on Monday too, Sydney and Hong Kong as well
    const t = utc('2026-04-04T12:00:00Z');
    const next = Object.fromEntries(markets.map((m) => [m.id, computeMarketState(m, t)]));
    expect(Object.values(next).every((s) => s.status === 'closed' && s.nextEventLabel === 'opens')).toBe(true);
    expect(Object.fromEntries(Object.entries(next).map(([id, s]) => [id, iso(s.nextEventMs)]))).toStrictEqual({
      nyse: '2026-04-06T13:30Z',
      lse: '2026-04-07T07:00Z',
      xetra: '2026-04-07T07:00Z',
      tse: '2026-04-06T00:00Z',
      hkex: '2026-04-08T01:30Z',
      sse: '2026-04-07T01:30Z',
      asx: '2026-04-07T00:00Z',
    });
  });
});

describe('tags and the latest trading day', () => {
  it.each([
    ['nyse', '2026-11-27T17:59:00Z', 'Early close'],
    ['nyse', '2026-07-03T15:00:00Z', 'Holiday'],
    ['nyse', '2026-12-17T15:00:00Z', null],
    ['lse', '2026-12-31T10:00:00Z', 'Early close'],
    // no calendar past 2027: only weekends close
    ['nyse', '2028-01-03T15:00:00Z', null],
  ])('%s at %s is tagged %s', (id, now, tag) => expect(dayTag(market(id), utc(now))).toBe(tag));

  it('gives the previous trading day before today\'s open, and today once it opened', () => {
    const nyse = market('nyse');
    expect(lastTradingDay(nyse, utc('2026-12-21T13:00:00Z'))!.date).toBe('2026-12-18');
    expect(lastTradingDay(nyse, utc('2026-12-21T14:30:00Z'))!.date).toBe('2026-12-21');
    // the week after Thanksgiving's Friday half day
    expect(iso(lastTradingDay(nyse, utc('2026-11-28T12:00:00Z'))!.close)).toBe('2026-11-27T18:00Z');
  });
});

describe('a card', () => {
  const at = (iso: string) => String(Date.parse(iso));
  const stored = {
    [at('2026-12-18T14:30:00Z')]: { price: 100_000 },
    [at('2026-12-18T21:00:00Z')]: { price: 101_000 },
    [at('2026-12-24T01:30:00Z')]: { price: 90_000 },
  };

  it('before the open shows the previous day: its dated open, its close and the session move', () => {
    const c = marketCard(market('nyse'), utc('2026-12-21T13:00:00Z'), stored);
    expect([c.openLabel, c.openPrice, c.closed, c.closePrice, c.badge, c.imminent]).toStrictEqual(['open Dec 18', 100_000, true, 101_000, 'NY', false]);
    expect(sessionChange(c.openPrice, c.closePrice)).toBe(1);
    expect(c.tooltip).toBe("BTC-USDT at this market's 2026-12-18 open and close, from the 1-minute candle at that exact time");
  });

  it('on Hong Kong\'s half day has no lunch price and glows in the last minute', () => {
    const c = marketCard(market('hkex'), utc('2026-12-24T03:59:00Z'), stored);
    expect([c.state.status, c.openLabel, c.openPrice, c.lunchPrice, c.closed, c.closePrice, c.imminent, c.tag]).toStrictEqual([
      'open', 'open', 90_000, null, false, null, true, 'Early close',
    ]);
    expect(c.tooltip).toContain("2026-12-24 open, lunch and close");
  });

  it('names the badge by the first letters of the first two capitalised parts', () => {
    expect(markets.map((m) => badgeOf(m.code))).toStrictEqual(['NY', 'LS', 'XE', 'TS', 'HK', 'SS', 'AS']);
    expect(badgeOf('NasdaqGs')).toBe('NG');
  });
});
