import { describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { PreviewError } from './data';
import type { EventPrice } from './stores/market';
import {
  CAPTURE_DELAY_MS,
  EVENT_PRICE_KEEP_MS,
  createPriceCapture,
  fetchMinuteCandle,
  readMinuteRow,
  type MinuteCandle,
} from './marketHours';

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

function rig(answer: (minuteMs: number) => Promise<MinuteCandle | null>, opts: { btc?: boolean } = {}) {
  const clock = { now: Date.parse('2026-12-17T21:00:00Z') };
  const eventPrices = writable<Record<string, EventPrice>>({});
  const fetch = vi.fn(answer);
  const capture = createPriceCapture({
    eventPrices,
    priceSources: writable(opts.btc ? { BTC: { byExchange: {}, sourceCount: 1 } } : {}),
    btcPrice: writable(70_000),
    fetchMinuteCandle: fetch,
    now: () => clock.now,
  });
  return { clock, eventPrices, fetch, capture };
}

const row = (ms: number, open: string, close: string, confirm: string) => [String(ms), open, '1', '1', close, '5', '5', '5', confirm];

describe('one-minute candle lookup', () => {
  const minute = Date.parse('2026-12-17T14:30:00Z');

  it('asks the candles path, then the history path, for the minute that ends after it', async () => {
    const urls: string[] = [];
    const fetch = vi.fn(async (url: string, _options: { ttl: number }) => {
      urls.push(url);
      return url.includes('history') ? { data: [row(minute, '70100.5', '70200', '1')] } : { data: [] };
    });
    expect(await fetchMinuteCandle(minute, fetch)).toStrictEqual({ open: 70100.5, close: 70200, confirmed: true });
    expect(urls).toStrictEqual([
      `https://www.okx.com/api/v5/market/candles?instId=BTC-USDT&bar=1m&after=${minute + 60_000}&limit=1`,
      `https://www.okx.com/api/v5/market/history-candles?instId=BTC-USDT&bar=1m&after=${minute + 60_000}&limit=1`,
    ]);
    expect(fetch.mock.calls[0][1]).toStrictEqual({ ttl: 10_000 });
  });

  it.each([
    ['another minute', { data: [row(minute - 60_000, '1', '2', '1')] }, null],
    ['no data', { code: '51000' }, null],
    ['a garbled row', { data: [[String(minute), 'x', '1', '1', '2']] }, null],
    ['null', null, null],
    ['an unconfirmed row', { data: [row(minute, '1', '2', '0')] }, { open: 1, close: 2, confirmed: false }],
  ])('reads %s', (_, answer, want) => expect(readMinuteRow(answer, minute)).toStrictEqual(want));

  it('ends the lookup on a failed request', async () => {
    const fetch = vi.fn(async () => Promise.reject(new Error('host not allowed: x')));
    await expect(fetchMinuteCandle(minute, fetch)).rejects.toThrow('host not allowed');
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});

describe('capture of one event', () => {
  const close = Date.parse('2026-12-17T21:00:00Z');

  it('takes an open from the candle starting at the event', async () => {
    const { fetch, capture, eventPrices } = rig(async () => ({ open: 70_123, close: 1, confirmed: false }));
    await capture.captureEventPrice(close, 'open');
    expect(fetch).toHaveBeenCalledWith(close);
    expect(get(eventPrices)).toStrictEqual({ [String(close)]: { price: 70_123, kind: 'open' } });
  });

  it('retries an unconfirmed close every 15 s and takes it once 90 s have passed', async () => {
    const { clock, fetch, capture, eventPrices } = rig(async () => ({ open: 1, close: 69_900, confirmed: false }));
    clock.now = close + 5_000;
    await capture.captureEventPrice(close, 'close');
    expect(fetch).toHaveBeenLastCalledWith(close - 60_000);
    expect(get(eventPrices)).toStrictEqual({});
    clock.now += 14_000;
    await capture.captureEventPrice(close, 'close');
    expect(fetch).toHaveBeenCalledTimes(1);
    clock.now += 1_000;
    await capture.captureEventPrice(close, 'close');
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(get(eventPrices)).toStrictEqual({});
    clock.now = close + 90_000;
    capture.backOff.clear();
    await capture.captureEventPrice(close, 'close');
    expect(get(eventPrices)).toStrictEqual({});
    clock.now = close + 90_001;
    capture.backOff.clear();
    await capture.captureEventPrice(close, 'close');
    expect(get(eventPrices)).toStrictEqual({ [String(close)]: { price: 69_900, kind: 'close' } });
  });

  it('takes a confirmed close at once', async () => {
    const { clock, capture, eventPrices } = rig(async () => ({ open: 1, close: 69_900, confirmed: true }));
    clock.now = close + 3_000;
    await capture.captureEventPrice(close, 'close');
    expect(get(eventPrices)[String(close)]).toStrictEqual({ price: 69_900, kind: 'close' });
  });

  it('backs off 15 s for a missing candle and 30 s after a failure', async () => {
    let fail = false;
    const { clock, fetch, capture } = rig(async () => {
      if (fail) throw new Error('timed out');
      return null;
    });
    await capture.captureEventPrice(close, 'open');
    expect(capture.backOff.get(String(close))).toBe(clock.now + 15_000);
    fail = true;
    clock.now += 15_000;
    await capture.captureEventPrice(close, 'open');
    expect(capture.backOff.get(String(close))).toBe(clock.now + 30_000);
    clock.now += 29_999;
    await capture.captureEventPrice(close, 'open');
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it('starts no second request for an event while the first is pending', async () => {
    let answer: (c: MinuteCandle) => void = () => {};
    const { fetch, capture, eventPrices } = rig(() => new Promise((r) => (answer = r)));
    const first = capture.captureEventPrice(close, 'open');
    await capture.captureEventPrice(close, 'open');
    expect(fetch).toHaveBeenCalledTimes(1);
    answer({ open: 5, close: 5, confirmed: true });
    await first;
    expect(capture.inFlight.size).toBe(0);
    expect(get(eventPrices)[String(close)].price).toBe(5);
  });

  it('outside the shell stores the live BTC price as demo, without a back-off', async () => {
    const { capture, eventPrices } = rig(async () => Promise.reject(new PreviewError()), { btc: true });
    await capture.captureEventPrice(close, 'close');
    expect(get(eventPrices)[String(close)]).toStrictEqual({ price: 70_000, kind: 'close', demo: true });
    expect(capture.backOff.size).toBe(0);
  });
});

describe('the capture pass', () => {
  it('asks for the past events of each exchange\'s latest day, not one 2 s old, not one stored', async () => {
    const { clock, fetch, capture, eventPrices } = rig(async () => null);
    // Thursday 2026-12-17, New York's close at 21:00Z is 1 s old; Tokyo's day is done.
    clock.now = Date.parse('2026-12-17T21:00:01Z');
    const nyseOpen = Date.parse('2026-12-17T14:30:00Z');
    eventPrices.set({ [String(Date.parse('2026-12-17T00:00:00Z'))]: { price: 1, kind: 'open' } });
    capture.captureSessionPrices(clock.now);
    await flush();
    const asked = fetch.mock.calls.map(([m]) => new Date(m).toISOString().slice(0, 16));
    expect(asked).toContain(new Date(nyseOpen).toISOString().slice(0, 16));
    expect(asked).not.toContain('2026-12-17T20:59'); // New York's close, not yet
    expect(asked).not.toContain('2026-12-17T00:00'); // Tokyo's open, already stored
    // Tokyo: lunch close (last minute before 02:30), resume, close
    expect(asked).toEqual(expect.arrayContaining(['2026-12-17T02:29', '2026-12-17T03:30', '2026-12-17T05:59']));
    clock.now += CAPTURE_DELAY_MS;
    capture.captureSessionPrices(clock.now);
    await flush();
    expect(fetch.mock.calls.map(([m]) => m)).toContain(Date.parse('2026-12-17T20:59:00Z'));
  });

  it('drops an entry 20 days and one minute old on the next pass, and keeps one exactly 20 days old', () => {
    const { clock, capture, eventPrices } = rig(async () => null);
    const kept = clock.now - EVENT_PRICE_KEEP_MS;
    const old = kept - 60_000;
    eventPrices.set({ [String(old)]: { price: 1, kind: 'open' }, [String(kept)]: { price: 2, kind: 'close' } });
    capture.captureSessionPrices(clock.now);
    expect(Object.keys(get(eventPrices))).toStrictEqual([String(kept)]);
  });
});
