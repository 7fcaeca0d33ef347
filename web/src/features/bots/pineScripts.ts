// The Pine Scripts view's list: when it offers a filter, what the filter keeps, and its count line.
import type { PineScriptInfo } from '../../lib/backendTypes';

/** The filter field appears only for lists longer than this. */
export const FILTER_AFTER = 4;
export const COPIED_MS = 1_800;
export const PINE_MIME = 'text/plain;charset=utf-8';

export const showsFilter = (count: number): boolean => count > FILTER_AFTER;

export function filterScripts(scripts: readonly PineScriptInfo[], filter: string): readonly PineScriptInfo[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return scripts;
  return scripts.filter((s) => s.name.toLowerCase().includes(needle) || s.description.toLowerCase().includes(needle));
}

export const scriptCount = (n: number): string => `${n} script${n === 1 ? '' : 's'}`;

/** The empty list's line: before loading, under a filter, or with nothing shipped. */
export function emptyScriptsText(loaded: boolean, filter: string): string {
  if (!loaded) return 'Loading…';
  if (filter.trim()) return 'No scripts match your filter.';
  return 'No scripts bundled yet.';
}
