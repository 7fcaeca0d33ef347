// The trade journal: notes kept as one JSON array (the back end's notes file in the desktop shell,
// localStorage in a plain browser), loaded once, saved whole after a quiet moment, and the texts
// the drawer shows of them. Nothing is written before the journal has loaded, so a failed or
// pending load can never replace the stored notes with the few written since; a notes file the
// back end could not read and moved aside is the one exception: saving then starts anew.
import { get, type Writable } from 'svelte/store';
import { inDesktopShell, notesLoad, notesSave, shellReady, type NotesLoaded } from '../../lib/backendApi';
import { reportClientError } from '../../lib/errorReporter';
import { onLeave } from '../../lib/shell/leaving';
import { notes as notesStore, notesError, notesReady } from '../../lib/stores/market';
import { readText } from '../../lib/stores/persist';
import { wellFormedJson } from '../../lib/wellFormedJson';
import type { MarketSnapshot } from './marketSnapshot';
import { bandText, bands, signedFixed, significantBand, significantText, type Band } from '../../lib/numberText';

export type NoteSide = 'long' | 'short' | 'watch';

export interface NoteOutcome {
  exit: number | null;
  text: string;
  closedAt: number;
  movePct: number | null;
}

export interface TradeNote {
  id: string;
  createdAt: number;
  symbol: string;
  side: NoteSide;
  entry: number | null;
  stop: number | null;
  target: number | null;
  leverage: number | null;
  text: string;
  snapshot: MarketSnapshot | null;
  updatedAt?: number;
  outcome?: NoteOutcome;
}

export type NoteFields = Omit<TradeNote, 'id' | 'createdAt'>;

export const NOTES_STORAGE_KEY = 'vorlan.tradeNotes.v1';
export const SAVE_QUIET_MS = 300;

export interface NotesDeps {
  notes: Writable<TradeNote[]>;
  ready: Writable<boolean>;
  error: Writable<string | null>;
  shellReady: () => Promise<boolean>;
  inShell: () => boolean;
  /** The bridge's `notesLoad`, which already parses the stored text. */
  load: () => Promise<NotesLoaded>;
  /** The whole journal as JSON text, to the back end. */
  save: (json: string) => Promise<void>;
  readLocal: () => string | null;
  /** Throws when the browser refuses the write (its storage quota, say). */
  writeLocal: (text: string) => void;
  report: (where: string, err: unknown) => void;
  now: () => number;
  newId: () => string;
}

export const errorText = (err: unknown): string =>
  typeof err === 'string' ? err : err instanceof Error ? err.message : String(err);

