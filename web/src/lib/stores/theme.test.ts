import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

type ThemeModule = typeof import('./theme');

function fakeStorage(initial: Record<string, string> = {}, { failWrites = false } = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => {
      if (failWrites) throw new Error('QuotaExceededError');
      data.set(k, v);
    },
    removeItem: (k: string) => void data.delete(k),
  };
}

function fakeDocument() {
  const props = new Map<string, string>();
  vi.stubGlobal('document', { documentElement: { style: { setProperty: (k: string, v: string) => props.set(k, v) } } });
  return props;
}

/** A fresh theme module that read `stored` while loading, as the main entry does. */
async function loadWith(stored?: string, options?: { failWrites?: boolean }) {
  vi.resetModules();
  const storage = fakeStorage(stored === undefined ? {} : { 'vorlan-theme-v1': stored }, options);
  vi.stubGlobal('localStorage', storage);
  const props = fakeDocument();
  const mod: ThemeModule = await import('./theme');
  return { mod, storage, props };
}

beforeEach(() => vi.unstubAllGlobals());

describe('stored theme', () => {
  it.each([
    ['missing', undefined],
    ['unparsable', '{"presetId":'],
    ['without colours', '{"presetId":"amber"}'],
    ['colours that are not an object', '{"presetId":"amber","colors":"red"}'],
    ['a bare value', '"midnight"'],
  ])('falls back to the default preset when %s', async (_name, stored) => {
    const { mod } = await loadWith(stored);
    expect(get(mod.theme)).toStrictEqual({ presetId: 'default', colors: mod.themePresets[0].colors });
    expect(get(mod.theme).colors).not.toBe(mod.themePresets[0].colors);
  });

  it('takes a stored theme with colours as it is, and applies only the colours it has', async () => {
    const { mod, props } = await loadWith('{"presetId":"midnight","colors":{"--accent-brand":"#ff0000"}}');
    expect(get(mod.theme)).toStrictEqual({ presetId: 'midnight', colors: { '--accent-brand': '#ff0000' } });
    expect(mod.themeName(get(mod.theme))).toBe('Midnight Blue');
    const stop = mod.startThemeSync();
    expect([...props]).toStrictEqual([['--accent-brand', '#ff0000']]);
    stop();
  });

  it('falls back to the default when storage itself throws', async () => {
    vi.resetModules();
    vi.stubGlobal('localStorage', {
      getItem: () => {
        throw new Error('SecurityError');
      },
    });
    const mod: ThemeModule = await import('./theme');
    expect(get(mod.theme).presetId).toBe('default');
  });
});

describe('theme changes', () => {
  it('applies and stores every change once synchronised, and stops with the returned function', async () => {
    const { mod, storage, props } = await loadWith();
    const stop = mod.startThemeSync();
    expect(props.get('--bg-void')).toBe('#0b0e14');
    mod.applyThemePreset('terminal');
    expect(props.get('--accent-brand')).toBe('#22c55e');
    expect(JSON.parse(storage.data.get('vorlan-theme-v1')!).presetId).toBe('terminal');
    stop();
    mod.applyThemePreset('amber');
    expect(props.get('--accent-brand')).toBe('#22c55e');
  });

  it('turns a preset into "custom" on a single colour edit, keeping the other eleven', async () => {
    const { mod } = await loadWith();
    mod.applyThemePreset('contrast');
    mod.setThemeColor('--accent-bull', '#00ff00');
    const t = get(mod.theme);
    expect(t.presetId).toBe('custom');
    expect(t.colors).toStrictEqual({ ...mod.themePresets[4].colors, '--accent-bull': '#00ff00' });
    expect(mod.themeName(t)).toBe('Custom');
  });

  it('ignores an unknown preset and resets to the default', async () => {
    const { mod } = await loadWith();
    mod.applyThemePreset('amber');
    const before = get(mod.theme);
    mod.applyThemePreset('no-such-preset');
    expect(get(mod.theme)).toBe(before);
    mod.resetTheme();
    expect(get(mod.theme).presetId).toBe('default');
  });

  it('keeps working when storage refuses writes', async () => {
    const { mod, props } = await loadWith(undefined, { failWrites: true });
    const stop = mod.startThemeSync();
    expect(() => mod.applyThemePreset('midnight')).not.toThrow();
    expect(props.get('--accent-brand')).toBe('#5b8def');
    stop();
  });

  it('gives every preset all twelve colours as "#rrggbb"', async () => {
    const { mod } = await loadWith();
    for (const p of mod.themePresets) {
      expect(Object.keys(p.colors)).toStrictEqual(mod.themeColorFields.map((f) => f.key));
      expect(Object.values(p.colors).every((c) => /^#[0-9a-f]{6}$/.test(c))).toBe(true);
    }
  });
});
