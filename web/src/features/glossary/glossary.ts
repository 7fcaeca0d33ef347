// The glossary's entries: what each signal and metric of the app measures, and what it does not.

export interface GlossaryEntry {
  term: string;
  body: string;
}

export const glossary: readonly GlossaryEntry[] = [
  { term: 'Composite price', body: 'The median of the prices quoted by every connected exchange. Taking the middle value means one venue printing a brief wick on thin liquidity does not drag the number around.' },
  { term: 'Buy/sell pressure', body: 'Resting bid notional against resting ask notional, summed over all connected books. It tells you where limit interest is sitting, not where price will go next.' },
  { term: 'Wall', body: "A book level whose size is a statistical outlier — more than 3× the median level on its side. It is not proof of a spoof, an iceberg, or of size that will actually stay." },
  { term: 'Volume spike', body: "Traded volume over the last 2 minutes running above 4× the symbol's own trailing 30-minute average, measured on the same trade tape as CVD. It flags an outlier; it does not explain the cause." },
  { term: 'CVD (cumulative volume delta)', body: 'A running total of aggressive buy volume minus aggressive sell volume from the trade tape, reset every 24 h. CVD climbing while price stays flat can hint at accumulation; the reverse can hint at distribution.' },
  { term: 'Timeframe bias', body: "The forming candle's percent move on each timeframe. When several timeframes agree, that is a stronger trend read than any single one." },
  { term: 'Order block', body: 'The last candle against the move before a displacement that breaks market structure. This is one algorithmic definition among several in circulation.' },
  { term: 'Liquidity grab', body: 'A wick that pokes through a recent swing high or low — where stops tend to cluster — and then rejects back inside. It reads as a failed stop hunt, not as proof of anyone\'s intent.' },
  { term: 'Fakeout', body: 'A close beyond a recent range that fails on the very next candle. By construction it can only be flagged after the fact.' },
  { term: 'Open interest (OI)', body: 'The number of futures contracts still open. Rising OI with rising price suggests new longs, rising OI with falling price new shorts, and falling OI positions closing. The small ▲/▼ beside the figure only shows the change since the last update and stays uncoloured, since OI on its own is neither bullish nor bearish.' },
  { term: 'Funding rate', body: 'Periodic payments between longs and shorts that keep perpetuals tethered to spot; when positive, longs pay shorts. Very high positive funding often comes before a long squeeze. The Open Interest panel counts down to the next settlement.' },
  { term: 'ETH exchange flow', body: 'The combined ETH balance of a handful of known exchange hot wallets. A rising balance means ETH moving onto exchanges (often read as selling), a falling one ETH leaving for self-custody. It is a sample and a directional hint, not a full count.' },
  { term: 'Exchange status', body: 'The live connection state of each price venue. If a composite price looks stale, the venues that list that coin may have dropped.' },
  { term: 'Fear & Greed Index', body: 'A daily 0-100 sentiment gauge built from volatility, momentum and volume, social media, dominance and search trends. It is a mood reading, often used contrarian, and not a forecast.' },
  { term: 'BTC halving countdown', body: 'The block subsidy halves every 210,000 blocks. The date is estimated from the live block height at roughly 10 minutes per block, and the estimate tightens as the halving gets closer.' },
  { term: 'Price alerts', body: "A threshold on a symbol's composite price. It fires once — in the app, and on Telegram when that is set up — then removes itself. It is checked on every composite price update." },
  { term: 'RSI (Relative Strength Index)', body: 'A 0-100 momentum measure over 14 candles: above 70 is overbought, below 30 oversold. Here it is recomputed from closed candles with a simple-average variant, so it can differ from a Wilder-smoothed RSI shown elsewhere.' },
  { term: 'Liquidation', body: 'A forced close of a leveraged position; clusters of them can speed a move up. Shown for OKX-listed perpetuals of the tracked symbols only, with sizes in contract units. The Liquidations tab compares longs and shorts by count.' },
  { term: 'Cumulative depth', body: 'The running total of resting size from the best price out to a given level. In the Order Book it is the wide bar behind each row; the level\'s own size is the narrow bar on top.' },
  { term: 'Entry Bias', body: 'The Long/Short/Neutral lean shown above the Order Book, built from near-mid imbalance, whole-book imbalance and the skew of nearby walls, with each factor\'s contribution listed. It reads resting orders only — one input among others.' },
  { term: 'Market Macro', body: 'Whole-market context on the Live Coverage tab: BTC and ETH dominance, total market cap, 24 h volume and 24 h cap change, from CoinGecko without a key.' },
  { term: 'Legislation tracker', body: 'The live status of crypto bills (at present the CLARITY Act and the GENIUS Act) from the U.S. Congress API, on the Live Coverage tab. It needs a free key in Settings, otherwise it shows static preview data, and it alerts when a status changes.' },
  { term: 'RSI confluence', body: 'On the RSI tab: a symbol where at least two-thirds of its reporting timeframes are overbought, or oversold, at the same time.' },
  { term: 'Data Feed Health', body: 'The Settings summary of which optional feeds are connected and which still need a key (Twelve Data, the metals-price service, EIA, Etherscan, the U.S. Congress API). It shows that a key was saved, not that the key is valid.' },
  { term: 'Bot uptime & staleness', body: 'Each running bot card shows how long the bot has been up, and marks it as quiet once it has gone 2 minutes or more without log output while still Running.' },
];
