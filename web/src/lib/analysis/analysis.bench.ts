// The analysis the chart view runs: the backtest replays on every parameter change, the chart read
// on every redraw (400 ms); both must fit well inside one frame.
import { bench, describe } from 'vitest';
import { runStrategyBacktest } from './backtest';
import {
  candlePatterns,
  chartRead,
  clusterLiquidationLevels,
  estimateLiquidationLevels,
  marketStructure,
  periodVwaps,
  volumeAnalysis,
  volumeProfile,
} from './chart';
import { atr } from './indicators';
import { resampleCandles, syntheticCandles, syntheticHourlyCandles } from './previewCandles';
import { STRATEGY_DEFAULTS, buildStrategyContext, computeStrategySetup } from './strategy';

const hourly = syntheticHourlyCandles('BTC', 16000);
const h1 = hourly.slice(-3000);
const h4 = resampleCandles(hourly, 14400).slice(-1500);
const d1 = resampleCandles(hourly, 86400);
const ctx = buildStrategyContext(h1, h4, d1);
const last = h1[h1.length - 1];

const chart = syntheticCandles('BTC', 900, 1500);

function fullChartRead() {
  const struct = marketStructure(chart, 5);
  const profile = volumeProfile(chart, 64);
  const vwaps = periodVwaps(chart, 900);
  const vol = volumeAnalysis(chart);
  candlePatterns(chart, vol.rvol);
  const recent = chart.slice(-600);
  const levels = estimateLiquidationLevels(recent, 900);
  clusterLiquidationLevels(levels, atr(recent).at(-1) ?? 0);
  return chartRead({ bars: chart, struct, profile, vwaps, vol, depth: null });
}

describe('strategy', () => {
  bench('backtest over 3,000 hourly bars', () => {
    runStrategyBacktest(ctx, STRATEGY_DEFAULTS);
  }, { time: 2000 });
  bench('context from 3,000 1h, 1,500 4h and daily candles', () => {
    buildStrategyContext(h1, h4, d1);
  });
  bench('live setup', () => {
    computeStrategySetup(ctx, last.time + 3600, last.close, STRATEGY_DEFAULTS);
  });
});

describe('chart analysis', () => {
  bench('full chart read on 1,500 candles', () => {
    fullChartRead();
  }, { time: 2000 });
});