function newNoteId(): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch {
    // not a secure context
  }
  return `${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;
}

export function createTradeNotes(deps: NotesDeps) {
  let loadStarted = false;
  // True only once the stored journal is in memory; until then a save would overwrite it.
  let loaded = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let saving: Promise<void> | undefined;
  // Only a save's own failure is cleared by a later save: the news of a moved file stays.
  let errorFromSave = false;

  async function loadNotes(): Promise<void> {
    if (loadStarted) return;
    loadStarted = true;
    try {
      let value: unknown;
      if (await deps.shellReady()) {
        const answer = await deps.load();
        if ('setAside' in answer) {
          const message = `${answer.error}. The file was moved to ${answer.setAside}; notes are saved in a new one from now on.`;
          deps.error.set(`Couldn't load notes: ${message}`);
          deps.report('notes:load', message);
          value = [];
        } else {
          value = answer.notes;
        }
      } else {
        try {
          value = JSON.parse(deps.readLocal() ?? '[]');
        } catch {
          value = [];
        }
      }
      const stored = Array.isArray(value) ? (value as TradeNote[]) : [];
      // Notes written while the journal loaded go on top of it, and are saved with it.
      const early = get(deps.notes);
      const known = new Set(stored.map((n) => n?.id));
      const added = early.filter((n) => !known.has(n?.id));
      deps.notes.set([...added, ...stored]);
      loaded = true;
      if (added.length > 0) saveNotesSoon();
    } catch (err) {
      deps.error.set(`Couldn't load notes: ${errorText(err)}`);
      deps.report('notes:load', err);
    } finally {
      deps.ready.set(true);
    }
  }

  async function write(): Promise<void> {
    try {
      const json = wellFormedJson(get(deps.notes));
      if (deps.inShell()) await deps.save(json);
      else deps.writeLocal(json);
      if (errorFromSave) deps.error.set(null);
      errorFromSave = false;
    } catch (err) {
      deps.error.set(`Couldn't save notes: ${errorText(err)}`);
      errorFromSave = true;
      deps.report('notes:save', err);
    }
  }

  function saveNow(): Promise<void> {
    if (!loaded) return Promise.resolve();
    const run = write();
    saving = run;
    void run.then(() => {
      if (saving === run) saving = undefined;
    });
    return run;
  }

  function saveNotesSoon(): void {
    if (!loaded) return;
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = undefined;
      void saveNow();
    }, SAVE_QUIET_MS);
  }

  /** Saves a pending change now, for a page about to go; settles once the latest save has. */
  function flushNotes(): Promise<void> {
    if (timer === undefined) return saving ?? Promise.resolve();
    clearTimeout(timer);
    timer = undefined;
    return saveNow();
  }

  function addNote(fields: NoteFields): TradeNote {
    const note: TradeNote = { id: deps.newId(), createdAt: deps.now(), ...fields };
    deps.notes.update((list) => [note, ...list]);
    saveNotesSoon();
    return note;
  }

  function updateNote(id: string, fields: Partial<NoteFields>): void {
    deps.notes.update((list) => list.map((n) => (n?.id === id ? { ...n, ...fields, updatedAt: deps.now() } : n)));
    saveNotesSoon();
  }

  function deleteNote(id: string): void {
    deps.notes.update((list) => list.filter((n) => n?.id !== id));
    saveNotesSoon();
  }

  return {
    loadNotes,
    saveNotesSoon,
    flushNotes,
    addNote,
    updateNote,
    deleteNote,
    /** Whether saving is possible: the journal has loaded. */
    canSave: () => loaded,
  };
}

const journal = createTradeNotes({
  notes: notesStore as unknown as Writable<TradeNote[]>,
  ready: notesReady,
  error: notesError,
  shellReady: () => shellReady,
  inShell: () => inDesktopShell,
  load: () => notesLoad(),
  save: (json) => notesSave(json),
  readLocal: () => readText(NOTES_STORAGE_KEY),
  // Not a preference: a refused write must show, so storage is used directly.
  writeLocal: (text) => localStorage.setItem(NOTES_STORAGE_KEY, text),
  report: reportClientError,
  now: () => Date.now(),
  newId: newNoteId,
});
onLeave(journal.flushNotes);
export const { loadNotes, saveNotesSoon, addNote, updateNote, deleteNote, canSave } = journal;
export const tradeNotes = notesStore as unknown as Writable<TradeNote[]>;

/**
 * Whether a stored element can be shown as a note. The file is ours, but it may have been edited by
 * hand: anything else stays in the array (and in the file) and is just not listed.
 */
export function isShownNote(n: unknown): n is TradeNote {
  if (typeof n !== 'object' || n === null) return false;
  const note = n as Partial<TradeNote>;
  return (
    typeof note.id === 'string' &&
    typeof note.symbol === 'string' &&
    (note.side === 'long' || note.side === 'short' || note.side === 'watch') &&
    typeof note.createdAt === 'number'
  );
}

// ---- moves and texts ----

export function noteMovePct(note: Pick<TradeNote, 'entry' | 'side'>, price: number | null | undefined): number | null {
  const entry = Number(note.entry);
  if (!(entry > 0) || !(typeof price === 'number' && price > 0) || note.side === 'watch') return null;
  const m = ((price - entry) / entry) * 100;
  return note.side === 'short' ? -m : m;
}

const PRICES: readonly Band[] = [
  // At most one decimal: entries and stops are often typed as whole prices.
  ...bands([[1000, 1, '', 1]], { group: true, trim: true }),
  ...bands([
    [1, 1, '', 3],
    [0.01, 1, '', 5],
  ]),
  significantBand(4),
];

export function fmtPrice(v: number | null | undefined): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '—';
  return bandText(v, PRICES);
}

/** "+" on every value that reads as zero or more. */
export function fmtPct(v: number | null | undefined, decimals = 2): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '—';
  return `${signedFixed(v, decimals, '-', '+')}%`;
}

