// Geometry of the small line charts: points scaled into the box with 2 px of air above and below.
export interface SparklineShape {
  line: string;
  area: string;
  rising: boolean;
}

export function sparklineShape(values: ReadonlyArray<number | null | undefined>, width: number, height: number): SparklineShape | null {
  const kept = values.filter((v): v is number => typeof v === 'number' && Number.isFinite(v));
  if (kept.length < 2) return null;
  const min = Math.min(...kept);
  const max = Math.max(...kept);
  const range = max - min || 1;
  const step = width / (kept.length - 1);
  const line = kept
    .map((v, k) => `${(k * step).toFixed(1)},${(height - 2 - ((v - min) / range) * (height - 4)).toFixed(1)}`)
    .join(' ');
  return { line, area: `0,${height} ${line} ${width},${height}`, rising: kept[kept.length - 1] >= kept[0] };
}
