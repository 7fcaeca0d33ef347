// The chart's transparent drawing layer: book-cluster bands, point-of-interest zones, whale
// bubbles, the depth profile at the right edge and the volume profile at the left edge.
import type { DepthBand, DepthCluster, Binned } from '../../lib/analysis/depth';
import type { VolumeProfile } from '../../lib/analysis/chart';
import type { PointOfInterest, WhalePrint } from './pois';
import type { Overlays } from './chartLayers';
import { LabelSpace } from '../../lib/labelLayout';

export const MAX_BUBBLES = 400;

export interface DrawScene {
  overlays: Overlays;
  clusters: readonly DepthCluster[];
  pois: readonly PointOfInterest[];
  whales: readonly WhalePrint[];
  binned: Binned | null;
  profile: VolumeProfile | null;
  /** Bar open time of a print's time (ms), or null. */
  barOf: (tsMs: number) => number | null;
}

export interface Coords {
  width: number;
  height: number;
  y: (price: number) => number | null;
  x: (time: number) => number | null;
}

const fin = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

function band(c: Coords, lo: number, hi: number, min: number): [number, number] | null {
  const a = c.y(hi);
  const b = c.y(lo);
  if (!fin(a) || !fin(b)) return null;
  let top = Math.min(a, b);
  let h = Math.abs(b - a);
  if (h < min) {
    top -= (min - h) / 2;
    h = min;
  }
  if (top > c.height || top + h < 0) return null;
  return [top, h];
}

export function drawScene(ctx: CanvasRenderingContext2D, c: Coords, s: DrawScene): void {
  const o = s.overlays;
  if (o.walls) {
    for (const cl of s.clusters) {
      const r = band(c, cl.lo, cl.hi, 2);
      if (!r) continue;
      const a = Math.min(0.22, 0.06 + 0.02 * cl.strength);
      ctx.fillStyle = cl.side === 'bid' ? `rgba(34,197,94,${a})` : `rgba(244,63,94,${a})`;
      ctx.fillRect(0, r[0], c.width, r[1]);
    }
  }
  if (o.poi) {
    ctx.font = "bold 10px 'Vorlan Symbols', monospace";
    const labels = new LabelSpace();
    for (const p of s.pois) {
      const r = band(c, p.lo, p.hi, 3);
      if (!r) continue;
      const support = p.side === 'support';
      const a = Math.min(0.2, 0.05 + 0.02 * p.score);
      ctx.fillStyle = support ? `rgba(52,211,153,${a})` : `rgba(251,146,60,${a})`;
      ctx.fillRect(0, r[0], c.width, r[1]);
      ctx.setLineDash([4, 3]);
      ctx.strokeStyle = support ? 'rgba(52,211,153,0.6)' : 'rgba(251,146,60,0.6)';
      ctx.strokeRect(0.5, r[0] + 0.5, c.width - 1, r[1] - 1);
      ctx.setLineDash([]);
      ctx.fillStyle = support ? '#6ee7b7' : '#fdba74';
      const text = `★ ${p.score}  ${p.details[0] ?? ''}`;
      const y = r[0] - 3 < 10 ? r[0] + 11 : r[0] - 3;
      // Zones close together would stack their labels: the nearer (listed first) keeps its own.
      if (labels.take({ x: 8, y: y - 10, w: ctx.measureText(text).width, h: 12 })) ctx.fillText(text, 8, y);
    }
  }
  if (o.whales && s.whales.length > 0) {
    const shown = s.whales.slice(0, MAX_BUBBLES);
    let largest = 0;
    for (const w of shown) largest = Math.max(largest, w.usd);
    for (const w of shown) {
      const t = s.barOf(w.ts);
      const x = t === null ? null : c.x(t);
      const y = c.y(w.price);
      if (!fin(x) || !fin(y)) continue;
      const r = 3 + 11 * Math.sqrt(w.usd / largest);
      if (x + r < 0 || x - r > c.width || y + r < 0 || y - r > c.height) continue;
      const buy = w.side === 1;
      ctx.beginPath();
      ctx.arc(x, y, r, 0, Math.PI * 2);
      ctx.fillStyle = buy ? 'rgba(45,212,191,0.28)' : 'rgba(251,113,133,0.28)';
      ctx.fill();
      ctx.strokeStyle = buy ? 'rgba(45,212,191,0.9)' : 'rgba(251,113,133,0.9)';
      ctx.stroke();
    }
  }
  if (o.depth && s.binned) drawDepth(ctx, c, s.binned);
  if (o.profile && s.profile) drawProfile(ctx, c, s.profile);
}

function drawDepth(ctx: CanvasRenderingContext2D, c: Coords, binned: Binned): void {
  const rows: { b: DepthBand; bid: boolean; top: number; h: number }[] = [];
  for (const [list, bid] of [[binned.bids, true], [binned.asks, false]] as const) {
    for (const b of list) {
      const a = c.y(b.hi);
      const z = c.y(b.lo);
      if (!fin(a) || !fin(z)) continue;
      const top = Math.min(a, z);
      if (top < -20 || top > c.height) continue;
      rows.push({ b, bid, top, h: Math.max(1, Math.abs(z - a) - 0.5) });
    }
  }
  let largest = 0;
  for (const r of rows) largest = Math.max(largest, r.b.usd);
  if (!(largest > 0)) return;
  const maxLen = Math.min(180, 0.22 * c.width);
  for (const r of rows) {
    const len = (r.b.usd / largest) * maxLen;
    const spot = r.b.usd > 0 ? (r.b.spot / r.b.usd) * len : 0;
    ctx.fillStyle = r.bid ? 'rgba(34,197,94,0.55)' : 'rgba(244,63,94,0.55)';
    ctx.fillRect(c.width - len, r.top, len - spot, r.h);
    ctx.fillStyle = r.bid ? 'rgba(134,239,172,0.8)' : 'rgba(253,164,175,0.8)';
    ctx.fillRect(c.width - spot, r.top, spot, r.h);
  }
}

function drawProfile(ctx: CanvasRenderingContext2D, c: Coords, p: VolumeProfile): void {
  if (!(p.max > 0)) return;
  const maxLen = Math.min(140, 0.16 * c.width);
  for (const row of p.rows) {
    const a = c.y(row.hi);
    const z = c.y(row.lo);
    if (!fin(a) || !fin(z)) continue;
    const top = Math.min(a, z);
    const h = Math.max(1, Math.abs(z - a) - 1);
    if (top > c.height || top + h < 0) continue;
    const inside = row.price >= p.val && row.price <= p.vah;
    const len = (row.vol / p.max) * maxLen;
    ctx.fillStyle = inside ? 'rgba(124,108,246,0.42)' : 'rgba(124,108,246,0.18)';
    ctx.fillRect(0, top, len, h);
    const up = row.vol > 0 ? (row.up / row.vol) * len : 0;
    ctx.fillStyle = inside ? 'rgba(45,212,191,0.35)' : 'rgba(45,212,191,0.14)';
    ctx.fillRect(0, top, up, h);
  }
}
