// How wide a price tile's figure is kept. A glide drops and adds trailing zeros ("64,200.5",
// "64,200", "64,200.55"), and a figure that changed width each frame would push the whole row of
// tiles about; the tile keeps the widest text the coin's magnitude can show instead.
import { formatTickerPrice } from '../../lib/dashboard';

const wholeGrouped = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

/** Characters of the widest "$…" text a tile shows for a price of this magnitude. */
export function tickerPriceChars(value: number): number {
  if (!Number.isFinite(value) || value < 0) return 1;
  // Below 100 the decimals are fixed, so the text is as wide as it gets.
  if (value < 100) return 1 + formatTickerPrice(value).length;
  return 1 + wholeGrouped.format(Math.trunc(value)).length + 3;
}
