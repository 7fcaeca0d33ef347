// Demo data of the markets view for a plain browser: seeded, so every run shows the same market.
import type { GlobalMarketStats, MarketCoinRow, MarketCoins, SectorRow, TrendingCoin } from './markets';
import { seededRandom } from '../../lib/resource';

export const DEMO_TICKERS = (
  'BTC ETH XRP BNB SOL DOGE ADA TRX HYPE LINK SUI XLM AVAX BCH HBAR LTC TON SHIB DOT UNI XMR PEPE AAVE NEAR TAO APT ' +
  'ICP ONDO ETC MNT KAS POL ARB RENDER VET ATOM ENA ALGO FIL WLD SEI OP JUP INJ TIA STX IMX GRT BONK FET PENGU CRV ' +
  'LDO PYTH ZEC FLOKI WIF GALA SAND'
).split(' ');

const SPARK_POINTS = 56;

export function demoMarketCoins(): MarketCoins {
  const draw = seededRandom(42);
  let mcap = 1.3e12;
  const coins: MarketCoinRow[] = DEMO_TICKERS.map((symbol, i) => {
    if (i > 0) mcap *= 0.55 + 0.4 * draw();
    const ch24h = (draw() - 0.55) * 14;
    const price = symbol === 'BTC' ? 65_300 : symbol === 'ETH' ? 2_140 : Math.max(0.00001, mcap / (1e8 + 1e10 * draw()));
    const spark = [price * (1 - (3 * ch24h) / 100)];
    while (spark.length < SPARK_POINTS) spark.push(spark[spark.length - 1] * (1 + 0.02 * (draw() - 0.48)));
    const volume = mcap * (0.02 + 0.1 * draw());
    const ch1h = 2 * (draw() - 0.5);
    const ch7d = 25 * (draw() - 0.6);
    const ch30d = 50 * (draw() - 0.65);
    const athChange = -20 - 70 * draw();
    return { id: symbol.toLowerCase(), symbol, name: symbol, price, mcap, rank: i + 1, volume, ch1h, ch24h, ch7d, ch30d, spark, athChange };
  });
  return { source: 'demo', coins };
}

export const demoMarketGlobal = (): GlobalMarketStats => ({
  mcap: 2.32e12,
  volume: 1.73e11,
  btcDom: 56.9,
  ethDom: 11.2,
  mcapChange24h: -2.7,
  coins: 12_973,
});

export const demoMarketTrending = (): TrendingCoin[] =>
  demoMarketCoins()
    .coins.slice(9, 19)
    .map((c) => ({ id: c.id, symbol: c.symbol, rank: c.rank, ch24h: c.ch24h }));

const DEMO_SECTORS = [
  'Layer 1', 'Smart Contract Platform', 'Meme', 'DeFi', 'AI & Big Data', 'Layer 2', 'Real World Assets', 'Gaming',
  'DePIN', 'Liquid Staking', 'Exchange Tokens', 'Privacy', 'Oracles', 'Perp DEX',
];

export function demoMarketCategories(): SectorRow[] {
  const draw = seededRandom(9);
  return DEMO_SECTORS.map((name) => {
    const mcap = 1e9 + 5e11 * draw();
    const ch24h = 12 * (draw() - 0.55);
    draw(); // a draw no field uses, kept so the sequence stays as it always was
    return { id: name, name, mcap, ch24h };
  });
}
