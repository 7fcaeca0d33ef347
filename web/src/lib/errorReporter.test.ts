import { describe, expect, it, vi } from 'vitest';
import { createErrorReporter, installGlobalErrorHandlers } from './errorReporter';

function setup() {
  let clock = 1_000_000;
  const sent: string[] = [];
  const logged: unknown[][] = [];
  const report = createErrorReporter({ now: () => clock, send: (m) => sent.push(m), log: (...a) => logged.push(a) });
  return { report, sent, logged, advance: (ms: number) => (clock += ms) };
}

const withStack = (message: string, stack: string) => Object.assign(new Error(message), { stack });

describe('reportClientError', () => {
  it.each([
    ['an error with a stack', withStack('boom', 'Error: boom\n    at f (app.js:1:2)'), 'view:chart: Error: boom\n    at f (app.js:1:2)'],
    ['an error without a stack', withStack('no stack', ''), 'view:chart: no stack'],
    ['a thrown text', 'plain text', 'view:chart: plain text'],
    ['an object with a message', { message: 'from object' }, 'view:chart: from object'],
    ['a number', 42, 'view:chart: 42'],
    ['nothing', undefined, 'view:chart: undefined'],
  ])('sends "{where}: {text}" for %s', (_name, error, expected) => {
    const { report, sent, logged } = setup();
    report('view:chart', error);
    expect(sent).toStrictEqual([expected]);
    expect(logged).toStrictEqual([['[view:chart]', error]]);
  });

  it.each([
    new Error('ResizeObserver loop completed with undelivered notifications.'),
    'ResizeObserver loop limit exceeded',
    'Script error.',
    new Error('Script error'),
  ])('drops browser noise: %s', (error) => {
    const { report, sent, logged } = setup();
    report('window', error);
    expect(sent).toStrictEqual([]);
    expect(logged).toStrictEqual([]);
  });

  it('keeps an error that only mentions a script error in passing', () => {
    const { report, sent } = setup();
    report('window', 'Script error. in module');
    expect(sent).toHaveLength(1);
  });

  it('sends one identical report per 10 s, per place', () => {
    const { report, sent, advance } = setup();
    const err = withStack('same', 'Error: same');
    report('promise', err);
    advance(9_999);
    report('promise', err);
    report('window', err);
    advance(1);
    report('promise', err);
    expect(sent).toStrictEqual(['promise: Error: same', 'window: Error: same', 'promise: Error: same']);
  });

  it('keys on the first 200 characters of the text', () => {
    const { report, sent } = setup();
    const head = 'x'.repeat(200);
    report('window', `${head}tail one`);
    report('window', `${head}tail two`);
    report('window', `${'y'.repeat(199)}z`);
    expect(sent).toHaveLength(2);
  });

  it('forgets every key once more than 200 are held', () => {
    const { report, sent } = setup();
    for (let i = 0; i <= 200; i++) report('window', `error ${i}`);
    expect(sent).toHaveLength(201);
    report('window', 'error 0');
    expect(sent).toHaveLength(202);
  });

  it('never throws, whatever it is handed or however sending fails', () => {
    const report = createErrorReporter({
      now: () => 0,
      send: () => {
        throw new Error('bridge down');
      },
      log: () => {},
    });
    const hostile = {
      get stack() {
        throw new Error('getter');
      },
    };
    expect(() => report('window', hostile)).not.toThrow();
    expect(() => report('window', new Error('x'))).not.toThrow();
  });
});

describe('installGlobalErrorHandlers', () => {
  it('reports window errors (or their message) and unhandled rejections until removed', () => {
    const target = new EventTarget();
    vi.stubGlobal('window', target);
    const seen: [string, unknown][] = [];
    const remove = installGlobalErrorHandlers((where, error) => seen.push([where, error]));
    const err = new Error('thrown');
    target.dispatchEvent(Object.assign(new Event('error'), { error: err, message: 'Uncaught Error: thrown' }));
    target.dispatchEvent(Object.assign(new Event('error'), { error: null, message: 'Script failed' }));
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'rejected' }));
    remove();
    target.dispatchEvent(Object.assign(new Event('error'), { error: err }));
    expect(seen).toStrictEqual([
      ['window', err],
      ['window', 'Script failed'],
      ['promise', 'rejected'],
    ]);
  });
});
