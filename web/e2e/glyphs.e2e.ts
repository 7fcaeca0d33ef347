// Every symbol the page writes has a glyph in the page's own font stacks: drawn in each stack, it
// differs from a character no font has (the empty box). The characters are gathered from the
// page's sources, so a new symbol without a glyph fails here.
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { browserSuite } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

async function sourceFiles(dir: string): Promise<string[]> {
  const out: string[] = [];
  for (const e of await readdir(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out.push(...(await sourceFiles(p)));
    else if (/\.(svelte|ts)$/.test(e.name) && !/\.(test|bench)\.ts$/.test(e.name)) out.push(p);
  }
  return out;
}

/** The non-ASCII characters of the page's sources, without emoji (the system's colour emoji font draws those). */
async function pageSymbols(): Promise<string[]> {
  const src = fileURLToPath(new URL('../src', import.meta.url));
  const seen = new Set<string>();
  for (const f of await sourceFiles(src)) for (const ch of await readFile(f, 'utf8')) if (ch.codePointAt(0)! > 0x7f) seen.add(ch);
  return [...seen].filter((ch) => ch.codePointAt(0)! < 0x1f000 && ch !== '\uFE0F').sort();
}

describe('glyphs', () => {
  it('draws every symbol of the page in each font stack, the bitcoin sign and the circled z among them', async () => {
    const symbols = await pageSymbols();
    expect(symbols).toEqual(expect.arrayContaining(['₿', 'ⓩ', '→', '−', '×', '÷', '★', '▲', 'Δ']));
    const { page, pageErrors } = await open();
    await page.locator('nav.sidebar').waitFor();
    const missing = await page.evaluate(async (chars) => {
      const css = getComputedStyle(document.documentElement);
      const stacks = ['--font-mono', '--font-body', '--font-display'].map((v) => css.getPropertyValue(v).trim());
      const canvas = document.createElement('canvas');
      canvas.width = 48;
      canvas.height = 48;
      const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
      const draw = (font: string, ch: string) => {
        ctx.clearRect(0, 0, 48, 48);
        ctx.font = font;
        ctx.fillStyle = '#000';
        ctx.textBaseline = 'middle';
        ctx.fillText(ch, 4, 24);
        return { width: ctx.measureText(ch).width, pixels: ctx.getImageData(0, 0, 48, 48).data.join(',') };
      };
      const out: string[] = [];
      for (const stack of stacks) {
        const font = `28px ${stack}`;
        await document.fonts.load(font, chars.join(''));
        // A private-use character: no font here or in the window has it, so it draws the empty box.
        const none = draw(font, '\uE0F7');
        for (const ch of chars) {
          const got = draw(font, ch);
          if (!(got.width > 0) || (got.pixels === none.pixels && got.width === none.width)) out.push(`${ch} U+${ch.codePointAt(0)!.toString(16)} in ${stack}`);
        }
      }
      return out;
    }, symbols);
    expect(missing).toStrictEqual([]);
    expect(pageErrors).toEqual([]);
  });
});
