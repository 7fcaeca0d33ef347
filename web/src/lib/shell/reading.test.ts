import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakePage, type FakeShell } from '../../../tests/fakeShell';

let shell: FakeShell;
let reading: typeof import('./reading');

beforeEach(async () => {
  vi.resetModules();
  shell = installFakePage({ shell: true });
  reading = await import('./reading');
});

const told = () => shell.posted.map((m) => JSON.parse(m)).filter((m) => 'reading' in m).map((m) => m.reading);
const BOOK = 'orderbook-aggregate';

describe('what the views read, as the shell is told it', () => {
  it('tells the union once a turn, sorted, and only when it changed', async () => {
    const boards = reading.read(BOOK, ['SOL', 'BTC', 'SOL']);
    const book = reading.read(BOOK, ['BTC']);
    await flush();
    expect(told()).toStrictEqual([{ [BOOK]: ['BTC', 'SOL'] }]);

    // One reader of BTC lets go: the other still reads it, so nothing changes.
    book();
    book();
    await flush();
    expect(told()).toHaveLength(1);

    boards();
    await flush();
    expect(told()).toStrictEqual([{ [BOOK]: ['BTC', 'SOL'] }, { [BOOK]: [] }]);
  });

  it('gives a view switch (the old view lets go, the new one reads) one message', async () => {
    const old = reading.read(BOOK, ['ETH']);
    await flush();
    old();
    const fresh = reading.read(BOOK, ['BTC']);
    await flush();
    expect(told()).toStrictEqual([{ [BOOK]: ['ETH'] }, { [BOOK]: ['BTC'] }]);
    fresh();
  });

  it('reads nothing of a shown-only event while the window is hidden, and all of it again when it shows', async () => {
    const setHidden = (value: boolean) => {
      Object.defineProperty(document, 'hidden', { value, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    };
    reading.readOnlyWhileShown(BOOK);
    const gone: string[] = [];
    reading.onUnread(BOOK, (key) => gone.push(key));
    const boards = reading.read(BOOK, ['BTC', 'ETH']);
    const candles = reading.read('candle', ['BTC/1m']);
    await flush();
    try {
      setHidden(true);
      await flush();
      expect(reading.isRead(BOOK, 'BTC')).toBe(false);
      expect(reading.isRead('candle', 'BTC/1m')).toBe(true);
      expect(gone).toStrictEqual(['BTC', 'ETH']);
      // A view opened while hidden waits for the window too.
      const book = reading.read(BOOK, ['SOL']);
      await flush();
      setHidden(false);
      await flush();
      expect(told()).toStrictEqual([
        { [BOOK]: ['BTC', 'ETH'], candle: ['BTC/1m'] },
        { [BOOK]: [] },
        { [BOOK]: ['BTC', 'ETH', 'SOL'] },
      ]);
      expect(reading.isRead(BOOK, 'SOL')).toBe(true);
      book();
    } finally {
      delete (document as { hidden?: boolean }).hidden;
    }
    boards();
    candles();
  });

  it('names a key unread only if nobody read it again in the same turn', async () => {
    const gone: string[] = [];
    reading.onUnread(BOOK, (key) => gone.push(key));
    const order = reading.read(BOOK, ['BTC', 'ETH']);
    await flush();
    order();
    // The next view reads BTC too: its book stays, ETH's goes.
    const boards = reading.read(BOOK, ['BTC']);
    expect(reading.isRead(BOOK, 'ETH')).toBe(false);
    await flush();
    expect(gone).toStrictEqual(['ETH']);
    expect(reading.isRead(BOOK, 'BTC')).toBe(true);
    boards();
    await flush();
    expect(gone).toStrictEqual(['ETH', 'BTC']);
  });

  it('keeps event names apart', async () => {
    const a = reading.read(BOOK, ['BTC']);
    const b = reading.read('candle', ['BTC 1m']);
    await flush();
    expect(told()).toStrictEqual([{ [BOOK]: ['BTC'], candle: ['BTC 1m'] }]);
    a();
    await flush();
    expect(told().at(-1)).toStrictEqual({ [BOOK]: [] });
    b();
  });
});
