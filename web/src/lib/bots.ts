// What the My Bots view shows of the bot list: labels, clocks, quiet bots, log tails, and the
// reload of the catalogue into a list that may already hold running bots.
import type { LocalBotDef } from './backendTypes';
import type { LocalBot } from './stores/rules';

/** A running bot that printed nothing for longer than this is flagged as quiet. */
export const QUIET_AFTER_MS = 120_000;
export const LOG_LINES_SHOWN = 60;
export const PANEL_CLOCK_MS = 5_000;

const STATUS_LABELS: Record<string, string> = {
  idle: 'Idle',
  installing: 'Installing…',
  running: 'Running',
  stopped: 'Stopped',
  error: 'Error',
};

export function statusLabel(status: string): string {
  return Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status] : status;
}

/** "1h 2m", "3m 4s" or "5s" from milliseconds; "—" when missing or negative. */
export function formatDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms < 0) return '—';
  const s = Math.floor(ms / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${s % 60}s`;
  return `${s % 60}s`;
}

/** Milliseconds since the last line of a running bot that went quiet; null otherwise (a bot that never printed is not quiet). */
export function quietFor(bot: Pick<LocalBot, 'status' | 'lastLogAt'>, now: number): number | null {
  if (bot.status !== 'running' || bot.lastLogAt === null || bot.lastLogAt === undefined) return null;
  const silent = now - bot.lastLogAt;
  return silent > QUIET_AFTER_MS ? silent : null;
}

export type SummaryTone = 'warn' | 'ok' | '';

export interface BotSummary {
  text: string;
  tone: SummaryTone;
}

/** The head line of the panel: running bots, and the quiet ones among them; null without bots. */
export function botSummary(bots: readonly Pick<LocalBot, 'status' | 'lastLogAt'>[], now: number): BotSummary | null {
  if (bots.length === 0) return null;
  const running = bots.filter((b) => b.status === 'running').length;
  const quiet = bots.filter((b) => quietFor(b, now) !== null).length;
  const text = `${running} running` + (quiet > 0 ? ` · ${quiet} quiet` : '');
  return { text, tone: quiet > 0 ? 'warn' : running > 0 ? 'ok' : '' };
}

export const logTail = (logs: readonly string[]): readonly string[] => logs.slice(-LOG_LINES_SHOWN);

export const isAlertLine = (line: string): boolean => line.toLowerCase().includes('alert:');

/**
 * The catalogue laid over the list: definitions come fresh, in the catalogue's order; a bot that
 * is already known keeps its status, logs and clocks, so reopening the view never shows a running
 * bot as idle.
 */
export function mergeBotDefs(bots: readonly LocalBot[], defs: readonly LocalBotDef[]): LocalBot[] {
  const known = new Map(bots.map((b) => [b.id, b]));
  return defs.map((d) => {
    const b = known.get(d.id);
    if (!b) return { ...d, status: 'idle', logs: [], startedAt: null, lastLogAt: null };
    return { ...d, status: b.status, logs: b.logs, startedAt: b.startedAt, lastLogAt: b.lastLogAt };
  });
}

/** The starting values of a bot's form: each field's default. */
export function defaultEnv(fields: readonly { key: string; default: string }[]): Record<string, string> {
  return Object.fromEntries(fields.map((f) => [f.key, f.default ?? '']));
}

/** The back end refuses to start a bot it already installs or runs (one the page lost on a reload). */
export function refusedAsRunning(err: unknown): boolean {
  return /is already installing or running/.test(errorText(err));
}

/** A rejection as the text the card shows: the back end rejects with its error text. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === 'string' ? err : String(err);
}
