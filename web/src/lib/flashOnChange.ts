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
      node.classList.remove(FLASH_CLASS);
      void node.offsetWidth; // a layout pass, so the animation starts over
      node.classList.add(FLASH_CLASS);
      clearTimeout(timer);
      timer = setTimeout(() => node.classList.remove(FLASH_CLASS), FLASH_MS);
    },
    destroy() {
      clearTimeout(timer);
    },
  };
}
