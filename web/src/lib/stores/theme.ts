// The colour theme: twelve CSS custom properties on the document element, chosen from presets or
// edited one by one, kept in localStorage.
import { get, writable, type Writable } from 'svelte/store';
import { readJson, writeJson } from './persist';

export const THEME_KEY = 'vorlan-theme-v1';

export const themeColorFields = [
  { key: '--accent-brand', label: 'Brand accent', hint: 'Buttons, active tabs, Repo Explorer' },
  { key: '--accent-bull', label: 'Bull / long', hint: 'Bids, gains, long bias' },
  { key: '--accent-bear', label: 'Bear / short', hint: 'Asks, losses, short bias' },
  { key: '--accent-warn', label: 'Warning', hint: 'Walls, spread, caution states' },
  { key: '--bg-void', label: 'Background', hint: 'App backdrop, behind every panel' },
  { key: '--bg-panel', label: 'Panel', hint: 'Card / panel surface' },
  { key: '--bg-panel-raised', label: 'Panel (raised)', hint: 'Rows, inputs, nested surfaces' },
  { key: '--border-subtle', label: 'Border (subtle)', hint: 'Panel edges, dividers' },
  { key: '--border-strong', label: 'Border (strong)', hint: 'Inputs, active borders' },
  { key: '--text-primary', label: 'Text — primary', hint: 'Headings, values' },
  { key: '--text-secondary', label: 'Text — secondary', hint: 'Labels, body text' },
  { key: '--text-tertiary', label: 'Text — tertiary', hint: 'Hints, timestamps, captions' },
] as const;

export type ThemeColorKey = (typeof themeColorFields)[number]['key'];
export type ThemeColors = Record<string, string>;

export interface ThemePreset {
  id: string;
  name: string;
  colors: Record<ThemeColorKey, string>;
}

export interface Theme {
  presetId: string;
  colors: ThemeColors;
}

const preset = (id: string, name: string, values: string[]): ThemePreset => ({
  id,
  name,
  colors: Object.fromEntries(themeColorFields.map((f, i) => [f.key, values[i]])) as Record<ThemeColorKey, string>,
});

export const themePresets: readonly ThemePreset[] = [
  preset('default', 'Indigo Void', ['#7c6cf6', '#2dd4bf', '#fb7185', '#f5a623', '#0b0e14', '#12161f', '#181d29', '#232838', '#2f3648', '#e8eaf0', '#8b92a8', '#565d73']),
  preset('midnight', 'Midnight Blue', ['#5b8def', '#34d399', '#f87171', '#fbbf24', '#060a14', '#0d1424', '#131b30', '#1c2740', '#283657', '#eef1f8', '#8d9bbd', '#57628a']),
  preset('terminal', 'Terminal Green', ['#22c55e', '#4ade80', '#f87171', '#facc15', '#050805', '#0a120a', '#101c10', '#1b2e1b', '#254025', '#d6ffe0', '#7fbf8f', '#4a7256']),
  preset('amber', 'Solar Amber', ['#f59e0b', '#84cc16', '#ef4444', '#fbbf24', '#120c06', '#1c130a', '#261a0d', '#3a2915', '#4d371c', '#fdf1e0', '#c9a374', '#8a6b45']),
  preset('contrast', 'High Contrast', ['#a78bfa', '#22ffb0', '#ff5577', '#ffd23f', '#000000', '#0a0a0a', '#161616', '#2e2e2e', '#4a4a4a', '#ffffff', '#c8c8c8', '#8f8f8f']),
];

const defaultTheme = (): Theme => ({ presetId: 'default', colors: { ...themePresets[0].colors } });

/** The stored theme when it parses and has colours (taken as is), else the default preset. */
export function loadStoredTheme(): Theme {
  try {
    const stored = readJson<unknown>(THEME_KEY, null);
    if (stored && typeof stored === 'object' && 'colors' in stored) {
      const t = stored as Theme;
      if (t.colors && typeof t.colors === 'object') return t;
    }
  } catch {
    // falls through to the default
  }
  return defaultTheme();
}

export const theme: Writable<Theme> = writable(loadStoredTheme());

/** Sets each non-empty colour on the document element; keys without a colour keep their value. */
export function applyThemeVars(t: Theme): void {
  if (typeof document === 'undefined') return;
  const style = document.documentElement.style;
  for (const { key } of themeColorFields) {
    const value = t.colors?.[key];
    if (value) style.setProperty(key, value);
  }
}

/** Applies the theme now and on every change, and keeps it in localStorage. */
export function startThemeSync(): () => void {
  applyThemeVars(get(theme));
  return theme.subscribe((t) => {
    applyThemeVars(t);
    writeJson(THEME_KEY, t);
  });
}

export function applyThemePreset(id: string): void {
  const found = themePresets.find((p) => p.id === id);
  if (found) theme.set({ presetId: id, colors: { ...found.colors } });
}

export function setThemeColor(key: string, value: string): void {
  theme.update((t) => ({ presetId: 'custom', colors: { ...t.colors, [key]: value } }));
}

export const resetTheme = () => applyThemePreset('default');

/** The preset's display name, or "Custom". */
export const themeName = (t: Theme) => themePresets.find((p) => p.id === t.presetId)?.name ?? 'Custom';
