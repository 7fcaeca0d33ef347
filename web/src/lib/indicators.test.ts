import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { confettiTrigger } from './stores/market';
import { mascotMoodFor } from './stores/rules';
import { formatPct } from './dashboard';
import {
  MOODS,
  RAIL_FLOOR,
  burstParticles,
  fireConfetti,
  moodInfo,
  pickQuip,
  pingReading,
  pokeTone,
  railAmplitude,
  railCandle,
  railGlow,
} from './indicators';
import { decaySignalActivity } from './stores/rules';

afterEach(() => vi.useRealTimers());

describe('mascot', () => {
  it.each([
    [null, 'sleeping', 'dozing off', '—'],
    [-3, 'sad', 'feeling it', '-3.00%'],
    [-1, 'sad', 'feeling it', '-1.00%'],
    [-0.99, 'sleeping', 'dozing off', '-0.99%'],
    [0.99, 'sleeping', 'dozing off', '+0.99%'],
    [1, 'happy', 'in good spirits', '+1.00%'],
    [4.99, 'happy', 'in good spirits', '+4.99%'],
    [5, 'hyped', 'having a great day', '+5.00%'],
  ])('a BTC change of %s makes him %s ("%s"), shown as %s', (pct, mood, phrase, shown) => {
    expect(mascotMoodFor(pct)).toBe(mood);
    expect(moodInfo(mood).phrase).toBe(phrase);
    expect(formatPct(pct)).toBe(shown);
  });

  it('draws quoted quips from the mood, falling back to the sleeping ones', () => {
    expect(pickQuip('hyped', () => 0)).toBe('"LET\'S GOOOO!"');
    expect(pickQuip('sad', () => 0.999)).toBe('"This too shall pump. Eventually."');
    expect(MOODS[0].quips.map((q) => `"${q}"`)).toContain(pickQuip('grumpy', () => 0.3));
    expect(MOODS.every((m) => m.quips.length === 4)).toBe(true);
  });

  it.each([
    ['sad', 'bear'],
    ['sleeping', 'brand'],
    ['happy', 'bull'],
    ['hyped', 'bull'],
  ] as const)('a poke while %s fires %s confetti', (mood, tone) => {
    expect(pokeTone(mood)).toBe(tone);
  });
});

describe('confetti', () => {
  it('numbers every request, so two requests a moment apart are two bursts', () => {
    fireConfetti(10, 20);
    const first = get(confettiTrigger)!;
    fireConfetti(10, 20, 'bear');
    const second = get(confettiTrigger)!;
    expect(first).toMatchObject({ x: 10, y: 20, tone: 'brand' });
    expect(second).toMatchObject({ x: 10, y: 20, tone: 'bear', id: first.id + 1 });
  });

  it('spreads 18 particles around the origin in the tone palette', () => {
    const mid = burstParticles('bear', () => 0.5);
    expect(mid).toHaveLength(18);
    expect(mid.slice(0, 3).map((p) => p.color)).toStrictEqual(['#fb7185', '#f5a623', '#e8eaf0']);
    expect(mid[3].color).toBe('#fb7185');
    // r = 0.5: angle 0.2 rad for k = 0, distance 75, no rotation, 30 ms delay, 6 px.
    expect(mid[0].dx).toBeCloseTo(Math.cos(0.2) * 75);
    expect(mid[0].dy).toBeCloseTo(Math.sin(0.2) * 75 - 20);
    expect(mid[0]).toMatchObject({ rotation: 0, delayMs: 30, size: 6 });
    expect(burstParticles('neon', () => 0)[1].color).toBe('#2dd4bf');
    expect(burstParticles('bull', () => 0)[0].color).toBe('#2dd4bf');
  });
});

describe('candle rail', () => {
  it('falls back to its floor of 0.16 in 22 decay steps after a signal', () => {
    let activity = 1;
    let steps = 0;
    while (railAmplitude(activity) > RAIL_FLOOR) {
      activity = decaySignalActivity(activity);
      steps++;
    }
    expect(steps).toBe(22);
    expect(railAmplitude(0.08)).toBe(RAIL_FLOOR);
  });

  it('keeps every candle body at least 1.2 high, its wick starting at or above the body', () => {
    for (const h of [0, 1.3, 7.77]) {
      for (let i = 0; i < 70; i++) {
        const c = railCandle(i, h, 1);
        expect(c.bodyBottom - c.bodyTop).toBeGreaterThanOrEqual(1.2 - 1e-9);
        expect(c.wickTop).toBeLessThanOrEqual(c.bodyTop);
        expect(c.wickBottom).toBeGreaterThanOrEqual(c.bodyTop);
      }
    }
    expect(railCandle(0, 0, 0.16).x).toBeCloseTo(1200 / 140);
    expect(railCandle(69, 0, 0.16).x).toBeCloseTo(1200 - 1200 / 140);
  });

  it('glows in proportion to the amplitude, capped at 1', () => {
    expect([0.16, 0.456, 1, 2].map(railGlow)).toStrictEqual([0.16, 0.46, 1, 1]);
  });
});

describe('latency badge', () => {
  const now = 1_000_000;
  const at = (latencyMs: number, ok = true, age = 0) => pingReading({ latencyMs, ok, updatedAt: now - age }, now);
  it.each([
    [at(12), 'good', '12ms'],
    [at(149), 'good', '149ms'],
    [at(150), 'slow', '150ms'],
    [at(399), 'slow', '399ms'],
    [at(400), 'bad', '400ms'],
    [at(40, false), 'down', 'offline'],
    [at(40, true, 15_000), 'good', '40ms'],
    [at(40, true, 15_001), 'down', 'offline'],
    [pingReading(null, now), 'down', 'offline'],
  ])('%j is %s', (reading, level, text) => {
    expect(reading).toMatchObject({ level, text });
  });

  it('explains itself in the tooltip', () => {
    expect(at(88).tooltip).toBe(
      "88ms round-trip to a nearby network checkpoint — a rough read on whether it's your own connection lagging, not any one exchange.",
    );
    expect(pingReading(null, now).tooltip).toBe(
      "Network check isn't getting a response — your connection may be down or struggling.",
    );
  });
});
