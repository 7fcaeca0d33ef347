// Market Pulse's readings: fear & greed bands, the halving countdown, dominance, the FOMC card,
// bills and signal ages.
import type { FomcMeeting } from '../../lib/stores/fomc';
import { bandText, bands, type Band } from '../../lib/numberText';

export type FearGreedBand = 'Extreme Fear' | 'Fear' | 'Neutral' | 'Greed' | 'Extreme Greed';

export function fearGreedBand(value: number): FearGreedBand {
  if (value <= 24) return 'Extreme Fear';
  if (value <= 44) return 'Fear';
  if (value <= 55) return 'Neutral';
  if (value <= 75) return 'Greed';
  return 'Extreme Greed';
}

/** The confetti tone when the band newly turns extreme; the first band the view sees never fires. */
export function extremeBandTone(previous: FearGreedBand | null, next: FearGreedBand): 'bull' | 'bear' | null {
  if (previous === null || previous === next) return null;
  if (next === 'Extreme Greed') return 'bull';
  if (next === 'Extreme Fear') return 'bear';
  return null;
}

/** Needle rotation in degrees: −90 at 0, +90 at 100. */
export const gaugeAngle = (value: number): number => -90 + (value / 100) * 180;

export const halvingCycleBlocks = 210_000;

/** Share of the current cycle mined, in percent; never negative, never past full. */
export const halvingProgress = (blocksRemaining: number): number =>
  Math.max(0, Math.min(100, ((halvingCycleBlocks - blocksRemaining) / halvingCycleBlocks) * 100));

export interface Countdown {
  days: number;
  hours: number;
  minutes: number;
  seconds: number;
}

export function countdown(targetMs: number, nowMs: number): Countdown {
  const total = Math.max(0, Math.floor((targetMs - nowMs) / 1000));
  return {
    days: Math.floor(total / 86_400),
    hours: Math.floor((total % 86_400) / 3600),
    minutes: Math.floor((total % 3600) / 60),
    seconds: total % 60,
  };
}

export const twoDigits = (n: number): string => String(n).padStart(2, '0');

export interface DominanceSegments {
  btc: number;
  eth: number;
  others: number;
}

export const dominanceSegments = (btc: number, eth: number): DominanceSegments => ({ btc, eth, others: Math.max(0, 100 - btc - eth) });

const PULSE_MONEY: readonly Band[] = bands([
  [1e12, 1e12, 'T', 2],
  [1e9, 1e9, 'B', 1],
  [1e6, 1e6, 'M', 1],
  [0, 1, '', 0],
]);

export function formatPulseMoney(v: number): string {
  return bandText(v, PULSE_MONEY, { prefix: '$' });
}

export type FomcCard =
  | { kind: 'none' }
  | { kind: 'live'; meeting: FomcMeeting }
  | { kind: 'upcoming'; meeting: FomcMeeting; startsAtMs: number };

export function fomcCard(meeting: FomcMeeting | null, today: string): FomcCard {
  if (!meeting) return { kind: 'none' };
  if (meeting.start <= today && today <= meeting.end) return { kind: 'live', meeting };
  return { kind: 'upcoming', meeting, startsAtMs: Date.parse(`${meeting.start}T00:00:00Z`) };
}

export const fomcDates = (m: FomcMeeting): string => `${m.start} → ${m.end}${m.pressConference ? ' · press conference' : ''}`;

export const signalKindLabels: Readonly<Record<string, string>> = {
  long: 'LONG',
  short: 'SHORT',
  whale: 'WHALE',
  news: 'NEWS',
  'news-keyword': 'KW',
  legislation: 'GOV',
  orderblock: 'OB',
  'liquidity-grab': 'GRAB',
  fakeout: 'FAKE',
  'bot-alert': 'BOT',
  liquidation: 'LIQ',
  'volume-spike': 'VOL',
};

export const signalLabel = (kind: string): string => (Object.hasOwn(signalKindLabels, kind) ? signalKindLabels[kind] : kind);

export function signalAge(ts: number, nowMs: number): string {
  const s = Math.max(0, Math.floor((nowMs - ts) / 1000));
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  return `${Math.floor(s / 3600)}h ago`;
}

/** Bills, latest action first, compared as text; a missing date counts as empty text. */
export function sortBills<T extends { latestActionDate?: unknown }>(bills: readonly T[]): T[] {
  const date = (b: T) => (typeof b.latestActionDate === 'string' ? b.latestActionDate : '');
  return [...bills].sort((a, b) => (date(a) < date(b) ? 1 : date(a) > date(b) ? -1 : 0));
}
