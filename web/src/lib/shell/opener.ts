// URL opener of the bridge: the shell's isolated-world script relays the request to the shell,
// which opens it in the user's browser. The shell gives no answer, so refusals are decided here,
// by the same rule the shell applies.
export const OPEN_EVENT = 'vorlan:open';

const OPENABLE_SCHEMES = new Set(['http:', 'https:', 'mailto:']);

export function isOpenable(url: string): boolean {
  try {
    return OPENABLE_SCHEMES.has(new URL(url).protocol);
  } catch {
    return false;
  }
}

/** Asks the shell to open `url`; rejects with a text for addresses it would refuse. */
export function openUrl(url: string): Promise<void> {
  if (!isOpenable(url)) return Promise.reject(`Not allowed to open ${url}`);
  document.dispatchEvent(new CustomEvent(OPEN_EVENT, { detail: url }));
  return Promise.resolve();
}
