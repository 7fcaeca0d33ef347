import { describe, expect, it } from 'vitest';
import { hexToRgb, isSoftwareRenderer } from './ambient';

describe('hexToRgb', () => {
  it.each([
    ['#7c6cf6', [124 / 255, 108 / 255, 246 / 255]],
    ['7c6cf6', [124 / 255, 108 / 255, 246 / 255]],
    ['#FFFFFF', [1, 1, 1]],
    ['red', [0, 0, 0]],
    ['#fff', [0, 0, 0]],
    [undefined, [0, 0, 0]],
  ])('%j becomes %j', (text, rgb) => {
    expect(hexToRgb(text)).toStrictEqual(rgb);
  });
});

describe('isSoftwareRenderer', () => {
  const gl = (renderer: string, unmasked?: string, throws = false) =>
    ({
      RENDERER: 1,
      getExtension: (name: string) => {
        if (throws) throw new Error('lost');
        return name === 'WEBGL_debug_renderer_info' && unmasked !== undefined ? { UNMASKED_RENDERER_WEBGL: 2 } : null;
      },
      getParameter: (p: number) => (p === 2 ? unmasked : renderer),
    }) as unknown as WebGLRenderingContext;

  it.each([
    ['the unmasked name when present', gl('WebKit WebGL', 'ANGLE (SwiftShader Device)'), true],
    ['llvmpipe', gl('llvmpipe (LLVM 15.0.6, 256 bits)'), true],
    ['Microsoft Basic Render Driver', gl('x', 'Microsoft Basic Render Driver'), true],
    ['a hardware renderer', gl('WebKit WebGL', 'Mesa Intel(R) UHD Graphics 620'), false],
    ['an exception', gl('x', 'x', true), false],
  ])('reads %s', (_name, context, expected) => {
    expect(isSoftwareRenderer(context)).toBe(expected);
  });
});
