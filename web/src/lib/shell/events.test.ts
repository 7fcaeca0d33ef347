import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakePage, type FakeShell } from '../../../tests/fakeShell';
import { HELD_MAX } from './events';

let shell: FakeShell;
let listen: typeof import('./events').listen;
let releaseHeld: typeof import('./events').releaseHeld;

beforeEach(async () => {
  vi.resetModules();
  shell = installFakePage({ shell: true });
  ({ listen, releaseHeld } = await import('./events'));
});

const status = (exchange: string, connected: boolean) => JSON.stringify({ exchange, connected });

describe('events that arrive before the feeds listen', () => {
  it('are held and delivered at the release: the latest status of each venue, then the rest in order', () => {
    shell.emit([
      ['exchange-status', status('kucoin', true)],
      ['signal', '{"id":"s1"}'],
      ['exchange-status', status('coinbase', true)],
      ['exchange-status', status('kucoin', false)],
      ['signal', '{"id":"s2"}'],
    ]);
    const seen: unknown[] = [];
    listen('exchange-status', (p) => seen.push(p));
    listen('signal', (p) => seen.push(p));
    shell.emit([['exchange-status', status('okx', true)]]);
    expect(seen).toStrictEqual([]);
    expect(shell.posted).toStrictEqual([]);

    releaseHeld();
    expect(seen).toStrictEqual([
      { exchange: 'coinbase', connected: true },
      { exchange: 'kucoin', connected: false },
      { exchange: 'okx', connected: true },
      { id: 's1' },
      { id: 's2' },
    ]);
    // The shell holds its own events until it hears this.
    expect(shell.posted).toStrictEqual([JSON.stringify({ listening: true })]);

    shell.emit([['signal', '{"id":"s3"}']]);
    releaseHeld();
    expect(seen.slice(5)).toStrictEqual([{ id: 's3' }]);
    expect(shell.posted).toHaveLength(1);
  });

  it('keep only a short queue besides the statuses', () => {
    const seen: number[] = [];
    listen('cvd', (p) => seen.push((p as { cvd: number }).cvd));
    shell.emit(Array.from({ length: HELD_MAX + 10 }, (_, i) => ['cvd', JSON.stringify({ cvd: i })] as const));
    releaseHeld();
    expect(seen).toStrictEqual(Array.from({ length: HELD_MAX }, (_, i) => i + 10));
  });
});

describe('event delivery through __vorlanEvents', () => {
  beforeEach(() => releaseHeld());

  it('hands every event of a batch to its listeners in emission order, payload only', () => {
    const seen: unknown[] = [];
    listen('cvd', (p) => seen.push(['cvd', p]));
    listen('network-ping', (p) => seen.push(['ping', p]));

    shell.emit([
      ['cvd', '{"symbol":"BTC","exchange":"okx","cvd":1.5}'],
      ['network-ping', '{"latencyMs":42,"ok":true,"updatedAt":1700000000000}'],
      ['cvd', '{"symbol":"ETH","exchange":"kraken","cvd":-2}'],
    ]);
    shell.emit([['cvd', '{"symbol":"SOL","exchange":"okx","cvd":0}']]);

    expect(seen).toStrictEqual([
      ['cvd', { symbol: 'BTC', exchange: 'okx', cvd: 1.5 }],
      ['ping', { latencyMs: 42, ok: true, updatedAt: 1700000000000 }],
      ['cvd', { symbol: 'ETH', exchange: 'kraken', cvd: -2 }],
      ['cvd', { symbol: 'SOL', exchange: 'okx', cvd: 0 }],
    ]);
  });

  it('drops events nobody listens to, before and after listeners exist', () => {
    expect(() => shell.emit([['signal', '{"id":"early"}']])).not.toThrow();
    const seen: unknown[] = [];
    listen('signal', (p) => seen.push(p));
    shell.emit([
      ['price-tick', '{"symbol":"BTC"}'],
      ['signal', '{"id":"late"}'],
    ]);
    expect(seen).toStrictEqual([{ id: 'late' }]);
  });

  it('calls every listener of a name, each registration counting once', () => {
    const calls: string[] = [];
    const both = () => calls.push('shared');
    listen('news', both);
    listen('news', both);
    listen('news', () => calls.push('other'));
    shell.emit([['news', '{}']]);
    expect(calls).toStrictEqual(['shared', 'shared', 'other']);
  });

  it('stops calling a listener once unlistened, leaving the others in place', () => {
    const a = vi.fn();
    const b = vi.fn();
    const stopA = listen('rsi', a);
    listen('rsi', b);
    stopA();
    stopA();
    shell.emit([['rsi', '{"rsi":71}']]);
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledOnce();
  });

  it('does not call a listener that an earlier listener removed during the same delivery', () => {
    const late = vi.fn();
    let stopLate = () => {};
    listen('halving', () => stopLate());
    stopLate = listen('halving', late);
    shell.emit([['halving', '{}'], ['halving', '{}']]);
    expect(late).not.toHaveBeenCalled();
  });

  it('keeps delivering to the others when one listener throws, and re-raises the error asynchronously', async () => {
    const raised: unknown[] = [];
    const origQueue = globalThis.queueMicrotask;
    vi.stubGlobal('queueMicrotask', (fn: () => void) =>
      origQueue(() => {
        try {
          fn();
        } catch (err) {
          raised.push(err);
        }
      }),
    );
    const after = vi.fn();
    listen('liquidation', () => {
      throw new Error('view bug');
    });
    listen('liquidation', after);

    shell.emit([['liquidation', '{"id":"liq-1"}'], ['liquidation', '{"id":"liq-2"}']]);
    await Promise.resolve();

    expect(after.mock.calls).toStrictEqual([[{ id: 'liq-1' }], [{ id: 'liq-2' }]]);
    expect(raised.map((e) => (e as Error).message)).toStrictEqual(['view bug', 'view bug']);
  });

  it('keeps the delay of stamped events that reached a listener, and nothing for the rest', () => {
    const delays = () => (shell.window as unknown as Window).__vorlanEventDelays;
    expect(delays()).toBeUndefined();
    const seen: unknown[] = [];
    listen('cvd', (p) => seen.push(p));
    shell.emit([['cvd', '{"cvd":1}']]);
    expect(delays()).toBeUndefined();
    const emitted = (Date.now() - 20) * 1000;
    shell.window.__vorlanEvents!([
      ['cvd', { cvd: 2 }, emitted],
      ['price-tick', { symbol: 'BTC' }, emitted],
      ['cvd', { cvd: 3 }],
    ] as never);
    expect(seen).toStrictEqual([{ cvd: 1 }, { cvd: 2 }, { cvd: 3 }]);
    const report = delays()!.read();
    expect(Object.keys(report.byName)).toStrictEqual(['cvd']);
    expect(report.all.count).toBe(1);
    expect(report.all.p50Ms).toBeGreaterThanOrEqual(19);
  });

  it('ignores a malformed batch or entry instead of throwing into the shell', () => {
    const seen = vi.fn();
    listen('candle', seen);
    expect(() => shell.window.__vorlanEvents!('nope' as never)).not.toThrow();
    expect(() => shell.window.__vorlanEvents!([null, ['candle', 1]] as never)).not.toThrow();
    expect(seen.mock.calls).toStrictEqual([[1]]);
  });
});
