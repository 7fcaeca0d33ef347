// The scanner: one coin's candles scored from −6 to +6 on structure, a fresh break, VWAP side,
// value-area side, up-bar volume share and RSI; a scan of many coins by two workers; the table's
// filters and orders.
import { writable, type Readable } from 'svelte/store';
import { anchoredVwap, marketStructure, periodStart, volumeAnalysis, volumeProfile, type Trend } from '../../lib/analysis/chart';
import { rsiSeries, type Ohlcv } from '../../lib/analysis/indicators';
import { bandText, bands, signedFixed, significantBand, type Band } from '../../lib/numberText';

export const MIN_SCAN_CANDLES = 60;
export const SCAN_INTERVALS = ['15m', '1h', '4h', '1d'] as const;
export const SCAN_WORKERS = 2;

export interface ScanRow {
  symbol: string;
  price: number;
  ch24: number | null;
  trend: Trend;
  event: string;
  eventDir: 1 | -1 | 0;
  evAgo: number | null;
  rvol: number | null;
  buyShare: number | null;
  spike: string | null;
  vwDist: number | null;
  pos: 'above' | 'below' | 'inside' | null;
  rsi: number | null;
  score: number;
  spark: number[];
}

const finite = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);
const sign = (v: number | null, up: number, down: number) => (v === null ? 0 : v > up ? 1 : v < down ? -1 : 0);

export function scanSymbol(symbol: string, candles: readonly Ohlcv[], intervalSeconds: number): ScanRow | null {
  const n = candles.length;
  if (n < MIN_SCAN_CANDLES) return null;
  const last = candles[n - 1];
  const c = last.close;

  const structure = marketStructure(candles, 5);
  const ev = structure.lastEvent;
  const evAgo = ev ? n - 1 - ev.i : null;

  const vol = volumeAnalysis(candles, 20, 2.5);
  const rvol = vol.last?.rvol ?? null;
  const recentSpike = [...vol.spikes].reverse().find((s) => n - 1 - s.i <= 6);
  const spike = recentSpike ? `${recentSpike.kind} ${recentSpike.rvol.toFixed(1)}×` : null;

  const profile = volumeProfile(candles.slice(-120), 48, 0.7);
  const pos = profile === null ? null : c > profile.vah ? 'above' : c < profile.val ? 'below' : 'inside';

  const anchor = periodStart(last.time, intervalSeconds <= 3600 ? 'week' : 'month');
  const vwap = anchoredVwap(candles, anchor).at(-1)?.value ?? null;
  const vwDist = vwap !== null && vwap !== 0 && finite(c) ? ((c - vwap) / vwap) * 100 : null;

  const rsi = rsiSeries(candles.map((k) => k.close), 14).at(-1) ?? null;

  const d = Math.max(1, Math.round(86_400 / intervalSeconds));
  const dayAgo = candles[Math.max(0, n - 1 - d)].close;
  const ch24 = finite(dayAgo) && dayAgo !== 0 && finite(c) ? ((c - dayAgo) / dayAgo) * 100 : null;

  const fresh = ev !== null && evAgo !== null && evAgo <= 10 ? ev.dir : 0;
  const score =
    (structure.trend === 'up' ? 1 : structure.trend === 'down' ? -1 : 0) +
    fresh +
    sign(vwDist, 0.1, -0.1) +
    (pos === 'above' ? 1 : pos === 'below' ? -1 : 0) +
    sign(vol.buyShare, 0.57, 0.43) +
    sign(rsi, 55, 45);

  return {
    symbol,
    price: c,
    ch24,
    trend: structure.trend,
    event: ev ? `${ev.kind} ${ev.dir === 1 ? '↑' : '↓'}` : '—',
    eventDir: ev ? ev.dir : 0,
    evAgo,
    rvol,
    buyShare: vol.buyShare,
    spike,
    vwDist,
    pos,
    rsi,
    score,
    spark: candles.slice(-48).map((k) => k.close),
  };
}

// ---- table ----

export type ScanFilter = 'all' | 'bull' | 'bear' | 'choch' | 'surge';
export const SCAN_FILTERS: readonly { id: ScanFilter; label: string }[] = [
  { id: 'all', label: 'All' },
  { id: 'bull', label: 'Strong bull' },
  { id: 'bear', label: 'Strong bear' },
  { id: 'choch', label: 'Fresh CHoCH' },
  { id: 'surge', label: 'Volume surge' },
];

