import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { installFakePage } from '../../../tests/fakeShell';
import {
  createTradeNotes,
  isShownNote,
  fmtMoney,
  fmtPct,
  fmtPrice,
  fmtLongTime,
  fmtShortTime,
  sixDigits,
  noteMatches,
  noteMovePct,
  noteToMarkdown,
  riskLine,
  type NotesDeps,
  type TradeNote,
} from './tradeNotes';

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

function rig(over: Partial<NotesDeps> = {}) {
  let id = 0;
  const saved: TradeNote[][] = [];
  const texts: string[] = [];
  const local: string[] = [];
  const reports: string[] = [];
  const deps: NotesDeps = {
    notes: writable<TradeNote[]>([]),
    ready: writable(false),
    error: writable<string | null>(null),
    shellReady: async () => true,
    inShell: () => true,
    load: async () => ({ notes: [] }),
    save: async (json) => {
      texts.push(json);
      saved.push(JSON.parse(json));
    },
    readLocal: () => null,
    writeLocal: (t) => void local.push(t),
    report: (where) => void reports.push(where),
    now: () => 1_000,
    newId: () => `n${++id}`,
    ...over,
  };
  return { deps, saved, texts, local, reports, journal: createTradeNotes(deps) };
}

const fields = (text: string) => ({
  symbol: 'BTC',
  side: 'long' as const,
  entry: 100,
  stop: null,
  target: null,
  leverage: null,
  text,
  snapshot: null,
});

