import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { DepthRow, DepthSnapshot } from '../backendTypes';

const shell = vi.hoisted(() => ({ present: false, fetchDepth: vi.fn() }));
vi.mock('../backendApi', () => ({
  get inDesktopShell() {
    return shell.present;
  },
  shellReady: Promise.resolve(false),
  fetchDepth: (...args: unknown[]) => shell.fetchDepth(...args),
}));

const { analyzeDepth, depthBandPct, depthState, loadDepth, reanalyzeDepth, startDepthRefresh } = await import('./depth');

const row = (p: number, usd: number): DepthRow => ({ p, usd, spot: 0, v: 1, top: 0 });
// A bid wall of 100 at 99.5 among bands of 10 (mid 100, step 0.1, bands of 0.1).
const snapshot = (ts = 1000, symbol = 'BTC'): DepthSnapshot => ({
  symbol,
  ts,
  mid: 100,
  step: 0.1,
  rangePct: 10,
  bids: Array.from({ length: 12 }, (_, i) => row(99.95 - i * 0.1, i === 4 ? 100 : 10)),
  asks: Array.from({ length: 12 }, (_, i) => row(100.05 + i * 0.1, 10)),
  venues: [],
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  shell.present = true;
  shell.fetchDepth.mockReset();
  depthBandPct.set(0.1);
});
afterEach(() => vi.useRealTimers());

describe('depth analysis store', () => {
  it('analyses a snapshot into bands, a tracked wall, cumulative rows and a summary', () => {
    const s = analyzeDepth(snapshot(), 'BTC', false);
    expect(s).toMatchObject({ symbol: 'BTC', loading: false, error: null, demo: false });
    expect(s.binned!.band).toBeCloseTo(0.1, 12);
    expect(s.clusters.bids).toHaveLength(1);
    expect(s.clusters.bids[0]).toMatchObject({ usd: 100, seen: 1, ageMs: 0 });
    expect(s.cum.map((r) => r.pct)).toStrictEqual([0.5, 1, 2, 5, 10]);
    expect(s.summary).toMatchObject({ pct: 2, lean: 'bid-heavy' });
  });

  it('follows clusters across refreshes of one coin and band width, and starts over on a change of either', () => {
    analyzeDepth(snapshot(1000), 'ETH', false);
    expect(analyzeDepth(snapshot(2000), 'ETH', false).clusters.bids[0]).toMatchObject({ seen: 2, ageMs: 1000 });
    expect(analyzeDepth(snapshot(3000), 'SOL', false).clusters.bids[0]).toMatchObject({ seen: 1 });
    depthBandPct.set(0.05);
    expect(analyzeDepth(snapshot(4000), 'SOL', false).clusters.bids[0]).toMatchObject({ seen: 1, ageMs: 0 });
  });

  it('re-analyses the stored snapshot for a new band width, keeping its time', async () => {
    shell.fetchDepth.mockResolvedValue(snapshot());
    await loadDepth('ADA', 100);
    const updatedAt = get(depthState).updatedAt;
    depthBandPct.set(0.5);
    reanalyzeDepth();
    expect(get(depthState).binned!.band).toBeCloseTo(0.5, 12);
    expect(get(depthState).updatedAt).toBe(updatedAt);
  });
});

describe('loading depth', () => {
  it('asks for ±10 % in the shell; on failure keeps the snapshot and shows the error', async () => {
    shell.fetchDepth.mockResolvedValue(snapshot());
    await loadDepth('BTC', 100);
    expect(shell.fetchDepth).toHaveBeenCalledWith('BTC', 10);
    const snap = get(depthState).snap;
    shell.fetchDepth.mockRejectedValue(new Error('all venues failed'));
    await loadDepth('BTC', 100);
    expect(get(depthState)).toMatchObject({ symbol: 'BTC', loading: false, error: 'all venues failed', snap });
  });

  it('starts from an empty state for another coin, and drops answers of superseded requests', async () => {
    const slow = deferred<DepthSnapshot>();
    shell.fetchDepth.mockReturnValueOnce(slow.promise).mockResolvedValueOnce(snapshot(5, 'XRP'));
    const first = loadDepth('DOGE', 1);
    await flush();
    expect(get(depthState)).toMatchObject({ symbol: 'DOGE', loading: true, snap: null });
    await loadDepth('XRP', 1);
    slow.resolve(snapshot(1, 'DOGE'));
    await first;
    expect(get(depthState)).toMatchObject({ symbol: 'XRP', loading: false });
    expect(get(depthState).snap!.ts).toBe(5);
  });

  it('uses the demo snapshot outside the shell', async () => {
    shell.present = false;
    await loadDepth('BTC', 64000);
    const s = get(depthState);
    expect(shell.fetchDepth).not.toHaveBeenCalled();
    expect(s.demo).toBe(true);
    expect(s.snap!.mid).toBe(64000);
    expect(s.clusters.bids.length + s.clusters.asks.length).toBeGreaterThan(0);
  });

  it('does nothing without a symbol', async () => {
    const before = get(depthState);
    await loadDepth(null, 100);
    expect(get(depthState)).toBe(before);
  });
});

describe('depth refresh', () => {
  function fakeDocument() {
    const doc = Object.assign(new EventTarget(), { hidden: false });
    vi.stubGlobal('document', doc);
    return (hidden: boolean) => {
      doc.hidden = hidden;
      doc.dispatchEvent(new Event('visibilitychange'));
    };
  }

  it('loads at once and every 15 s, not while hidden, and at once on return when stale', async () => {
    vi.useFakeTimers();
    const setHidden = fakeDocument();
    shell.fetchDepth.mockResolvedValue(snapshot());
    const stop = startDepthRefresh(() => ({ symbol: 'BTC', mid: 100 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.fetchDepth).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(shell.fetchDepth).toHaveBeenCalledTimes(2);
    setHidden(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shell.fetchDepth).toHaveBeenCalledTimes(2);
    setHidden(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.fetchDepth).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(shell.fetchDepth).toHaveBeenCalledTimes(4);
    stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shell.fetchDepth).toHaveBeenCalledTimes(4);
  });

  it('does not reload on return when the panel is fresh, and drops an answer in flight after stop', async () => {
    vi.useFakeTimers();
    const setHidden = fakeDocument();
    shell.fetchDepth.mockResolvedValue(snapshot());
    const stop = startDepthRefresh(() => ({ symbol: 'LTC', mid: 100 }));
    await vi.advanceTimersByTimeAsync(0);
    setHidden(true);
    await vi.advanceTimersByTimeAsync(5_000);
    setHidden(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.fetchDepth).toHaveBeenCalledTimes(1);
    const late = deferred<DepthSnapshot>();
    shell.fetchDepth.mockReturnValueOnce(late.promise);
    await vi.advanceTimersByTimeAsync(15_000);
    const shown = get(depthState);
    stop();
    late.resolve(snapshot(99, 'LTC'));
    await vi.advanceTimersByTimeAsync(0);
    expect(get(depthState).snap).toBe(shown.snap);
  });
});
