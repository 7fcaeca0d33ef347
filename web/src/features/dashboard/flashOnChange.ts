// Element action: a short background flash whenever the bound figure changes to a new value.
export const FLASH_MS = 950;
const FLASH_CLASS = 'value-flash';

export function flashOnChange(node: HTMLElement, value: unknown) {
  let last = value;
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    update(next: unknown) {
      if (next === last) return;
      last = next;
      if (next === null || next === undefined) return;
      // A flash under way starts over from its first frame: rewinding it needs no layout pass, as
      // taking the class off and reading a size would.
      const running = node.classList.contains(FLASH_CLASS) ? node.getAnimations?.() ?? [] : [];
      if (running.length > 0) {
        for (const a of running) {
          a.currentTime = 0;
          a.play();
        }
      } else {
        if (node.classList.contains(FLASH_CLASS)) {
          // Ended, class not yet taken off: a style read (no layout) lets the class start it anew.
          node.classList.remove(FLASH_CLASS);
          void getComputedStyle(node).animationName;
        }
        node.classList.add(FLASH_CLASS);
      }
      clearTimeout(timer);
      timer = setTimeout(() => node.classList.remove(FLASH_CLASS), FLASH_MS);
    },
    destroy() {
      clearTimeout(timer);
    },
  };
}
