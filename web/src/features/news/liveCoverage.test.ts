import { describe, expect, it } from 'vitest';
import { fomcCountdown, fomcDates, formatChange, formatPct, formatUsd, sortedBills, streamEmbedUrl } from './liveCoverage';

describe('macro figures', () => {
  it.each<[unknown, string]>([
    [2.345e12, '$2.35T'],
    [1e12, '$1.00T'],
    [91.2e9, '$91.20B'],
    [4e6, '$4.00M'],
    [950.4, '$950'],
    [999.996e9, '$1.00T'],
    [999_999.6, '$1.00M'],
    [null, '—'],
    [Number.NaN, '—'],
  ])('money %j reads %s', (v, text) => {
    expect(formatUsd(v)).toBe(text);
  });

  it.each<[unknown, string, string]>([
    [2.345, '+2.3%', 'up'],
    [-1.26, '-1.3%', 'dn'],
    [0, '0.0%', ''],
    [-0.04, '0.0%', ''],
    [undefined, '—', ''],
  ])('24h change %j reads %s coloured %j', (v, text, cls) => {
    expect(formatChange(v)).toStrictEqual({ text, cls });
  });

  it('shows dominance with one decimal', () => {
    expect([formatPct(56.94), formatPct(null)]).toStrictEqual(['56.9%', '—']);
  });
});

describe('next FOMC meeting', () => {
  const meeting = { start: '2026-03-17', end: '2026-03-18', pressConference: true };
  it.each<[string, string]>([
    ['2026-03-17T00:00:00Z', 'today'],
    ['2026-03-18T23:59:00Z', 'today'],
    ['2026-03-16T08:00:00Z', 'tomorrow'],
    ['2026-03-10T23:00:00Z', 'in 7d'],
  ])('on %s reads %s', (now, word) => {
    expect(fomcCountdown(meeting, new Date(now))).toBe(word);
  });

  it('formats both days in UTC', () => {
    expect(fomcDates(meeting, 'en-US')).toBe('Mar 17, 2026 – Mar 18, 2026');
  });
});

describe('streams and bills', () => {
  it('embeds the channel live stream without autoplay', () => {
    expect(streamEmbedUrl('UCIALMKvObZNtJ6AmdCLP7Lg')).toBe(
      'https://www.youtube.com/embed/live_stream?channel=UCIALMKvObZNtJ6AmdCLP7Lg&autoplay=0',
    );
  });

  it('sorts bills by latest action, newest first', () => {
    const bill = (id: string, latestActionDate: string) => ({
      id,
      label: id,
      title: id,
      originChamber: 'House',
      latestActionText: 'x',
      latestActionDate,
      url: 'https://example.org',
      updatedAt: 0,
    });
    const bills = { a: bill('a', '2025-07-18'), b: bill('b', '2025-09-18'), c: bill('c', '2024-01-02') };
    expect(sortedBills(bills).map((b) => b.id)).toStrictEqual(['b', 'a', 'c']);
  });
});
