import { describe, expect, it } from 'vitest';
import { botSummary, formatDuration, isAlertLine, logTail, mergeBotDefs, quietFor, statusLabel } from './bots';
import { previewBotDefs } from './backendApi';
import type { LocalBot } from './stores/rules';

describe('formatDuration', () => {
  it.each([
    [null, '—'],
    [undefined, '—'],
    [-1, '—'],
    [0, '0s'],
    [59_999, '59s'],
    [60_000, '1m 0s'],
    [121_000, '2m 1s'],
    [3_599_000, '59m 59s'],
    [3_600_000, '1h 0m'],
    [3_723_000, '1h 2m'],
    [90_061_000, '25h 1m'],
  ])('%j ms reads %j', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe('statusLabel', () => {
  it.each([
    ['idle', 'Idle'],
    ['installing', 'Installing…'],
    ['running', 'Running'],
    ['stopped', 'Stopped'],
    ['error', 'Error'],
    ['paused', 'paused'],
    ['toString', 'toString'],
  ])('%s → %s', (status, label) => {
    expect(statusLabel(status)).toBe(label);
  });
});

const NOW = 1_000_000_000;
const bot = (status: LocalBot['status'], lastLogAt: number | null) => ({ status, lastLogAt });

describe('quiet bots and the summary', () => {
  it.each([
    ['running, last line 121 s ago', bot('running', NOW - 121_000), 121_000],
    ['running, last line exactly 120 s ago', bot('running', NOW - 120_000), null],
    ['running, never printed', bot('running', null), null],
    ['stopped, last line long ago', bot('stopped', NOW - 600_000), null],
  ])('%s', (_, b, quiet) => {
    expect(quietFor(b, NOW)).toBe(quiet);
  });

  it.each([
    ['no bots', [], null],
    ['nothing running', [bot('idle', null), bot('stopped', NOW - 500_000)], { text: '0 running', tone: '' }],
    ['two running, none quiet', [bot('running', NOW - 1_000), bot('running', null)], { text: '2 running', tone: 'ok' }],
    ['one of two quiet', [bot('running', NOW - 121_000), bot('running', NOW)], { text: '2 running · 1 quiet', tone: 'warn' }],
  ])('%s', (_, bots, summary) => {
    expect(botSummary(bots as ReturnType<typeof bot>[], NOW)).toStrictEqual(summary);
  });
});

describe('log lines', () => {
  it('shows the last 60 of the kept lines', () => {
    const logs = Array.from({ length: 200 }, (_, i) => `line ${i}`);
    const tail = logTail(logs);
    expect(tail).toHaveLength(60);
    expect([tail[0], tail.at(-1)]).toStrictEqual(['line 140', 'line 199']);
    expect(logTail(['a'])).toStrictEqual(['a']);
  });

  it.each([
    ['ALERT: BTC spread 0.21% at $97,410', true],
    ['whale alert: 512 BTC moved', true],
    ['alerting the desk soon', false],
    ['ALERT spread 0.2%', false],
  ])('%j styled as alert: %s', (line, alert) => {
    expect(isAlertLine(line)).toBe(alert);
  });
});

describe('mergeBotDefs', () => {
  const [whale, arb] = previewBotDefs;
  const running: LocalBot = { ...whale, name: 'old name', status: 'running', logs: ['ALERT: 120 BTC'], startedAt: 5, lastLogAt: 9 };

  it('keeps status, logs and clocks of known bots and takes the fresh definitions', () => {
    const merged = mergeBotDefs([running], [whale, arb]);
    expect(merged.map((b) => b.id)).toStrictEqual(['whale-watcher', 'arb-scanner']);
    expect(merged[0]).toStrictEqual({ ...whale, status: 'running', logs: ['ALERT: 120 BTC'], startedAt: 5, lastLogAt: 9 });
    expect(merged[1]).toStrictEqual({ ...arb, status: 'idle', logs: [], startedAt: null, lastLogAt: null });
  });

  it('drops bots the catalogue no longer lists and follows its order', () => {
    const merged = mergeBotDefs([running, { ...running, id: 'gone' }], [arb, whale]);
    expect(merged.map((b) => [b.id, b.status])).toStrictEqual([
      ['arb-scanner', 'idle'],
      ['whale-watcher', 'running'],
    ]);
  });
});
