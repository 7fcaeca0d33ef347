import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakePage, type FakeShell } from '../../../tests/fakeShell';

let shell: FakeShell;
let onLeave: typeof import('./leaving').onLeave;

beforeEach(async () => {
  vi.resetModules();
  shell = installFakePage({ shell: true });
  ({ onLeave } = await import('./leaving'));
});

describe('work done before the page goes', () => {
  it('runs every flush on pagehide', () => {
    const a = vi.fn();
    const b = vi.fn();
    onLeave(a);
    const remove = onLeave(b);
    shell.window.dispatchEvent(new Event('pagehide'));
    remove();
    shell.window.dispatchEvent(new Event('pagehide'));
    expect([a.mock.calls.length, b.mock.calls.length]).toStrictEqual([2, 1]);
  });

  it("settles the shell's close call only once every flush has, failed ones included", async () => {
    const ends: Array<() => void> = [];
    const fails: Array<(e: unknown) => void> = [];
    onLeave(() => new Promise<void>((resolve) => ends.push(resolve)));
    onLeave(() => new Promise<void>((_, reject) => fails.push(reject)));
    onLeave(() => {
      throw new Error('broken flush');
    });
    let settled = false;
    void shell.window.__vorlanFlush!().then(() => (settled = true));
    await flush();
    expect(settled).toBe(false);
    fails[0]('disk full');
    await flush();
    expect(settled).toBe(false);
    ends[0]();
    await flush();
    expect(settled).toBe(true);
  });

  it('settles at once with nothing to flush', async () => {
    await expect(shell.window.__vorlanFlush!()).resolves.toBeUndefined();
  });
});
