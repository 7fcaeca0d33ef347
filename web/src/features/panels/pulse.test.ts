import { describe, expect, it } from 'vitest';
import {
  countdown,
  dominanceSegments,
  extremeBandTone,
  fearGreedBand,
  fomcCard,
  fomcDates,
  formatPulseMoney,
  gaugeAngle,
  halvingProgress,
  signalAge,
  signalLabel,
  sortBills,
} from './pulse';
import { fomcMeetings, nextFomcMeeting, utcDateText } from '../../lib/stores/fomc';

describe('fear & greed', () => {
  it.each([
    [0, 'Extreme Fear'],
    [24, 'Extreme Fear'],
    [25, 'Fear'],
    [44, 'Fear'],
    [45, 'Neutral'],
    [55, 'Neutral'],
    [56, 'Greed'],
    [75, 'Greed'],
    [76, 'Extreme Greed'],
    [100, 'Extreme Greed'],
  ])('%d reads %s', (v, band) => {
    expect(fearGreedBand(v)).toBe(band);
  });

  it.each([
    [null, 'Extreme Greed', null],
    ['Greed', 'Extreme Greed', 'bull'],
    ['Fear', 'Extreme Fear', 'bear'],
    ['Extreme Fear', 'Extreme Fear', null],
    ['Extreme Fear', 'Fear', null],
  ] as const)('from %s to %s fires %s', (from, to, tone) => {
    expect(extremeBandTone(from, to)).toBe(tone);
  });

  it('turns the needle from −90 to +90 degrees', () => {
    expect([gaugeAngle(0), gaugeAngle(50), gaugeAngle(100)]).toStrictEqual([-90, 0, 90]);
  });
});

describe('halving', () => {
  it.each([
    [210_000, 0],
    [250_000, 0],
    [105_000, 50],
    [0, 100],
    [-5, 100],
  ])('%d blocks to go fill %d %%', (left, pct) => {
    expect(halvingProgress(left)).toBe(pct);
  });

  it('counts down to the moment and stays at zero after it', () => {
    const now = Date.UTC(2026, 0, 1);
    expect(countdown(now + ((2 * 24 + 3) * 3600 + 4 * 60 + 5) * 1000 + 999, now)).toStrictEqual({ days: 2, hours: 3, minutes: 4, seconds: 5 });
    expect(countdown(now - 10_000, now)).toStrictEqual({ days: 0, hours: 0, minutes: 0, seconds: 0 });
  });
});

describe('dominance and money', () => {
  it('gives others what is left, never below zero', () => {
    expect(dominanceSegments(56.9, 11.2).others).toBeCloseTo(31.9);
    expect(dominanceSegments(70, 40).others).toBe(0);
  });

  it.each([
    [2.32e12, '$2.32T'],
    [9.87e11, '$987.0B'],
    [4.2e6, '$4.2M'],
    [950.4, '$950'],
    [999.97e9, '$1.00T'],
    [999.96e6, '$1.0B'],
  ])('%d is %s', (v, s) => {
    expect(formatPulseMoney(v)).toBe(s);
  });
});

describe('FOMC card', () => {
  const card = (iso: string) => {
    const now = new Date(iso);
    return fomcCard(nextFomcMeeting(now), utcDateText(now));
  };

  it.each([
    ['2026-01-26T23:59:59Z', 'upcoming', '2026-01-27'],
    ['2026-01-27T00:00:00Z', 'live', '2026-01-27'],
    ['2026-01-28T23:59:59Z', 'live', '2026-01-27'],
    ['2026-01-29T00:00:00Z', 'upcoming', '2026-03-17'],
    ['2026-12-09T12:00:00Z', 'live', '2026-12-08'],
  ])('at %s the card is %s for %s', (iso, kind, start) => {
    const c = card(iso);
    expect(c.kind).toBe(kind);
    expect(c.kind !== 'none' && c.meeting.start).toBe(start);
  });

  it('counts down to the start day at midnight UTC, and has nothing after the last meeting', () => {
    const c = card('2026-03-16T20:30:00Z');
    expect(c.kind === 'upcoming' && countdown(c.startsAtMs, Date.parse('2026-03-16T20:30:00Z'))).toStrictEqual({ days: 0, hours: 3, minutes: 30, seconds: 0 });
    expect(card('2026-12-10T00:00:00Z')).toStrictEqual({ kind: 'none' });
  });

  it('writes the dates with the press conference when there is one', () => {
    expect(fomcDates(fomcMeetings[0])).toBe('2026-01-27 → 2026-01-28 · press conference');
    expect(fomcDates(fomcMeetings[5])).toBe('2026-09-15 → 2026-09-16');
  });
});

describe('signals and bills', () => {
  it.each([
    ['liquidity-grab', 'GRAB'],
    ['news-keyword', 'KW'],
    ['volume-spike', 'VOL'],
    ['rsi', 'rsi'],
    ['toString', 'toString'],
  ])('kind %s is labelled %s', (kind, label) => {
    expect(signalLabel(kind)).toBe(label);
  });

  it.each([
    [0, '0s ago'],
    [59_999, '59s ago'],
    [60_000, '1m ago'],
    [3_599_999, '59m ago'],
    [3_600_000, '1h ago'],
    [9_000_000, '2h ago'],
  ])('%d ms old is %s', (age, text) => {
    expect(signalAge(1_000_000_000 - age, 1_000_000_000)).toBe(text);
  });

  it('sorts bills by their latest action, missing dates last', () => {
    const bills = [{ id: 'a', latestActionDate: '2025-06-01' }, { id: 'b' }, { id: 'c', latestActionDate: '2026-01-10' }];
    expect(sortBills(bills).map((b) => b.id)).toStrictEqual(['c', 'a', 'b']);
  });
});
