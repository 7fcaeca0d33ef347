// Labels drawn over a chart that would cover one another: the first one placed keeps its spot,
// a later one that would overlap it is left out (its line or shape stays).

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

const overlaps = (a: Box, b: Box) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

/** The boxes taken so far in one drawing pass. */
export class LabelSpace {
  private boxes: Box[] = [];
  /** Takes the box when it is free and says so; an overlapping box is refused. */
  take(box: Box): boolean {
    if (this.boxes.some((b) => overlaps(b, box))) return false;
    this.boxes.push(box);
    return true;
  }
}

/**
 * Which labelled lines keep their label: in the given order (the most important first), a label
 * whose height `gap` around its y meets an already kept one is dropped. Lines off the scale (y
 * null) keep theirs, since the chart shows none for them anyway.
 */
export function keptLabels(ys: readonly (number | null)[], gap: number): boolean[] {
  const space = new LabelSpace();
  return ys.map((y) => y === null || !Number.isFinite(y) || space.take({ x: 0, y: y - gap / 2, w: 1, h: gap }));
}