describe('loading and saving the journal', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('takes the bridge\'s parsed notes as they are, once, and writes a burst of changes once', async () => {
    const stored = [{ ...fields('old'), id: 'a', createdAt: 5 }];
    const load = vi.fn(async () => ({ notes: stored }));
    const { deps, saved, journal } = rig({ load });
    await journal.loadNotes();
    await journal.loadNotes();
    expect(load).toHaveBeenCalledTimes(1);
    expect(get(deps.notes)).toStrictEqual(stored);
    journal.addNote(fields('one'));
    journal.addNote(fields('two'));
    await vi.advanceTimersByTimeAsync(299);
    expect(saved).toStrictEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saved.map((l) => l.map((n) => n.text))).toStrictEqual([['two', 'one', 'old']]);
  });

  it.each([
    ['the load failed', async () => Promise.reject('permission denied')],
    ['the stored text did not parse', async () => Promise.reject(new SyntaxError('Unexpected token'))],
  ])('never saves when %s, shows the banner and keeps the notes in memory', async (_, load) => {
    const { deps, saved, reports, journal } = rig({ load });
    await journal.loadNotes();
    expect(get(deps.ready)).toBe(true);
    expect(get(deps.error)).toMatch(/^Couldn't load notes: /);
    expect(reports).toStrictEqual(['notes:load']);
    journal.addNote(fields('first'));
    journal.addNote(fields('second'));
    journal.deleteNote('n1');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(saved).toStrictEqual([]);
    expect(get(deps.notes).map((n) => n.text)).toStrictEqual(['second']);
    expect(journal.canSave()).toBe(false);
  });

  it('saves nothing while the load is pending, then keeps both the stored and the early notes', async () => {
    let answer: (v: unknown) => void = () => {};
    const { deps, saved, journal } = rig({ load: () => new Promise((r) => (answer = (v) => r({ notes: v }))) });
    const loading = journal.loadNotes();
    journal.addNote(fields('early'));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(saved).toStrictEqual([]);
    answer([{ ...fields('stored'), id: 'a', createdAt: 5 }]);
    await loading;
    await vi.advanceTimersByTimeAsync(300);
    expect(saved.map((l) => l.map((n) => n.text))).toStrictEqual([['early', 'stored']]);
  });

  it('shows the back end\'s refusal of a save and keeps the notes', async () => {
    const { deps, reports, journal } = rig({ save: async () => Promise.reject('notes file too large') });
    await journal.loadNotes();
    journal.addNote(fields('big'));
    await vi.advanceTimersByTimeAsync(300);
    expect(get(deps.error)).toBe("Couldn't save notes: notes file too large");
    expect(reports).toStrictEqual(['notes:save']);
    expect(get(deps.notes)).toHaveLength(1);
  });

  it('outside the shell reads and writes localStorage, an unreadable value being an empty journal', async () => {
    const { deps, local, journal } = rig({ shellReady: async () => false, inShell: () => false, readLocal: () => '{oops' });
    await journal.loadNotes();
    expect(get(deps.notes)).toStrictEqual([]);
    expect(get(deps.error)).toBeNull();
    journal.addNote(fields('x'));
    journal.updateNote('n1', { text: 'y' });
    await vi.advanceTimersByTimeAsync(300);
    expect(JSON.parse(local.at(-1)!)).toStrictEqual([{ ...fields('y'), id: 'n1', createdAt: 1_000, updatedAt: 1_000 }]);
  });

  it('saves anew after the back end set an unreadable file aside, and says once where it went', async () => {
    const moved = '/data/trade-notes.refused-20261217-101500.json';
    let answer: (v: unknown) => void = () => {};
    const { deps, saved, reports, journal } = rig({
      load: () => new Promise((r) => (answer = r as (v: unknown) => void)),
    });
    const loading = journal.loadNotes();
    journal.addNote(fields('early'));
    await vi.advanceTimersByTimeAsync(0);
    answer({ setAside: moved, error: 'cannot read /data/trade-notes.json: stream did not contain valid UTF-8' });
    await loading;
    const notice = get(deps.error);
    expect(notice).toBe(
      `Couldn't load notes: cannot read /data/trade-notes.json: stream did not contain valid UTF-8. The file was moved to ${moved}; notes are saved in a new one from now on.`,
    );
    expect(reports).toStrictEqual(['notes:load']);
    expect(journal.canSave()).toBe(true);
    await vi.advanceTimersByTimeAsync(300);
    // Closing a trade and deleting reach the disk too.
    journal.updateNote('n1', { outcome: { exit: 110, text: 'took profit', closedAt: 2_000, movePct: 10 } });
    await vi.advanceTimersByTimeAsync(300);
    journal.addNote(fields('gone'));
    journal.deleteNote('n2');
    await vi.advanceTimersByTimeAsync(300);
    expect(saved.map((l) => l.map((n) => [n.text, n.outcome?.text ?? null]))).toStrictEqual([
      [['early', null]],
      [['early', 'took profit']],
      [['early', 'took profit']],
    ]);
    // A successful save does not wipe the news of the moved file.
    expect(get(deps.error)).toBe(notice);
  });

  it('clears a save error at the next successful save', async () => {
    let fail = true;
    const { deps, saved, journal } = rig({
      save: async (json) => {
        if (fail) throw 'disk full';
        saved.push(JSON.parse(json));
      },
    });
    await journal.loadNotes();
    journal.addNote(fields('a'));
    await vi.advanceTimersByTimeAsync(300);
    expect(get(deps.error)).toBe("Couldn't save notes: disk full");
    fail = false;
    journal.addNote(fields('b'));
    await vi.advanceTimersByTimeAsync(300);
    expect([get(deps.error), saved.length]).toStrictEqual([null, 1]);
  });

  it('writes half an emoji as U+FFFD, so no note can make the back end refuse the list', async () => {
    const { texts, local, journal } = rig();
    await journal.loadNotes();
    journal.addNote({ ...fields('cut \uD83D'), symbol: 'B\uDC00TC' });
    await vi.advanceTimersByTimeAsync(300);
    expect(texts).toHaveLength(1);
    expect(texts[0]).not.toMatch(/\\ud[89a-f]/i);
    expect(JSON.parse(texts[0])[0]).toMatchObject({ text: 'cut \uFFFD', symbol: 'B\uFFFDTC' });

    const browser = rig({ shellReady: async () => false, inShell: () => false });
    await browser.journal.loadNotes();
    browser.journal.addNote(fields('\uDE00 both ways'));
    await vi.advanceTimersByTimeAsync(300);
    expect(JSON.parse(browser.local[0])[0].text).toBe('\uFFFD both ways');
    expect(local).toStrictEqual([]);
  });

  it('flushes a pending save at once, and waits for one on its way', async () => {
    let finish: () => void = () => {};
    const sent: string[] = [];
    const { journal } = rig({
      save: (json) => {
        sent.push(json);
        return new Promise((r) => (finish = r));
      },
    });
    await expect(journal.flushNotes()).resolves.toBeUndefined(); // nothing loaded, nothing to save
    await journal.loadNotes();
    journal.addNote(fields('late'));
    let flushed = false;
    void journal.flushNotes().then(() => (flushed = true));
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(flushed).toBe(false);
    // A second flush while the save is on its way waits for it rather than saving again.
    let again = false;
    void journal.flushNotes().then(() => (again = true));
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect([flushed, again]).toStrictEqual([true, true]);
    // The timer of the flushed change is gone.
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sent).toHaveLength(1);
  });

  it('keeps stored elements it cannot show through changes and saves', async () => {
    const stored = [null, 7, { ...fields('kept'), id: 'a', createdAt: 5 }];
    const { saved, journal } = rig({ load: async () => ({ notes: stored }) });
    await journal.loadNotes();
    journal.updateNote('a', { text: 'edited' });
    journal.deleteNote('zzz');
    await vi.advanceTimersByTimeAsync(300);
    expect(saved).toStrictEqual([[null, 7, { ...fields('edited'), id: 'a', createdAt: 5, updatedAt: 1_000 }]]);
  });

  it('takes a stored value that is not an array as an empty journal', async () => {
    const { deps, journal } = rig({ load: async () => ({ notes: { notes: [] } }) });
    await journal.loadNotes();
    expect([get(deps.notes), get(deps.error), journal.canSave()]).toStrictEqual([[], null, true]);
  });
});

