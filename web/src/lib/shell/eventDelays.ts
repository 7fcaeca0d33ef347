// Testing aid: when the shell stamps events with their emission time (VORLAN_EVENT_STAMPS=1), the
// delay until each reached the page's listeners is kept here, per event name, in histograms of a
// fixed size, for the load run to read through `window.__vorlanEventDelays`.

/** Buckets grow by 5 % from 0.05 ms: bucket 300 starts past 110 s, and later delays share it. */
const FIRST_MS = 0.05;
const GROWTH = 1.05;
const BUCKETS = 300;
/** Names beyond this share one histogram: the page listens to about thirty. */
export const MAX_NAMES = 64;
const OTHER = '(other)';

interface Histogram {
  counts: Uint32Array;
  count: number;
  sumMs: number;
  maxMs: number;
}

export interface DelaySummary {
  count: number;
  meanMs: number;
  p50Ms: number;
  p99Ms: number;
  maxMs: number;
}

let byName = new Map<string, Histogram>();
let all = newHistogram();

function newHistogram(): Histogram {
  return { counts: new Uint32Array(BUCKETS), count: 0, sumMs: 0, maxMs: 0 };
}

function bucketOf(ms: number): number {
  if (!(ms > FIRST_MS)) return 0;
  return Math.min(BUCKETS - 1, Math.floor(Math.log(ms / FIRST_MS) / Math.log(GROWTH)) + 1);
}

/** The upper edge of a bucket: a percentile is never reported below the delays it stands for. */
function edgeOf(bucket: number): number {
  return FIRST_MS * GROWTH ** bucket;
}

function add(h: Histogram, ms: number): void {
  h.counts[bucketOf(ms)]++;
  h.count++;
  h.sumMs += ms;
  if (ms > h.maxMs) h.maxMs = ms;
}

function percentile(h: Histogram, q: number): number {
  const rank = Math.max(1, Math.ceil(q * h.count));
  let seen = 0;
  for (let b = 0; b < BUCKETS; b++) {
    seen += h.counts[b];
    if (seen >= rank) return Math.min(edgeOf(b), h.maxMs);
  }
  return h.maxMs;
}

function summary(h: Histogram): DelaySummary {
  return {
    count: h.count,
    meanMs: h.count ? h.sumMs / h.count : 0,
    p50Ms: h.count ? percentile(h, 0.5) : 0,
    p99Ms: h.count ? percentile(h, 0.99) : 0,
    maxMs: h.maxMs,
  };
}

/** Wall-clock now in milliseconds, finer than Date.now() where the page's clock allows. */
export function nowMs(): number {
  return typeof performance !== 'undefined' && performance.timeOrigin
    ? performance.timeOrigin + performance.now()
    : Date.now();
}

/** Notes one event of `name` emitted at `emittedUs` (Unix microseconds) that reached its listeners now. */
export function noteDelay(name: string, emittedUs: number, now = nowMs()): void {
  // A clock stepped back between the two reads gives a negative delay: counted as none.
  const ms = Math.max(0, now - emittedUs / 1000);
  let h = byName.get(name);
  if (!h) {
    const key = byName.size < MAX_NAMES - 1 ? name : OTHER;
    h = byName.get(key) ?? newHistogram();
    byName.set(key, h);
  }
  add(h, ms);
  add(all, ms);
  installReader();
}

export interface DelayReport {
  all: DelaySummary;
  byName: Record<string, DelaySummary>;
}

/** Every name's figures and all of them together. */
export function readDelays(): DelayReport {
  const out: Record<string, DelaySummary> = {};
  for (const [name, h] of byName) out[name] = summary(h);
  return { all: summary(all), byName: out };
}

export function resetDelays(): void {
  byName = new Map();
  all = newHistogram();
}

let installed = false;
function installReader(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  window.__vorlanEventDelays = { read: readDelays, reset: resetDelays };
}
