// Links from outside data (headlines, bills, signals, repositories) and the page-wide click
// handler that sends web links to the user's browser.
import { openExternal } from './backendApi';

/**
 * The address to put in an anchor, or null when it is not an absolute http(s) address; anything
 * else from outside data is shown as text. The parsed form is returned, so the anchor's href is
 * exactly what the click handler recognises.
 */
export function safeExternalUrl(value: unknown): string | null {
  if (typeof value !== 'string' || !value) return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (!url.hostname) return null;
  return url.href;
}

const WEB_ADDRESS = /^https?:\/\//i;

/** Window click listener (capture phase): web links open externally, other anchors behave normally. */
export function handleLinkClick(event: MouseEvent, open: (url: string) => Promise<void> = openExternal): void {
  const target = event.target as Element | null;
  const anchor = target?.closest?.('a[href]');
  if (!anchor) return;
  const href = anchor.getAttribute('href') ?? '';
  if (!WEB_ADDRESS.test(href)) return;
  event.preventDefault();
  open(href).catch(() => {
    // the shell refused the address; nothing else to do
  });
}
