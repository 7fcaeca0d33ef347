import { afterEach, describe, expect, it, vi } from 'vitest';

// The document of the tests has no animations: a stand-in with the cancel event of the real one.
class FakeAnimation extends EventTarget {
  onfinish: ((e: Event) => void) | null = null;
  cancel() {
    queueMicrotask(() => this.dispatchEvent(new Event('cancel')));
  }
  finish() {
    this.onfinish?.(new Event('finish'));
  }
}

// Nor elements: one that can animate.
class FakeElement {
  animate(): FakeAnimation {
    return new FakeAnimation();
  }
}
const g = globalThis as unknown as { Element?: unknown };

afterEach(() => {
  delete g.Element;
  vi.resetModules();
});

describe('cancelled animations', () => {
  it('drop their finish handler once cancelled, after a handler that cancels its own animation has run', async () => {
    g.Element = FakeElement;
    const { releaseCancelledAnimations } = await import('./animationRelease');
    releaseCancelledAnimations();
    releaseCancelledAnimations();
    const el = new FakeElement() as unknown as Element;
    const steps: string[] = [];
    // As a transition's delay stand-in: its handler cancels it and goes on.
    const standIn = el.animate([], 0) as unknown as FakeAnimation;
    standIn.onfinish = () => {
      standIn.cancel();
      steps.push('started');
    };
    const running = el.animate([], 100) as unknown as FakeAnimation;
    const handler = () => {};
    running.onfinish = handler;

    standIn.finish();
    for (let i = 0; i < 3; i++) await Promise.resolve();
    expect(steps).toStrictEqual(['started']);
    expect(standIn.onfinish).toBeNull();
    expect(running.onfinish).toBe(handler);
  });
});
