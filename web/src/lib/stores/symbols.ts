// Symbol lists and seed values shared by the stores, the feeds and the views.

export const priceSymbols = ['BTC', 'ETH', 'SOL', 'ADA', 'DOGE', 'XMR', 'PEPE', 'BNB', 'XRP', 'TRX', 'HYPE', 'ZEC'] as const;

export const keyedPriceSymbols = ['AAPL', 'MSFT', 'NVDA', 'TSLA', 'SPY', 'GOLD', 'SILVER', 'OIL'] as const;

export type KeyedSource = 'twelvedata' | 'metals' | 'eia';

/** Where each keyed symbol's price comes from (it needs an API key in the settings). */
export const keyedPriceSources: Readonly<Record<(typeof keyedPriceSymbols)[number], KeyedSource>> = {
  AAPL: 'twelvedata',
  MSFT: 'twelvedata',
  NVDA: 'twelvedata',
  TSLA: 'twelvedata',
  SPY: 'twelvedata',
  GOLD: 'metals',
  SILVER: 'metals',
  OIL: 'eia',
};

export const keyedSourceLabels: Readonly<Record<KeyedSource, string>> = {
  twelvedata: 'Twelve Data',
  metals: 'metals',
  eia: 'EIA',
};

/** Coins with live candles, RSI and bias. */
export const liveSymbols = ['BTC', 'ETH', 'SOL', 'ADA', 'DOGE', 'PEPE', 'BNB', 'XRP', 'TRX', 'HYPE', 'ZEC'] as const;

export const chartSymbols: readonly string[] = [
  ...liveSymbols,
  'LINK', 'AVAX', 'SUI', 'LTC', 'BCH', 'DOT', 'TON', 'NEAR', 'APT', 'UNI',
  'AAVE', 'ARB', 'OP', 'ATOM', 'FIL', 'ETC', 'XLM', 'HBAR', 'ICP', 'INJ',
  'TIA', 'SEI', 'WLD', 'ENA', 'ONDO', 'JUP', 'PENGU', 'WIF', 'BONK', 'SHIB',
  'FLOKI', 'OSTREL', 'FARTCOIN', 'VIRTUAL', 'TAO', 'RENDER', 'FET', 'LDO', 'CRV', 'PENDLE',
  'ALGO', 'STX', 'IMX', 'SAND', 'GALA', 'DYDX', 'ORDI', 'PYTH', 'JTO', 'EIGEN',
];

export const INTERVALS = ['1m', '5m', '15m', '30m', '1h', '4h', '1d', '1w', '1M'] as const;
export type Interval = (typeof INTERVALS)[number];

export const seedPrices: Readonly<Record<string, number>> = {
  BTC: 64200,
  ETH: 3150,
  SOL: 148,
  ADA: 0.42,
  DOGE: 0.11,
  XMR: 158,
  PEPE: 0.0000091,
  BNB: 714,
  XRP: 1.35,
  TRX: 0.34,
  HYPE: 80,
  ZEC: 1130,
};

/** Venue ids of the exchange-status table, in display order. */
export const exchangeIds = [
  'kucoin', 'coinbase', 'okx', 'kraken', 'bitstamp', 'gemini', 'binance_us', 'binance', 'weex', 'lbank', 'crypto_com',
  'gate', 'bitget',
] as const;
