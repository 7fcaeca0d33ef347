import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakePage, type FakeShell } from '../../../tests/fakeShell';

let shell: FakeShell;
let invoke: typeof import('./invoke').invoke;

beforeEach(async () => {
  vi.resetModules();
  shell = installFakePage({ shell: true });
  ({ invoke } = await import('./invoke'));
});

/** Records how each promise ended, so tests can look without awaiting. */
function track<T>(p: Promise<T>) {
  const state: { ok?: T; err?: unknown; settled: number } = { settled: 0 };
  p.then(
    (v) => ((state.ok = v), state.settled++),
    (e) => ((state.err = e), state.settled++),
  );
  return state;
}

describe('command requests on the wire', () => {
  it('dispatches one JSON text per call with a fresh positive id, the name and the arguments', () => {
    void invoke('get_settings');
    void invoke('fetch_depth', { symbol: 'ETH', rangePct: 10 });
    void invoke('get_settings');

    expect(shell.posted.every((m) => typeof m === 'string')).toBe(true);
    const sent = shell.invocations();
    expect(sent.map(({ cmd, args }) => ({ cmd, args }))).toStrictEqual([
      { cmd: 'get_settings', args: {} },
      { cmd: 'fetch_depth', args: { symbol: 'ETH', rangePct: 10 } },
      { cmd: 'get_settings', args: {} },
    ]);
    const ids = sent.map((s) => s.id);
    expect(ids.every((id) => Number.isInteger(id) && id > 0)).toBe(true);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it('rejects arguments that cannot be sent as JSON without dispatching anything', async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(invoke('save_settings', { settings: cyclic })).rejects.toBeInstanceOf(TypeError);
    await expect(invoke('fetch_depth', { rangePct: 10n })).rejects.toBeInstanceOf(TypeError);
    expect(shell.posted).toHaveLength(0);
  });
});

describe('answers through __vorlanSettle', () => {
  it('resolves with the JSON result and rejects with the error text unchanged', async () => {
    const ok = invoke('list_alerts');
    const bad = invoke('notes_save', { json: '[]' });
    const [first, second] = shell.invocations();
    shell.settle(second.id, false, JSON.stringify('notes file too large'));
    shell.settle(first.id, true, '[{"id":"a","targetPrice":1.5,"note":null}]');

    await expect(ok).resolves.toStrictEqual([{ id: 'a', targetPrice: 1.5, note: null }]);
    await expect(bad).rejects.toBe('notes file too large');
  });

  it.each([
    ['null', null],
    ['"text"', 'text'],
    ['0', 0],
    ['false', false],
  ])('passes a %s result through as is', async (json, expected) => {
    const p = invoke('anything');
    shell.settle(shell.invocations()[0].id, true, json);
    await expect(p).resolves.toStrictEqual(expected);
  });

  it('settles each id once: a second answer for the same id changes nothing', async () => {
    const first = track(invoke('get_settings'));
    const second = track(invoke('get_settings'));
    const [a, b] = shell.invocations();
    shell.settle(a.id, true, '1');
    shell.settle(a.id, false, '"late error"');
    shell.settle(a.id, true, '2');
    await flush();

    expect(first).toStrictEqual({ ok: 1, settled: 1 });
    expect(second.settled).toBe(0);
    shell.settle(b.id, true, '3');
    await flush();
    expect(second).toStrictEqual({ ok: 3, settled: 1 });
  });

  it('ignores answers for ids it never sent', async () => {
    const pending = track(invoke('get_settings'));
    const { id } = shell.invocations()[0];
    for (const stray of [id + 1, 0, -1, 99999]) shell.settle(stray, true, '"stray"');
    await flush();
    expect(pending.settled).toBe(0);

    shell.settle(id, true, '"mine"');
    await flush();
    expect(pending).toStrictEqual({ ok: 'mine', settled: 1 });
  });

  it('matches answers by id when they come back out of order', async () => {
    const calls = [invoke('a'), invoke('b'), invoke('c')];
    const sent = shell.invocations();
    for (const inv of [...sent].reverse()) shell.settle(inv.id, true, JSON.stringify(inv.cmd));
    await expect(Promise.all(calls)).resolves.toStrictEqual(['a', 'b', 'c']);
  });
});
