import { describe, expect, it, vi } from 'vitest';
import { PreviewError, createCachedFetch, runLimited, toFiniteNumber } from './data';

function setup({ ready = true, maxEntries = undefined as number | undefined } = {}) {
  let clock = 0;
  const calls: { url: string; method: string; body: unknown }[] = [];
  const answers: Array<(call: { url: string }) => Promise<unknown>> = [];
  const fetch = vi.fn((url: string, init: { method: string; body: unknown }) => {
    calls.push({ url, ...init });
    const answer = answers.shift();
    return answer ? answer({ url }) : Promise.resolve({ url, n: calls.length });
  });
  const cachedFetch = createCachedFetch({ ready: Promise.resolve(ready), fetch, now: () => clock, maxEntries });
  return { cachedFetch, calls, answers, advance: (ms: number) => (clock += ms) };
}

describe('cachedFetch', () => {
  it('joins identical requests in flight and answers from the cache within the time-to-live', async () => {
    const { cachedFetch, calls, advance } = setup();
    const [a, b] = await Promise.all([cachedFetch('https://x/a'), cachedFetch('https://x/a')]);
    expect(a).toBe(b);
    advance(59_999);
    expect(await cachedFetch('https://x/a')).toBe(a);
    advance(1);
    expect(await cachedFetch('https://x/a')).toStrictEqual({ url: 'https://x/a', n: 2 });
    expect(calls).toHaveLength(2);
  });

  it('keeps a bounded number of answers, dropping the least recently used', async () => {
    const { cachedFetch, calls } = setup({ maxEntries: 2 });
    await cachedFetch('https://x/a');
    await cachedFetch('https://x/b');
    await cachedFetch('https://x/a'); // a is now the most recent
    await cachedFetch('https://x/c'); // b goes
    expect(calls).toHaveLength(3);
    await cachedFetch('https://x/a');
    expect(calls).toHaveLength(3);
    await cachedFetch('https://x/b');
    expect(calls.map((c) => c.url)).toStrictEqual(['https://x/a', 'https://x/b', 'https://x/c', 'https://x/b']);
  });

  it('applies the time-to-live of the call that reads the cache', async () => {
    const { cachedFetch, calls, advance } = setup();
    await cachedFetch('https://x/a');
    advance(10_000);
    await cachedFetch('https://x/a', { ttl: 10_000 });
    await cachedFetch('https://x/a', { ttl: 60_000 });
    expect(calls).toHaveLength(2);
  });

  it('keys other methods by method, address and body', async () => {
    const { cachedFetch, calls } = setup();
    await cachedFetch('https://x/info', { method: 'POST', body: { type: 'meta' } });
    await cachedFetch('https://x/info', { method: 'POST', body: { type: 'meta' } });
    await cachedFetch('https://x/info', { method: 'POST', body: { type: 'ctx' } });
    await cachedFetch('https://x/info');
    expect(calls).toStrictEqual([
      { url: 'https://x/info', method: 'POST', body: { type: 'meta' } },
      { url: 'https://x/info', method: 'POST', body: { type: 'ctx' } },
      { url: 'https://x/info', method: 'GET', body: null },
    ]);
  });

  it('does not cache failures: the next call asks again', async () => {
    const { cachedFetch, calls, answers } = setup();
    answers.push(() => Promise.reject('HTTP 502'));
    await expect(cachedFetch('https://x/a')).rejects.toBe('HTTP 502');
    await expect(cachedFetch('https://x/a')).resolves.toStrictEqual({ url: 'https://x/a', n: 2 });
    expect(calls).toHaveLength(2);
  });

  it('fails with PreviewError "browser preview" outside the desktop shell, without a request', async () => {
    const { cachedFetch, calls } = setup({ ready: false });
    const err = (await cachedFetch("https://x/a").catch((e: unknown) => e)) as Error;
    expect(err).toBeInstanceOf(PreviewError);
    expect(err.message).toBe('browser preview');
    expect(calls).toHaveLength(0);
  });
});

describe('runLimited', () => {
  it('never has more than the limit pending, keeps task order and gives null for failures', async () => {
    let pending = 0;
    let most = 0;
    const tasks = Array.from({ length: 10 }, (_, i) => async () => {
      pending++;
      most = Math.max(most, pending);
      await new Promise((r) => setTimeout(r, (10 - i) % 3));
      pending--;
      if (i === 3) throw new Error('task 3');
      return i * 10;
    });
    const results = await runLimited(tasks, 4);
    expect(most).toBe(4);
    expect(results).toStrictEqual([0, 10, 20, null, 40, 50, 60, 70, 80, 90]);
  });

  it('handles fewer tasks than the limit, and none', async () => {
    await expect(runLimited([async () => 'a'])).resolves.toStrictEqual(['a']);
    await expect(runLimited([])).resolves.toStrictEqual([]);
  });
});

describe('toFiniteNumber', () => {
  it.each([
    [12.5, 12.5],
    ['12.5', 12.5],
    [' -3e2 ', -300],
    ['+.5', 0.5],
    [Number.POSITIVE_INFINITY, null],
    [Number.NaN, null],
    ['1e400', null],
    ['', null],
    ['12abc', null],
    ['0x10', null],
    [null, null],
    [true, null],
  ])('%j gives %j', (value, expected) => {
    expect(toFiniteNumber(value)).toBe(expected);
  });
});
