// Main-thread cost of the timeframe grid and the RSI panel left open on the preview page while the
// sample feeds stream, against a view that reads none of those stores.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { COST_SECONDS, browserSuite } from './harness';
import { costWhileOpen } from './viewCost';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const WINDOW_MS = COST_SECONDS * 1000;
describe('panel cost', () => {
  it(`keeps the timeframe grid and the RSI panel cheap over ${COST_SECONDS} s of streaming sample data`, async () => {
    const { page } = await open();
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    const baseline = await costWhileOpen(page, 'glossary', WINDOW_MS);
    const timeframes = await costWhileOpen(page, 'timeframes', WINDOW_MS);
    const rsi = await costWhileOpen(page, 'rsi', WINDOW_MS);
    // Milliseconds of main-thread time in each window.
    console.log(JSON.stringify({ windowMs: WINDOW_MS, baseline, timeframes, rsi }));
    for (const cost of [timeframes, rsi]) expect(cost.rendererCpu - baseline.rendererCpu).toBeLessThan(0.1 * WINDOW_MS);
  }, 150_000);

  it('stays cheap in the shell under a live rate of candle, bias and RSI events', async () => {
    const { page } = await open({ shell: { get_candle_history: [] } });
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    // About what 99 candle channels push: every 250 ms, 25 candles with their bias, and an RSI now and then.
    await page.evaluate(() => {
      const symbols = ['BTC', 'ETH', 'SOL', 'ADA', 'DOGE', 'PEPE', 'BNB', 'XRP', 'TRX', 'HYPE', 'ZEC'];
      const intervals = ['1m', '5m', '15m', '30m', '1h', '4h', '1d', '1w', '1M'];
      const send = (window as unknown as { __vorlanEvents: (b: unknown) => void }).__vorlanEvents;
      let n = 0;
      setInterval(() => {
        const batch: unknown[] = [];
        for (let k = 0; k < 25; k++, n++) {
          const symbol = symbols[n % symbols.length];
          const interval = intervals[Math.floor(n / symbols.length) % intervals.length];
          const open = 100;
          const close = open * (1 + (Math.random() - 0.5) * 0.02);
          batch.push(['candle', { symbol, interval, candle: { time: 1_772_409_600, open, high: Math.max(open, close), low: Math.min(open, close), close } }]);
          const biasPct = ((close - open) / open) * 100;
          batch.push(['timeframe-bias', { symbol, interval, biasPct, direction: biasPct > 0.05 ? 'bull' : biasPct < -0.05 ? 'bear' : 'neutral' }]);
        }
        if (n % 100 === 0) batch.push(['rsi', { symbol: symbols[n % 11], interval: intervals[n % 9], rsi: 20 + Math.random() * 60 }]);
        send(batch);
      }, 250);
    });
    const baseline = await costWhileOpen(page, 'glossary', WINDOW_MS);
    const timeframes = await costWhileOpen(page, 'timeframes', WINDOW_MS);
    const rsi = await costWhileOpen(page, 'rsi', WINDOW_MS);
    console.log(JSON.stringify({ shell: true, windowMs: WINDOW_MS, baseline, timeframes, rsi }));
    for (const cost of [timeframes, rsi]) expect(cost.rendererCpu - baseline.rendererCpu).toBeLessThan(0.1 * WINDOW_MS);
  }, 150_000);
});
