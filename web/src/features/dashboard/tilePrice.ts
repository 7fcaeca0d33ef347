// How wide a price tile's figure is kept. A glide that crosses a power of ten ("99,999.99",
// "100,000.00") would push the whole row of tiles about each time; the tile keeps the width of the
// figure's whole part as the price rounds, with its two decimals.
import { formatTickerPrice } from '../../lib/dashboard';

const wholeGrouped = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

/** Characters of the widest "$…" text a tile shows for a price of this magnitude. */
export function tickerPriceChars(value: number): number {
  if (!Number.isFinite(value) || value < 0) return 1;
  // Below 100 the decimals are fixed, so the text is as wide as it gets.
  if (value < 100) return 1 + formatTickerPrice(value).length;
  return 1 + wholeGrouped.format(Math.trunc(Number(value.toFixed(2)))).length + 3;
}