const MONEY: readonly Band[] = bands([
  [1e9, 1e9, 'B', 2],
  [1e6, 1e6, 'M', 1],
  [0, 1e3, 'K', 0],
]);

export function fmtMoney(v: number | null | undefined): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '—';
  return bandText(v, MONEY, { prefix: '$' });
}

// Times of day on the 0–23 clock every view uses.
const shortTime = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
const longTime = new Intl.DateTimeFormat('en-US', {
  weekday: 'short',
  month: 'short',
  day: 'numeric',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hourCycle: 'h23',
  timeZoneName: 'short',
});
export const fmtShortTime = (ms: number) => shortTime.format(ms);
export const fmtLongTime = (ms: number) => longTime.format(ms);

/** The price rounded to 6 significant digits, as an input's text. */
export const sixDigits = (v: number) => significantText(v, 6, true);

/** "Risk … · reward … · R:R …", or null when the line is not shown. */
export function riskLine(side: NoteSide, entryText: string, stopText: string, targetText: string, leverageText: string): string | null {
  if (side === 'watch' || !entryText.trim() || !stopText.trim() || !targetText.trim()) return null;
  const entry = Number(entryText);
  const risk = Math.abs(entry - Number(stopText));
  const reward = Math.abs(Number(targetText) - entry);
  if (![entry, risk, reward].every(Number.isFinite) || entry === 0) return null;
  let line = `Risk ${((risk / entry) * 100).toFixed(2)}% · reward ${((reward / entry) * 100).toFixed(2)}% · R:R ${risk === 0 ? '—' : (reward / risk).toFixed(2)}`;
  if (leverageText.trim()) {
    const lev = Number(leverageText);
    if (Number.isFinite(lev)) line += ` · at ${leverageText.trim()}x the stop is ${((risk / entry) * 100 * lev).toFixed(1)}% of margin`;
  }
  return line;
}

/** Empty text → null, any other text → its number value. */
export const numberOrNull = (text: string): number | null => (text.trim() === '' ? null : Number(text));

export function noteMatches(note: TradeNote, coin: string, search: string): boolean {
  if (coin !== 'All coins' && note.symbol !== coin) return false;
  const q = search.trim().toLowerCase();
  if (!q) return true;
  return `${note.text} ${note.symbol} ${note.side} ${note.outcome?.text ?? ''}`.toLowerCase().includes(q);
}

const defaultTime = (ms: number) => new Date(ms).toLocaleString();

export function noteToMarkdown(note: TradeNote, formatPrice: (v: number | null | undefined) => string, formatTime = defaultTime): string {
  const lines: string[] = [`## ${note.symbol} ${note.side.toUpperCase()} — ${formatTime(note.createdAt)}`];
  const or = (v: number | null) => (v === null || v === undefined ? '—' : String(v));
  if ([note.entry, note.stop, note.target, note.leverage].some((v) => v !== null && v !== undefined)) {
    lines.push(
      `Entry ${or(note.entry)} · Stop ${or(note.stop)} · Target ${or(note.target)} · Leverage ${note.leverage === null || note.leverage === undefined ? '—' : `${note.leverage}x`}`,
    );
  }
  if (note.text) lines.push('', note.text);
  const snap = note.snapshot;
  lines.push('', `Price ${formatPrice(snap?.price)} ${snap?.quote ?? ''}`);
  if (snap?.changes) {
    const c = snap.changes;
    lines.push(`Change: 1h ${fmtPct(c['1h'])} · 4h ${fmtPct(c['4h'])} · 24h ${fmtPct(c['24h'])} · 7d ${fmtPct(c['7d'])}`);
  }
  for (const f of Object.values(snap?.frames ?? {})) {
    if (typeof f !== 'object' || f === null) continue;
    const rsi = typeof f.rsi === 'number' && Number.isFinite(f.rsi) ? f.rsi.toFixed(0) : '—';
    lines.push(`- ${f.tf}: ${f.trend}, RSI ${rsi}${f.lastBreak ? `, ${f.lastBreak}` : ''}`);
  }
  if (note.outcome) {
    const o = note.outcome;
    lines.push('', `Outcome: ${o.exit !== null && o.exit !== undefined ? `exit ${o.exit}` : ''} ${o.text ?? ''}`);
  }
  return lines.join('\n');
}
