// Formats and summaries of the ETF-flow, exchange-flow, whale and mempool panels. Pure functions
// over the stores' payloads.
import type { EtfFlowsPayload } from '../../lib/backendApi';
import { DASH } from '../../lib/dashboard';
import { amountText, bandText, bands, type Band, type FlowUnit } from '../../lib/numberText';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// ---- shared ----

export function shortHash(value: string | null | undefined): string {
  if (typeof value !== 'string' || value === '') return 'unknown';
  return value.length <= 14 ? value : `${value.slice(0, 8)}…${value.slice(-6)}`;
}

export function ageText(ts: number, now: number): string {
  const s = Math.max(0, Math.round((now - ts) / 1000));
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.round(s / 60)}m ago`;
  return `${Math.round(s / 3600)}h ago`;
}

/** Bar heights in percent of the largest magnitude (at least 1), never below 6 %. */
export const barHeight = (v: number, largest: number) => Math.max(6, (Math.abs(v) / Math.max(1, largest)) * 100);

/** "in" above 0, "out" below, "" at 0 or without a value. */
export const flowTone = (v: number | null | undefined) => (!finite(v) || v === 0 ? '' : v > 0 ? 'in' : 'out');

// ---- ETF flows ----

const ETF_BANDS: readonly Band[] = bands([
  [1000, 1000, 'B', 2],
  [0, 1, 'M', 1],
]);

export function formatEtfFlow(v: number | null | undefined): string {
  if (!finite(v)) return DASH;
  return bandText(v, ETF_BANDS, { prefix: '$', sign: 'plus' });
}

export function etfUpdatedAge(updatedAt: number | null | undefined, now: number): string {
  if (!finite(updatedAt)) return '';
  const m = Math.max(0, Math.floor((now - updatedAt) / 60_000));
  if (m < 1) return 'just now';
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  return h < 24 ? `${h}h ago` : `${Math.floor(h / 24)}d ago`;
}

export interface EtfSummary {
  asset: string;
  latestLabel: string;
  latestTotal: number | null;
  dayCount: number;
  periodTotal: number | null;
  bars: { heightPct: number; positive: boolean; title: string }[];
  funds: { ticker: string; flow: number | null }[];
}

export function etfSummary(p: EtfFlowsPayload): EtfSummary {
  const days = Array.isArray(p.days) ? p.days : [];
  const latest = days[days.length - 1];
  const totals = days.map((d) => (finite(d.totalMillions) ? d.totalMillions : null));
  const known = totals.filter(finite);
  const largest = Math.max(0, ...known.map(Math.abs));
  const byTicker = latest?.byTicker && typeof latest.byTicker === 'object' ? latest.byTicker : {};
  const funds = Object.entries(byTicker)
    .map(([ticker, flow]) => ({ ticker, flow: finite(flow) ? flow : null }))
    .sort((a, b) => (b.flow ?? -Infinity) - (a.flow ?? -Infinity));
  return {
    asset: p.asset,
    latestLabel: typeof latest?.date === 'string' ? latest.date : DASH,
    latestTotal: totals[totals.length - 1] ?? null,
    dayCount: days.length,
    periodTotal: known.length > 0 ? known.reduce((a, b) => a + b, 0) : null,
    bars: days.map((d, i) => {
      const t = totals[i] ?? 0;
      return { heightPct: barHeight(t, largest), positive: t >= 0, title: `${d.date}: ${formatEtfFlow(totals[i])}` };
    }),
    funds,
  };
}

// ---- exchange-wallet flows ----

// Amounts of a coin are written as every view writes them (the dashboard's flow card too).
export { BTC_UNIT, ETH_UNIT, type FlowUnit } from '../../lib/numberText';

export const formatAmount = (v: number | null | undefined, u: FlowUnit, exact = false): string =>
  finite(v) ? amountText(v, u, { exact }) : DASH;

/** "+" on every amount that reads as zero or more. */
export const signedAmount = (v: number, u: FlowUnit, exact = false) => amountText(v, u, { exact, sign: 'plusZero' });

/** Each delta stands for one 5-minute poll. */
const POLL_MINUTES = 5;

export interface FlowTotals {
  hours: string;
  net: number;
  totalIn: number;
  totalOut: number;
}

/** Net, in and out over the history (newest first); none with one delta or fewer. */
export function flowTotals(history: readonly number[]): FlowTotals | null {
  const deltas = history.filter(finite);
  if (deltas.length <= 1) return null;
  let totalIn = 0;
  let totalOut = 0;
  for (const d of deltas) {
    if (d > 0) totalIn += d;
    else totalOut -= d;
  }
  return { hours: ((deltas.length * POLL_MINUTES) / 60).toFixed(1), net: totalIn - totalOut, totalIn, totalOut };
}

/** The history oldest first, as bars. */
export function flowBars(history: readonly number[], u: FlowUnit): { heightPct: number; positive: boolean; title: string }[] {
  const deltas = history.filter(finite).slice().reverse();
  const largest = Math.max(0, ...deltas.map(Math.abs));
  return deltas.map((d) => ({ heightPct: barHeight(d, largest), positive: d >= 0, title: signedAmount(d, u, true) }));
}

// ---- whales ----

const WHALE_BADGES: Readonly<Record<string, string>> = {
  exchange_deposit: 'TO EXCHANGE',
  exchange_withdrawal: 'FROM EXCHANGE',
  wallet: 'WALLET MOVE',
};
export const whaleBadge = (tag: unknown) => (typeof tag === 'string' && Object.hasOwn(WHALE_BADGES, tag) ? WHALE_BADGES[tag] : 'WALLET MOVE');
export const whaleRowClass = (tag: unknown) => `tag-${typeof tag === 'string' ? tag : ''}`;
export const outputsText = (n: number) => `${n} output${n === 1 ? '' : 's'}`;

// ---- mempool ----

export const pendingText = (count: number, locale?: string) => `${count.toLocaleString(locale)} tx pending`;
export const vsizeText = (vsize: number) => `${(vsize / 1_000_000).toFixed(1)} MvB`;

const SATS_PER_BTC = 100_000_000;
export const feeText = (sats: number, locale?: string) =>
  sats >= SATS_PER_BTC ? `${(sats / SATS_PER_BTC).toFixed(3)} BTC` : `${sats.toLocaleString(locale)} sats`;

const NATIVE_BANDS: readonly Band[] = [...bands([[1000, 1, '', 0]], { group: true }), ...bands([[0, 1, '', 2]], { group: true, trim: true })];

export function formatNative(v: number | null | undefined): string {
  if (!finite(v)) return DASH;
  return bandText(v, NATIVE_BANDS);
}

/** What follows a transfer's value: its recipient on the EVM chains, its fee rate on Bitcoin. */
export function transferDetail(tx: { to?: unknown; feeRate?: unknown }): { text: string; title?: string } | null {
  if (typeof tx.to === 'string' && tx.to !== '') return { text: `→ ${shortHash(tx.to)}`, title: tx.to };
  if (finite(tx.feeRate)) return { text: `${Math.round(tx.feeRate)} sat/vB` };
  return null;
}

export function frontRunText(f: { followTxHash?: string; firstTxHash?: string; gasPriceIncreasePct?: number }): string {
  const pct = finite(f.gasPriceIncreasePct) ? Math.round(f.gasPriceIncreasePct) : DASH;
  return `${shortHash(f.followTxHash)} bid +${pct}% gas over ${shortHash(f.firstTxHash)} on the same contract call`;
}

/** The node-address prompt stays until an EVM chain shows anything. */
export function needsEvmNodes(chains: Readonly<Record<string, { count: number }>>, frontRuns: readonly unknown[]): boolean {
  return !((chains.ETH?.count ?? 0) > 0 || (chains.BNB?.count ?? 0) > 0 || frontRuns.length > 0);
}
