// The built page in a plain browser (preview mode): start-up and the ambient background.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { FRAGMENT_SHADER, VERTEX_SHADER } from '../src/lib/ambient';
import { browserSuite } from './harness';

const { open, server } = browserSuite({ beforeAll, afterAll, afterEach });

describe('start-up', () => {
  it('counts the 28 boot feeds up, says they all run, and then goes away', async () => {
    const { page, blocked, pageErrors } = await open({ motion: true });
    const banner = page.getByTestId('boot-banner');
    await expect.poll(() => banner.textContent(), { timeout: 20_000 }).toMatch(/Starting .+…\s*\d+\/28/);
    await banner.getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    await banner.waitFor({ state: 'detached', timeout: 5_000 });
    // The sample feeds fill the stores the dashboard reads.
    await expect.poll(() => page.getByTestId('ping-latency').textContent(), { timeout: 20_000 }).toMatch(/^\d+ms$/);
    expect(blocked).toStrictEqual([]);
    expect(pageErrors).toStrictEqual([]);
  });

  it('falls back to the CSS blobs on a software WebGL renderer, while the shader itself compiles there', async () => {
    const { page } = await open({ motion: true });
    await expect.poll(() => page.locator('.ambient').getAttribute('data-mode')).toBe('blobs');
    expect(await page.locator('.ambient .blob').count()).toBe(3);
    expect(await page.locator('.ambient canvas').isVisible()).toBe(false);
    const compiled = await page.evaluate(
      ([vs, fs]) => {
        const gl = document.createElement('canvas').getContext('webgl');
        if (!gl) return 'no webgl';
        const program = gl.createProgram()!;
        for (const [type, src] of [
          [gl.VERTEX_SHADER, vs],
          [gl.FRAGMENT_SHADER, fs],
        ] as const) {
          const s = gl.createShader(type)!;
          gl.shaderSource(s, src);
          gl.compileShader(s);
          if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) return gl.getShaderInfoLog(s);
          gl.attachShader(program, s);
        }
        gl.linkProgram(program);
        return gl.getProgramParameter(program, gl.LINK_STATUS) ? 'ok' : gl.getProgramInfoLog(program);
      },
      [VERTEX_SHADER, FRAGMENT_SHADER],
    );
    expect(compiled).toBe('ok');
  });
});
