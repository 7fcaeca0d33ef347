import { afterEach, describe, expect, it, vi } from 'vitest';
import { tilt } from './tilt';

afterEach(() => vi.unstubAllGlobals());

class FakeElement extends EventTarget {
  style: Record<string, string> & { setProperty(k: string, v: string): void } = Object.assign(Object.create(null), {
    setProperty(this: Record<string, string>, k: string, v: string) {
      this[k] = v;
    },
  });
  children: FakeElement[] = [];
  attributes: Record<string, string> = {};
  box = { left: 100, top: 50, width: 200, height: 100 };
  getBoundingClientRect = () => this.box;
  setAttribute(k: string, v: string) {
    this.attributes[k] = v;
  }
  appendChild(child: FakeElement) {
    this.children.push(child);
    child.parent = this;
  }
  parent?: FakeElement;
  remove() {
    if (this.parent) this.parent.children = this.parent.children.filter((c) => c !== this);
  }
}

function attach(options?: Parameters<typeof tilt>[1], position = 'static') {
  vi.stubGlobal('document', { createElement: () => new FakeElement() });
  vi.stubGlobal('getComputedStyle', () => ({ position }));
  const node = new FakeElement();
  const action = tilt(node as unknown as HTMLElement, options);
  const move = (clientX: number, clientY: number) => node.dispatchEvent(Object.assign(new Event('pointermove'), { clientX, clientY }));
  return { node, action, move, glare: () => node.children[0] };
}

describe('tilt', () => {
  it.each([
    ['the top-left corner', 100, 50, 'perspective(700px) rotateX(5deg) rotateY(-5deg)', ['0%', '0%']],
    ['the centre', 200, 100, 'perspective(700px) rotateX(0deg) rotateY(0deg)', ['50%', '50%']],
    ['the bottom-right corner', 300, 150, 'perspective(700px) rotateX(-5deg) rotateY(5deg)', ['100%', '100%']],
  ])('leans towards the pointer at %s by up to max degrees', (_name, x, y, transform, [gx, gy]) => {
    const { node, move, glare } = attach({ max: 5 });
    move(x, y);
    expect(node.style.transform).toBe(transform);
    expect(node.style.transition).toBe('transform 80ms linear');
    expect([glare().style['--gx'], glare().style['--gy'], glare().style.opacity]).toStrictEqual([gx, gy, '1']);
  });

  it('settles back on leave, ignores a box without size, and removes its glare and listeners on destroy', () => {
    const { node, move, glare, action } = attach();
    expect(node.style.position).toBe('relative');
    expect(glare().attributes['aria-hidden']).toBe('true');
    node.dispatchEvent(new Event('pointerleave'));
    expect(node.style.transform).toBe('perspective(700px) rotateX(0deg) rotateY(0deg)');
    expect(glare().style.opacity).toBe('0');

    node.box = { left: 0, top: 0, width: 0, height: 0 };
    move(10, 10);
    expect(node.style.transform).toBe('perspective(700px) rotateX(0deg) rotateY(0deg)');

    action.destroy();
    expect(node.children).toHaveLength(0);
    node.box = { left: 0, top: 0, width: 100, height: 100 };
    move(0, 0);
    expect(node.style.transform).toBe('perspective(700px) rotateX(0deg) rotateY(0deg)');
  });

  it('adds no glare when told not to, and keeps a positioned element as it is', () => {
    const { node } = attach({ glare: false });
    expect(node.children).toHaveLength(0);
    expect(node.style.position).toBeUndefined();
    const positioned = attach({}, 'absolute').node;
    expect(positioned.style.position).toBeUndefined();
  });
});
