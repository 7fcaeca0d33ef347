// Rules of the page-wide indicators: the mascot's moods, confetti bursts, the candle rail's wave
// and the latency badge. Pure functions apart from `fireConfetti`, which writes its store.
import type { NetworkPingPayload } from './backendApi';
import { confettiTrigger } from './stores/market';
import type { MascotMood } from './stores/rules';

export type { MascotMood };

// ---- mascot ----

export interface MoodInfo {
  mood: MascotMood;
  phrase: string;
  range: string;
  description: string;
  quips: readonly string[];
}

export const MOODS: readonly MoodInfo[] = [
  {
    mood: 'sleeping',
    phrase: 'dozing off',
    range: '-1% to +1%',
    description:
      'Nothing much is happening, so he\'s not either — eyes closed, a slow breathing bob, the occasional drifting "Z".',
    quips: [
      'Nothing to see here... zzz.',
      'Wake me up when BTC actually moves.',
      'Quiet day. I respect a quiet day.',
      "Sideways chop. Even I'm bored.",
    ],
  },
  {
    mood: 'sad',
    phrase: 'feeling it',
    range: '-1% or worse',
    description: 'Red day. Brows knit, mouth turns down, shoulders droop, a little rain cloud forms over his head.',
    quips: [
      "Rough one today. We'll get it back.",
      'Down days build character. Allegedly.',
      'Even a coin has bad days.',
      'This too shall pump. Eventually.',
    ],
  },
  {
    mood: 'happy',
    phrase: 'in good spirits',
    range: '+1% to +5%',
    description: 'Green and climbing. A relaxed open-eyed smile, arms out, a gentle content bob.',
    quips: ['Feeling good about today.', 'Green candles, good vibes.', 'This is my kind of market.', "Steady climb — I'll take it."],
  },
  {
    mood: 'hyped',
    phrase: 'having a great day',
    range: '+5% or more',
    description: 'Big up day. Wide grin, arms thrown up, bouncing on his feet, sparkles flying.',
    quips: ["LET'S GOOOO!", 'Best. Day. Ever.', "I can't stop bouncing!", "Somebody get me off this chart, I'm flying."],
  },
];

export const moodInfo = (mood: string): MoodInfo => MOODS.find((m) => m.mood === mood) ?? MOODS[0];

/** A quip of the mood, in double quotation marks. */
export function pickQuip(mood: string, random: () => number = Math.random): string {
  const quips = moodInfo(mood).quips;
  return `"${quips[Math.min(quips.length - 1, Math.floor(random() * quips.length))]}"`;
}

export type ConfettiTone = 'brand' | 'bull' | 'bear';

export const pokeTone = (mood: MascotMood): ConfettiTone => (mood === 'sad' ? 'bear' : mood === 'sleeping' ? 'brand' : 'bull');

// ---- confetti ----

export const CONFETTI_MS = 950;
export const CONFETTI_PARTICLES = 18;

const PALETTES: Readonly<Record<ConfettiTone, readonly string[]>> = {
  brand: ['#7c6cf6', '#2dd4bf', '#f5a623'],
  bull: ['#2dd4bf', '#7c6cf6', '#e8eaf0'],
  bear: ['#fb7185', '#f5a623', '#e8eaf0'],
};

export interface Particle {
  dx: number;
  dy: number;
  rotation: number;
  color: string;
  delayMs: number;
  size: number;
}

export function burstParticles(tone: string, random: () => number = Math.random): Particle[] {
  const palette = Object.hasOwn(PALETTES, tone) ? PALETTES[tone as ConfettiTone] : PALETTES.brand;
  return Array.from({ length: CONFETTI_PARTICLES }, (_, k) => {
    const angle = (2 * Math.PI * k) / CONFETTI_PARTICLES + 0.4 * random();
    const distance = 40 + 70 * random();
    return {
      dx: Math.cos(angle) * distance,
      dy: Math.sin(angle) * distance - 20,
      rotation: (random() - 0.5) * 540,
      color: palette[k % 3],
      delayMs: Math.round(60 * random()),
      size: 4 + 4 * random(),
    };
  });
}

let confettiCounter = 0;

/** Asks the confetti layer for a burst at viewport pixels (x, y). */
export function fireConfetti(x: number, y: number, tone: ConfettiTone = 'brand'): void {
  confettiTrigger.set({ id: ++confettiCounter, x, y, tone });
}

// ---- candle rail ----

export const RAIL_CANDLES = 70;
export const RAIL_WIDTH = 1200;
export const RAIL_HEIGHT = 48;
export const RAIL_FLOOR = 0.16;
export const RAIL_PHASE_STEP = 0.045;

export interface RailCandle {
  x: number;
  bodyTop: number;
  bodyBottom: number;
  wickTop: number;
  wickBottom: number;
  bull: boolean;
}

const wave = (i: number, phi: number, a: number) =>
  24 + 5 * a * Math.sin(0.35 * i + phi) + 12 * a * Math.sin(0.12 * i + 1.9 * phi) + 3 * a * Math.sin(0.9 * i + 0.8 * phi);

export const railAmplitude = (activity: number) => Math.max(RAIL_FLOOR, activity);

/** Candle i of the rail at phase h with amplitude a. */
export function railCandle(i: number, h: number, a: number): RailCandle {
  const w = RAIL_WIDTH / RAIL_CANDLES;
  const open = wave(i, h - 0.3, a);
  const close = wave(i, h, a);
  const extreme = wave(i, h - 0.15, a) + 4 * a * Math.sin(1.7 * i + 2.3 * h);
  const lo = Math.min(open, close);
  const hi = Math.max(open, close);
  return {
    x: i * w + w / 2,
    bodyTop: lo,
    bodyBottom: Math.max(hi, lo + 1.2),
    wickTop: Math.min(lo, extreme),
    wickBottom: Math.max(hi, extreme),
    bull: close >= open,
  };
}

/** Glow strength, two decimals. */
export const railGlow = (a: number) => Math.round(Math.min(1, a) * 100) / 100;

// ---- latency badge ----

export const PING_STALE_MS = 15_000;

export type PingLevel = 'good' | 'slow' | 'bad' | 'down';

export interface PingReading {
  level: PingLevel;
  text: string;
  tooltip: string;
}

export function pingReading(ping: NetworkPingPayload | null, now: number): PingReading {
  const stale = !ping || now - ping.updatedAt > PING_STALE_MS;
  if (stale || !ping.ok)
    return {
      level: 'down',
      text: 'offline',
      tooltip: "Network check isn't getting a response — your connection may be down or struggling.",
    };
  const ms = ping.latencyMs;
  return {
    level: ms < 150 ? 'good' : ms < 400 ? 'slow' : 'bad',
    text: `${ms}ms`,
    tooltip: `${ms}ms round-trip to a nearby network checkpoint — a rough read on whether it's your own connection lagging, not any one exchange.`,
  };
}