export function passesFilter(row: ScanRow, filter: ScanFilter): boolean {
  switch (filter) {
    case 'bull':
      return row.score >= 3;
    case 'bear':
      return row.score <= -3;
    case 'choch':
      return row.event.startsWith('CHoCH') && row.evAgo !== null && row.evAgo <= 10;
    case 'surge':
      return row.rvol !== null && row.rvol >= 1.8;
    default:
      return true;
  }
}

export type ScanSort = 'score' | 'ch24' | 'rvol' | 'vwDist' | 'rsi';

/** Score: strongest first, bullish before bearish of the same strength; others descending, missing last. */
export function sortScanRows(rows: readonly ScanRow[], key: ScanSort): ScanRow[] {
  if (key === 'score') return [...rows].sort((a, b) => Math.abs(b.score) - Math.abs(a.score) || b.score - a.score);
  return [...rows].sort((a, b) => {
    const x = a[key];
    const y = b[key];
    if (x === null || y === null) return x === null ? (y === null ? 0 : 1) : -1;
    return y - x;
  });
}

// ---- scan ----

export interface ScanState {
  running: boolean;
  done: number;
  total: number;
  rows: ScanRow[];
  noData: string[];
  /** When the last finished scan ended (ms), or null. */
  scannedAt: number | null;
}

export type CandleLoader = (symbol: string, interval: string) => Promise<readonly Ohlcv[] | null>;

/** Lets the browser draw and handle input between two coins. */
export const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

export interface Scanner {
  state: Readable<ScanState>;
  /** Starts a scan; an earlier one still running is superseded and its results dropped. */
  run(symbols: readonly string[], interval: string, intervalSeconds: number): Promise<void>;
  /** Stops the workers after their current coin. */
  stop(): void;
}

export function createScanner(load: CandleLoader, pause: () => Promise<void> = nextTask, now = () => Date.now()): Scanner {
  const state = writable<ScanState>({ running: false, done: 0, total: 0, rows: [], noData: [], scannedAt: null });
  let scanNo = 0;

  async function run(symbols: readonly string[], interval: string, intervalSeconds: number): Promise<void> {
    const no = ++scanNo;
    const queue = [...symbols];
    let next = 0;
    state.update((s) => ({ ...s, running: true, done: 0, total: queue.length, rows: [], noData: [] }));

    const worker = async () => {
      while (next < queue.length && no === scanNo) {
        const symbol = queue[next++];
        let row: ScanRow | null = null;
        try {
          const candles = await load(symbol, interval);
          // Reading the answer, scoring and drawing the row each get a task of their own.
          await pause();
          if (no !== scanNo) return;
          row = candles ? scanSymbol(symbol, candles, intervalSeconds) : null;
        } catch {
          row = null;
        }
        await pause();
        if (no !== scanNo) return;
        state.update((s) => ({
          ...s,
          done: s.done + 1,
          rows: row ? [...s.rows, row] : s.rows,
          noData: row ? s.noData : [...s.noData, symbol],
        }));
      }
    };
    await Promise.all(Array.from({ length: Math.min(SCAN_WORKERS, queue.length) }, worker));
    if (no === scanNo) state.update((s) => ({ ...s, running: false, scannedAt: now() }));
  }

  return {
    state,
    run,
    stop() {
      scanNo++;
      state.update((s) => ({ ...s, running: false }));
    },
  };
}

// ---- cells ----

const SCAN_PRICES: readonly Band[] = [...bands([[1000, 1, '', 0]], { group: true }), ...bands([[1, 1, '', 2]]), significantBand(3)];

export function scanPriceText(price: number): string {
  if (!Number.isFinite(price)) return '—';
  return bandText(price, SCAN_PRICES);
}

export const signedPct = (v: number | null): string => (v === null ? '—' : `${signedFixed(v, 2)}%`);

export const breakText = (row: Pick<ScanRow, 'event' | 'evAgo'>): string =>
  row.event !== '—' && row.evAgo !== null ? `${row.event} · ${row.evAgo}b` : row.event;

export const scoreText = (score: number): string => (score > 0 ? `+${score}` : String(score));
