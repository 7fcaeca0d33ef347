// The live-coverage view's tables and figures: stream channels, quick links, macro figures, the
// next FOMC meeting's line and the tracked bills.
import type { LegislationStatusPayload } from '../../lib/backendTypes';
import { utcDateText, type FomcMeeting } from '../../lib/stores/fomc';
import { bandText, bands, signedFixed, type Band } from '../../lib/numberText';

export const STREAM_CHANNELS = [
  { id: 'bloomberg', label: 'Bloomberg TV', channelId: 'UCIALMKvObZNtJ6AmdCLP7Lg' },
  { id: 'yahoo', label: 'Yahoo Finance', channelId: 'UCEAZeUIeJs0IjQiqTCdVSIg' },
  { id: 'cointelegraph', label: 'Cointelegraph', channelId: 'UCRqBu-grVX1p97WaX4d-OuQ' },
  { id: 'coindesk', label: 'CoinDesk', channelId: 'UC7TghOL755nBk7HelHoi9LQ' },
] as const;

export const QUICK_LINKS = [
  { label: 'C-SPAN Live', hint: 'Congressional floor proceedings, live', href: 'https://www.c-span.org/networks/' },
  { label: 'Congress.gov', hint: 'Bill text, status, and vote records', href: 'https://www.congress.gov/' },
  { label: 'SEC Newsroom', hint: 'Press releases and statements', href: 'https://www.sec.gov/newsroom/press-releases' },
  { label: 'CFTC Newsroom', hint: 'Press releases and enforcement actions', href: 'https://www.cftc.gov/PressRoom/PressReleases' },
] as const;

export const CONGRESS_API_SIGNUP = 'https://api.congress.gov/sign-up/';

// The player gets script and its own origin's storage (YouTube's embed does not play without
// them); no top navigation, popups or forms. Of another origin, it cannot reach the page.
export const PLAYER_SANDBOX = 'allow-scripts allow-same-origin';
export const PLAYER_ALLOW = 'autoplay; encrypted-media; picture-in-picture; fullscreen';

export function streamEmbedUrl(channelId: string): string {
  const url = new URL('https://www.youtube.com/embed/live_stream');
  url.searchParams.set('channel', channelId);
  url.searchParams.set('autoplay', '0');
  return url.href;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** "$2.35T", "$91.20B", "$4.00M", "$950"; "—" for none. */
const USD_BANDS: readonly Band[] = bands([
  [1e12, 1e12, 'T', 2],
  [1e9, 1e9, 'B', 2],
  [1e6, 1e6, 'M', 2],
  [0, 1, '', 0],
]);

export function formatUsd(v: unknown): string {
  if (!finite(v)) return '—';
  return bandText(v, USD_BANDS, { prefix: '$' });
}

export function formatPct(v: unknown): string {
  return finite(v) ? `${v.toFixed(1)}%` : '—';
}

/** The 24 h change: "+" only above 0, coloured only when it does not read as 0. */
export function formatChange(v: unknown): { text: string; cls: '' | 'up' | 'dn' } {
  if (!finite(v)) return { text: '—', cls: '' };
  // Coloured as it reads: a change that rounds to 0.0% is neither.
  const text = signedFixed(v, 1);
  const shown = Number(text);
  return { text: `${text}%`, cls: shown > 0 ? 'up' : shown < 0 ? 'dn' : '' };
}

const DAY_MS = 86_400_000;
const isoDay = (iso: string) => Date.parse(`${iso}T00:00:00Z`);

/** "today" within the meeting, "tomorrow" the day before, else "in {days}d" (UTC dates). */
export function fomcCountdown(meeting: FomcMeeting, now: Date = new Date()): string {
  const today = utcDateText(now);
  if (meeting.start <= today && today <= meeting.end) return 'today';
  const days = Math.round((isoDay(meeting.start) - isoDay(today)) / DAY_MS);
  return days === 1 ? 'tomorrow' : `in ${days}d`;
}

export function fomcDates(meeting: FomcMeeting, locale?: string): string {
  const fmt = (iso: string) =>
    new Date(isoDay(iso)).toLocaleDateString(locale, { month: 'short', day: 'numeric', year: 'numeric', timeZone: 'UTC' });
  return `${fmt(meeting.start)} – ${fmt(meeting.end)}`;
}

/** Newest latest action first, compared as text. */
export function sortedBills(bills: Readonly<Record<string, LegislationStatusPayload>>): LegislationStatusPayload[] {
  const text = (b: LegislationStatusPayload) => String(b.latestActionDate ?? '');
  return Object.values(bills).sort((a, b) => (text(a) < text(b) ? 1 : text(a) > text(b) ? -1 : 0));
}
