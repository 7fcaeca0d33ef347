import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createViewLifecycle } from './viewLifecycle';

describe('view lifecycle', () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it('ticks only while the page is visible and stops everything on close, newest first', () => {
    const doc = { hidden: false } as Document;
    const life = createViewLifecycle(doc);
    const ticks: number[] = [];
    const order: string[] = [];
    life.every(100, () => ticks.push(Date.now()));
    life.onClose(() => order.push('first'));
    life.onClose(() => order.push('second'));
    vi.advanceTimersByTime(200);
    (doc as { hidden: boolean }).hidden = true;
    vi.advanceTimersByTime(300);
    expect(ticks).toHaveLength(2);
    (doc as { hidden: boolean }).hidden = false;
    life.close();
    vi.advanceTimersByTime(300);
    expect([ticks.length, order, life.closed]).toStrictEqual([2, ['second', 'first'], true]);
  });

  it('drops delayed work after a close, and runs a stop handed over late at once', () => {
    const life = createViewLifecycle(undefined);
    const later = vi.fn();
    life.after(800, later);
    life.close();
    vi.advanceTimersByTime(1000);
    const stop = vi.fn();
    life.onClose(stop);
    expect([later.mock.calls.length, stop.mock.calls.length]).toStrictEqual([0, 1]);
  });
});
