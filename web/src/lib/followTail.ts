// A scrolling box of output that keeps its newest line in view while the reader sits at the
// bottom; once they scroll up to read, new lines leave the box where it is until they come back.

/** Within this many pixels of the end the box counts as at the bottom (rounding of scroll offsets). */
const BOTTOM_SLACK_PX = 4;

interface ScrollBox {
  scrollTop: number;
  readonly scrollHeight: number;
  readonly clientHeight: number;
  addEventListener(type: 'scroll', fn: () => void, opts?: AddEventListenerOptions): void;
  removeEventListener(type: 'scroll', fn: () => void): void;
}

export const atBottom = (box: Pick<ScrollBox, 'scrollTop' | 'scrollHeight' | 'clientHeight'>): boolean =>
  box.scrollHeight - box.scrollTop - box.clientHeight <= BOTTOM_SLACK_PX;

/** Svelte action: follows the box's new content while the reader has not scrolled up. */
export function followTail(box: ScrollBox & Node): { destroy(): void } {
  let pinned = true;
  // Where the box last stood at rest; a box found elsewhere was moved by a scroll whose event has
  // not come yet (they come with the next frame), and is left where the reader put it.
  let restingAt = 0;
  const onScroll = () => {
    pinned = atBottom(box);
    restingAt = box.scrollTop;
  };
  const follow = () => {
    if (!pinned || Math.abs(box.scrollTop - restingAt) > BOTTOM_SLACK_PX) return;
    box.scrollTop = box.scrollHeight;
    restingAt = box.scrollTop;
  };
  follow();
  box.addEventListener('scroll', onScroll, { passive: true });
  const observer = typeof MutationObserver === 'undefined' ? null : new MutationObserver(follow);
  observer?.observe(box, { childList: true, subtree: true, characterData: true });
  return {
    destroy() {
      observer?.disconnect();
      box.removeEventListener('scroll', onScroll);
    },
  };
}
