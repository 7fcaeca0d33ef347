import { describe, expect, it, vi } from 'vitest';
import { followTail } from './followTail';

// A box 200 px high whose content grows by 20 px a line; the observer is fired by hand.
function fakeBox() {
  const scroll = new EventTarget();
  let lines = 20;
  let top = 0;
  const box = {
    // A browser keeps the offset within the content, as here.
    get scrollTop() {
      return top;
    },
    set scrollTop(v: number) {
      top = Math.max(0, Math.min(v, lines * 20 - 200));
    },
    clientHeight: 200,
    get scrollHeight() {
      return lines * 20;
    },
    addEventListener: scroll.addEventListener.bind(scroll),
    removeEventListener: scroll.removeEventListener.bind(scroll),
    scrollTo(top: number) {
      box.scrollTop = top;
      scroll.dispatchEvent(new Event('scroll'));
    },
    addLine() {
      lines++;
    },
  };
  return box;
}

describe('log box following its output', () => {
  function setup() {
    let changed = () => {};
    vi.stubGlobal(
      'MutationObserver',
      class {
        constructor(fn: () => void) {
          changed = fn;
        }
        observe() {}
        disconnect() {}
      },
    );
    const box = fakeBox();
    const action = followTail(box as never);
    const print = () => {
      box.addLine();
      changed();
    };
    return { box, action, print };
  }

  it('opens at the newest line and keeps it in view as lines come', () => {
    const { box, print } = setup();
    expect(box.scrollTop).toBe(200);
    print();
    print();
    expect(box.scrollTop).toBe(240);
  });

  it('stays where the reader scrolled up to, and follows again once they are back at the bottom', () => {
    const { box, print } = setup();
    box.scrollTo(100);
    print();
    expect(box.scrollTop).toBe(100);
    box.scrollTo(box.scrollHeight - box.clientHeight);
    print();
    expect(box.scrollTop).toBe(box.scrollHeight - box.clientHeight);
  });

  it('leaves the box where the reader scrolled it even when lines come before the scroll event', () => {
    const { box, print } = setup();
    box.scrollTop = 60;
    print();
    expect(box.scrollTop).toBe(60);
  });
});
