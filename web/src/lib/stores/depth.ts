// The chart's depth panel: one multi-venue snapshot every 15 s while the chart is open, analysed
// into bands, wall clusters that keep their identity across refreshes, cumulative depth and a summary.
import { get, writable } from 'svelte/store';
import { fetchDepth, inDesktopShell, shellReady } from '../backendApi';
import type { DepthSnapshot } from '../backendTypes';
import {
  binDepth,
  cumulativeDepth,
  depthSummary,
  findWallClusters,
  previewDepthSnapshot,
  trackClusters,
  type Binned,
  type CumulativeRow,
  type DepthSummary,
  type SideClusters,
  type TrackedCluster,
} from '../analysis/depth';
import { symbolSeed } from '../analysis/previewCandles';

export interface DepthState {
  symbol: string | null;
  loading: boolean;
  error: string | null;
  demo: boolean;
  snap: DepthSnapshot | null;
  binned: Binned | null;
  clusters: SideClusters;
  cum: CumulativeRow[];
  summary: DepthSummary | null;
  updatedAt: number;
}

export const DEPTH_REFRESH_MS = 15_000;

const initialState = (symbol: string | null = null): DepthState => ({
  symbol,
  loading: false,
  error: null,
  demo: false,
  snap: null,
  binned: null,
  clusters: { bids: [], asks: [] },
  cum: [],
  summary: null,
  updatedAt: 0,
});

/** Band width in percent of the price, one of `DEPTH_BANDS`; not kept across restarts. */
export const depthBandPct = writable(0.1);
export const depthState = writable<DepthState>(initialState());

let tracked = new Map<string, TrackedCluster>();
let trackingKey: string | null = null;
let requestNo = 0;

export function analyzeDepth(snap: DepthSnapshot, symbol: string, demo: boolean): DepthState {
  const bandPct = get(depthBandPct);
  const key = `${symbol}|${bandPct}`;
  if (key !== trackingKey) {
    tracked = new Map();
    trackingKey = key;
  }
  const binned = binDepth(snap, bandPct);
  const walls = {
    bids: findWallClusters(binned.bids, snap.mid, true),
    asks: findWallClusters(binned.asks, snap.mid, false),
  };
  const ts = Number.isFinite(snap.ts) ? snap.ts : Date.now();
  const next = trackClusters(tracked, walls, ts, binned.band || 1);
  tracked = next.tracked;
  const cum = cumulativeDepth(snap);
  return {
    symbol,
    loading: false,
    error: null,
    demo,
    snap,
    binned,
    clusters: next.clusters,
    cum,
    summary: depthSummary(cum, next.clusters),
    updatedAt: Date.now(),
  };
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export async function loadDepth(symbol: string | null | undefined, mid: number | null | undefined): Promise<void> {
  if (!symbol) return;
  const request = ++requestNo;
  const shown = get(depthState);
  depthState.set(shown.symbol === symbol ? { ...shown, loading: true } : { ...initialState(symbol), loading: true });
  try {
    const inShell = (await shellReady) || inDesktopShell;
    // The preview's book is built around the price it is given: none yet, none built.
    if (!inShell && !(typeof mid === 'number' && mid > 0)) {
      if (request === requestNo) depthState.update((s) => ({ ...s, loading: false }));
      return;
    }
    const snap = inShell ? await fetchDepth(symbol, 10) : previewDepthSnapshot(symbol, mid ?? 0, symbolSeed(symbol));
    if (request !== requestNo) return;
    if (!snap) {
      depthState.update((s) => ({ ...s, loading: false }));
      return;
    }
    depthState.set(analyzeDepth(snap, symbol, !inShell));
  } catch (e) {
    if (request !== requestNo) return;
    depthState.update((s) => ({ ...s, loading: false, error: messageOf(e) }));
  }
}

/** Re-analyses the stored snapshot, as after a change of band width. */
export function reanalyzeDepth(): void {
  const s = get(depthState);
  if (!s.snap || !s.symbol) return;
  depthState.set({ ...analyzeDepth(s.snap, s.symbol, s.demo), updatedAt: s.updatedAt });
}

/**
 * Loads at once and every 15 s. While the document is hidden the timer is off; on becoming
 * visible a stale panel loads at once. The stop function drops any answer still in flight.
 */
export function startDepthRefresh(getter: () => { symbol: string | null; mid: number | null }): () => void {
  const doc = typeof document === 'undefined' ? undefined : document;
  let timer: ReturnType<typeof setInterval> | undefined;
  const tick = () => {
    if (doc?.hidden) return;
    const { symbol, mid } = getter();
    void loadDepth(symbol, mid);
  };
  const arm = () => {
    clearInterval(timer);
    timer = setInterval(tick, DEPTH_REFRESH_MS);
  };
  const onVisibility = () => {
    if (doc?.hidden) {
      clearInterval(timer);
      timer = undefined;
      return;
    }
    if (Date.now() - get(depthState).updatedAt > DEPTH_REFRESH_MS) tick();
    arm();
  };
  tick();
  if (!doc?.hidden) arm();
  doc?.addEventListener('visibilitychange', onVisibility);
  return () => {
    clearInterval(timer);
    timer = undefined;
    doc?.removeEventListener('visibilitychange', onVisibility);
    requestNo++;
  };
}