describe("the page's journal", () => {
  beforeEach(() => {
    vi.resetModules();
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('in a plain browser saves at once when the page goes, and shows a write the browser refuses', async () => {
    const shell = installFakePage({ shell: false });
    const writes: string[] = [];
    let full = false;
    vi.stubGlobal('localStorage', {
      getItem: () => null,
      setItem: (key: string, value: string) => {
        if (key !== 'vorlan.tradeNotes.v1') return;
        if (full) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
        writes.push(value);
      },
      removeItem: () => {},
    });
    const journal = await import('./tradeNotes');
    const { notesError } = await import('../../lib/stores/market');
    const loading = journal.loadNotes();
    await vi.advanceTimersByTimeAsync(2_000); // the look for the shell gives up
    await loading;

    journal.addNote(fields('written just before a reload'));
    shell.window.dispatchEvent(new Event('pagehide'));
    expect(writes.map((w) => JSON.parse(w)[0].text)).toStrictEqual(['written just before a reload']);

    full = true;
    journal.addNote(fields('one too many'));
    await vi.advanceTimersByTimeAsync(300);
    expect(get(notesError)).toBe("Couldn't save notes: The quota has been exceeded.");
    expect(writes).toHaveLength(1);
  });
});

describe('stored elements', () => {
  it.each([
    ['a note', { ...fields('x'), id: 'a', createdAt: 1 }, true],
    ['null', null, false],
    ['a number', 7, false],
    ['no id', { ...fields('x'), createdAt: 1 }, false],
    ['an unknown side', { ...fields('x'), id: 'a', createdAt: 1, side: 'flat' }, false],
  ])('lists %s: %s', (_, value, shown) => expect(isShownNote(value)).toBe(shown));
});

describe('moves and texts', () => {
  it.each([
    ['long up', { entry: 100, side: 'long' }, 110, 10],
    ['short from 100 out at 90', { entry: 100, side: 'short' }, 90, 10],
    ['watch', { entry: 100, side: 'watch' }, 110, null],
    ['no entry', { entry: null, side: 'long' }, 110, null],
    ['no price', { entry: 100, side: 'long' }, 0, null],
  ] as const)('%s', (_, note, price, want) => expect(noteMovePct(note, price)).toBe(want));

  it.each([
    [1234.56, '1,234.6'],
    [12.3456, '12.346'],
    [0.123456, '0.12346'],
    [0.000123456, '0.0001235'],
    [1.234e-9, '0.000000001234'],
    [999.9999, '1,000'],
    [64_172, '64,172'],
    [Number.NaN, '—'],
    [null, '—'],
  ])('price %s reads %s', (v, text) => expect(fmtPrice(v)).toBe(text));

  it.each([
    [64_123.456, '64123.5'],
    [2, '2'],
    [0.0000091, '0.0000091'],
    [1.23456789e-8, '0.0000000123457'],
  ])('a live price %s fills an input as %s', (v, text) => {
    expect(sixDigits(v)).toBe(text);
  });

  it('writes times of day on a 0–23 clock', () => {
    const evening = new Date(2026, 11, 17, 21, 5, 9).getTime();
    expect(fmtShortTime(evening)).toBe('Dec 17, 21:05');
    expect(fmtLongTime(evening)).toMatch(/^Thu, Dec 17, 2026, 21:05:09 /);
    expect(fmtShortTime(new Date(2026, 11, 17, 0, 30).getTime())).toBe('Dec 17, 00:30');
  });

  it('formats percents and money', () => {
    expect([fmtPct(0), fmtPct(-0.001), fmtPct(-1.234), fmtPct(1.25, 1), fmtPct(null)]).toStrictEqual(['+0.00%', '+0.00%', '-1.23%', '+1.3%', '—']);
    expect([fmtMoney(2.5e9), fmtMoney(12_340_000), fmtMoney(45_600), fmtMoney(undefined)]).toStrictEqual(['$2.50B', '$12.3M', '$46K', '—']);
    expect([fmtMoney(999_600), fmtMoney(999_960_000)]).toStrictEqual(['$1.0M', '$1.00B']);
  });

  it('shows the risk line only with entry, stop and target on a trade', () => {
    expect(riskLine('long', '100', '95', '115', '')).toBe('Risk 5.00% · reward 15.00% · R:R 3.00');
    expect(riskLine('short', '100', '104', '90', '10')).toBe(
      'Risk 4.00% · reward 10.00% · R:R 2.50 · at 10x the stop is 40.0% of margin',
    );
    expect(riskLine('long', '100', '100', '110', '')).toBe('Risk 0.00% · reward 10.00% · R:R —');
    expect(riskLine('watch', '100', '95', '115', '')).toBeNull();
    expect(riskLine('long', '100', '', '115', '')).toBeNull();
  });

  it('finds notes by coin and by any of their words', () => {
    const note = { ...fields('Breakout retest'), id: 'a', createdAt: 0, outcome: { exit: 1, text: 'Stopped out', closedAt: 1, movePct: null } };
    expect(noteMatches(note, 'All coins', 'STOPPED')).toBe(true);
    expect(noteMatches(note, 'All coins', 'btc long')).toBe(true);
    expect(noteMatches(note, 'ETH', '')).toBe(false);
    expect(noteMatches(note, 'BTC', 'short')).toBe(false);
  });
});

describe('Markdown export', () => {
  const snapshot = {
    symbol: 'BTC',
    at: 0,
    quote: 'USDT' as const,
    price: 97_234.56,
    changes: { '1h': 0.5, '4h': -1.234, '24h': 2, '7d': -10.5 },
    frames: {
      '15m': { tf: '15m', trend: 'up' as const, lastBreak: 'BOS up, 3 bars ago', rsi: 61.6, vsEma50: 1, vsEma200: null, relVolume: 1.2, upVolumeShare: 0.6, range20: { high: 1, low: 0, posPct: 50 } },
      '1d': { tf: '1d', trend: 'range' as const, lastBreak: null, rsi: null, vsEma50: null, vsEma200: null, relVolume: null, upVolumeShare: null, range20: { high: 1, low: 0, posPct: null } },
    },
  };
  const time = () => '12/17/2026, 9:30:00 AM';

  it('writes the whole note', () => {
    const note: TradeNote = {
      id: 'a',
      createdAt: 0,
      symbol: 'BTC',
      side: 'short',
      entry: 97_250,
      stop: 98_500,
      target: null,
      leverage: 5,
      text: 'Rejected at the weekly high.\nFunding hot.',
      snapshot,
      outcome: { exit: 95_100, text: 'Took it at the VWAP.', closedAt: 1, movePct: 2.2 },
    };
    expect(noteToMarkdown(note, fmtPrice, time)).toBe(
      [
        '## BTC SHORT — 12/17/2026, 9:30:00 AM',
        'Entry 97250 · Stop 98500 · Target — · Leverage 5x',
        '',
        'Rejected at the weekly high.',
        'Funding hot.',
        '',
        'Price 97,234.6 USDT',
        'Change: 1h +0.50% · 4h -1.23% · 24h +2.00% · 7d -10.50%',
        '- 15m: up, RSI 62, BOS up, 3 bars ago',
        '- 1d: range, RSI —',
        '',
        'Outcome: exit 95100 Took it at the VWAP.',
      ].join('\n'),
    );
  });

  it('leaves out the levels line only when all four are empty, and writes an error-only snapshot as no price', () => {
    const note: TradeNote = {
      id: 'b', createdAt: 0, symbol: 'ETH', side: 'watch', entry: null, stop: null, target: null, leverage: null, text: '',
      snapshot: { symbol: 'ETH', at: 0, errors: ['boom'] },
    };
    expect(noteToMarkdown(note, fmtPrice, time)).toBe('## ETH WATCH — 12/17/2026, 9:30:00 AM\n\nPrice — ');
    expect(noteToMarkdown({ ...note, leverage: 3 }, fmtPrice, time).split('\n')[1]).toBe('Entry — · Stop — · Target — · Leverage 3x');
  });
});
