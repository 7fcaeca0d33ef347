// A lean read of a merged book: near-mid imbalance, whole-book imbalance and the skew of the
// nearest walls, blended into one score from -100 (short) to +100 (long) with the reasons shown.
import { COIN_PRICE_BANDS, bandText, bands, distinctDecimals, type Band } from '../numberText';

export interface BiasLevel {
  price: number;
  qty: number;
  wall?: boolean;
}

export interface BiasBook {
  bids?: readonly BiasLevel[];
  asks?: readonly BiasLevel[];
  midPrice?: number | null;
  spreadPct?: number | null;
  buyPressurePct?: number | null;
  sellPressurePct?: number | null;
  nearBuyPressurePct?: number | null;
  nearSellPressurePct?: number | null;
  nearMidBandPct?: number | null;
}

export type BiasDirection = 'long' | 'short' | 'neutral';

export interface BiasFactor {
  key: 'near' | 'whole' | 'wall';
  label: string;
  value: number;
  detail: string;
}

export interface BiasResult {
  direction: BiasDirection;
  label: string;
  score: number;
  factors: BiasFactor[];
  caveats: string[];
}

const WALL_REACH = 0.03;
const WIDE_SPREAD_PCT = 0.15;

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** "$1.25M", "$12.5K", "$640". */
const USD: readonly Band[] = bands([
  [1e6, 1e6, 'M', 2],
  [1e3, 1e3, 'K', 1],
  [0, 1, '', 0],
]);

export function formatUsd(v: number): string {
  return bandText(v, USD, { prefix: '$' });
}

// The coin price form, with room for more decimals: one table per count asked for.
const bookPriceBands = new Map<number, Band[]>();
function bookBands(minDecimals: number): Band[] {
  let table = bookPriceBands.get(minDecimals);
  if (!table) {
    table = COIN_PRICE_BANDS.map((b) => ({ ...b, decimals: Math.max(b.decimals, minDecimals) }));
    bookPriceBands.set(minDecimals, table);
  }
  return table;
}

/**
 * Prices: more decimals the smaller the price, grouped from 100 up, decimals kept; `minDecimals`
 * asks for at least that many, as for levels a tick apart.
 */
export function formatBookPrice(v: number | null | undefined, minDecimals = 0): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '—';
  return bandText(v, bookBands(Math.min(20, Math.max(0, Math.floor(minDecimals)))));
}

/** One format for a set of shown levels: two levels that differ never read alike. */
export function levelPriceFormat(prices: readonly (number | null | undefined)[]): (v: number | null | undefined) => string {
  const d = distinctDecimals(prices, (v, k) => formatBookPrice(v, k));
  return (v) => formatBookPrice(v, d);
}

function firstWall(levels: readonly BiasLevel[] | undefined, inReach: (price: number) => boolean): BiasLevel | null {
  for (const l of levels ?? []) {
    if (l && l.wall && num(l.price) !== null && num(l.qty) !== null && inReach(l.price)) return l;
  }
  return null;
}

export function orderbookBias(book: BiasBook | null | undefined): BiasResult | null {
  if (!book || typeof book !== 'object') return null;
  const factors: (BiasFactor & { weight: number })[] = [];

  const nearBuy = num(book.nearBuyPressurePct);
  const nearSell = num(book.nearSellPressurePct);
  if (nearBuy !== null && nearSell !== null) {
    factors.push({
      key: 'near',
      label: `Near-mid liquidity (±${num(book.nearMidBandPct) ?? '—'}%)`,
      value: (nearBuy - 50) * 2,
      weight: 0.55,
      detail: `${Math.round(nearBuy)}% buy / ${Math.round(nearSell)}% sell resting within immediate reach of the spread`,
    });
  }

  const buy = num(book.buyPressurePct);
  const sell = num(book.sellPressurePct);
  if (buy !== null && sell !== null) {
    factors.push({
      key: 'whole',
      label: 'Whole-book liquidity',
      value: (buy - 50) * 2,
      weight: 0.25,
      detail: `${Math.round(buy)}% buy / ${Math.round(sell)}% sell across all visible depth`,
    });
  }

  const mid = num(book.midPrice);
  let wallFound = false;
  if (mid !== null && mid !== 0) {
    const support = firstWall(book.bids, (p) => p >= mid * (1 - WALL_REACH));
    const resistance = firstWall(book.asks, (p) => p <= mid * (1 + WALL_REACH));
    if (support || resistance) {
      wallFound = true;
      const s = support ? support.price * support.qty : 0;
      const r = resistance ? resistance.price * resistance.qty : 0;
      const detail =
        support && resistance
          ? `Support wall ${formatUsd(s)} at ${formatBookPrice(support.price)} vs resistance wall ${formatUsd(r)} at ${formatBookPrice(resistance.price)}`
          : support
            ? `Support wall ${formatUsd(s)} at ${formatBookPrice(support.price)}, nothing comparable overhead`
            : `Resistance wall ${formatUsd(r)} at ${formatBookPrice(resistance!.price)}, nothing comparable underneath`;
      factors.push({
        key: 'wall',
        label: 'Nearby wall (±3%)',
        value: s + r === 0 ? 0 : ((s - r) / (s + r)) * 100,
        weight: 0.2,
        detail,
      });
    }
  }

  if (factors.length === 0) return null;
  const weights = factors.reduce((sum, f) => sum + f.weight, 0);
  const score = factors.reduce((sum, f) => sum + f.value * f.weight, 0) / weights;

  let direction: BiasDirection = 'neutral';
  let label = 'Neutral — no clear edge';
  if (score >= 20) {
    direction = 'long';
    label = score >= 50 ? 'Strong long-leaning bias' : 'Long-leaning bias';
  } else if (score <= -20) {
    direction = 'short';
    label = score <= -50 ? 'Strong short-leaning bias' : 'Short-leaning bias';
  }

  const caveats: string[] = [];
  const spreadPct = num(book.spreadPct);
  if (spreadPct !== null && spreadPct > WIDE_SPREAD_PCT) {
    caveats.push(
      `Spread is ${spreadPct.toFixed(2)}% of mid — wider than usual, so resting size here can vanish before it's ever tested.`,
    );
  }
  if (!wallFound) caveats.push('No outlier-sized wall within 3% of mid on either side right now.');
  caveats.push('Reads resting limit orders only — not trade flow, momentum, or news. One input, not a signal to trade on alone.');

  return {
    direction,
    label,
    score,
    factors: factors.map(({ weight: _w, ...f }) => f),
    caveats,
  };
}
