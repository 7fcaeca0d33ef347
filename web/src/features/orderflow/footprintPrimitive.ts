// The footprint drawing on the order-flow chart's candle series: zones and cells beneath the
// candles; big prints, liquidations, divergence lines and the visible profile above them. Only
// the visible bars (and one on each side) are drawn; text widths are measured once per font.
import type { CanvasRenderingTarget2D } from 'fancy-canvas';
import type {
  IChartApi,
  IPrimitivePaneRenderer,
  IPrimitivePaneView,
  ISeriesApi,
  ISeriesPrimitive,
  Logical,
  PrimitivePaneViewZOrder,
  SeriesAttachedParameter,
  Time,
} from 'lightweight-charts';
import type { LiquidationPayload } from '../../lib/backendTypes';
import { LabelSpace } from '../../lib/labelLayout';
import { fmtSignedVol, fmtVol, visibleProfile, type DisplayBar, type OrderFlowAnalysis } from '../../lib/analysis/orderflow';

export const OF_COLORS = {
  bull: '#2dd4bf',
  bear: '#fb7185',
  poc: '#facc15',
  va: '#a78bfa',
  perpCvd: '#f59e0b',
  spotCvd: '#38bdf8',
} as const;

const BULL_RGB = '45,212,191';
const BEAR_RGB = '251,113,133';
const NUMBER_COLOR = '#cbd5e1';
const ZONE_FONT = "600 9px 'IBM Plex Mono', monospace";
const LINE_FONT = "600 9px 'IBM Plex Mono', monospace";
const MONO = "'IBM Plex Mono', monospace";

export interface FootprintScene {
  bars: readonly DisplayBar[];
  analysis: OrderFlowAnalysis | null;
  row: number | null;
  seconds: number;
  mode: 'footprint' | 'candles';
  imb: boolean;
  zones: boolean;
  big: boolean;
  liqs: boolean;
  profile: boolean;
  markers: boolean;
  bigSize: number;
  liquidations: readonly LiquidationPayload[];
}

// Fill styles for every alpha step, built once: a redraw of 36,000 cells then builds no strings.
const ALPHA_STEPS = 100;
const styleTable = (rgb: string) => Array.from({ length: ALPHA_STEPS + 1 }, (_, k) => `rgba(${rgb},${(k / ALPHA_STEPS).toFixed(2)})`);
const BULL_STYLES = styleTable(BULL_RGB);
const BEAR_STYLES = styleTable(BEAR_RGB);
const alphaStyle = (table: string[], a: number) => table[Math.max(0, Math.min(ALPHA_STEPS, Math.round(a * ALPHA_STEPS)))];

const fin = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

/** Text widths per font, measured once. */
class TextWidths {
  private byFont = new Map<string, Map<string, number>>();
  width(ctx: CanvasRenderingContext2D, font: string, text: string): number {
    let cache = this.byFont.get(font);
    if (!cache) {
      cache = new Map();
      this.byFont.set(font, cache);
    }
    let w = cache.get(text);
    if (w === undefined) {
      if (cache.size > 4000) cache.clear();
      w = ctx.measureText(text).width;
      cache.set(text, w);
    }
    return w;
  }
}

interface Frame {
  ctx: CanvasRenderingContext2D;
  width: number;
  height: number;
  from: number;
  to: number;
  spacing: number;
  x: (i: number) => number | null;
  y: (price: number) => number | null;
  timeIndex: Map<number, number>;
}

export class FootprintPrimitive implements ISeriesPrimitive<Time> {
  private chart: IChartApi | null = null;
  private series: ISeriesApi<'Candlestick'> | null = null;
  private requestUpdate: (() => void) | null = null;
  private scene: FootprintScene | null = null;
  private timeIndex = new Map<number, number>();
  private texts = new TextWidths();
  private cells = new CellBitmap();
  private profileMemo: { bars: readonly DisplayBar[]; key: string; value: ReturnType<typeof visibleProfile> } | null = null;
  private belowMs = 0;
  /** Called after each frame with the milliseconds both layers took, and the part beneath the candles. */
  onDrawn: ((ms: number, belowMs: number) => void) | null = null;

  private readonly views: readonly IPrimitivePaneView[] = [
    this.view('bottom', (f) => this.drawBeneath(f)),
    this.view('top', (f) => this.drawAbove(f)),
  ];

  attached(param: SeriesAttachedParameter<Time>): void {
    this.chart = param.chart as IChartApi;
    this.series = param.series as ISeriesApi<'Candlestick'>;
    this.requestUpdate = param.requestUpdate;
  }

  detached(): void {
    this.chart = null;
    this.series = null;
    this.requestUpdate = null;
  }

  paneViews(): readonly IPrimitivePaneView[] {
    return this.views;
  }

  /**
   * `redraw` false when the series' own data changes in the same task: their repaint draws this
   * scene too, while a request of ours would lay the whole chart out again and draw it twice.
   */
  setScene(scene: FootprintScene, redraw = true): void {
    if (!this.scene || this.scene.bars !== scene.bars) this.timeIndex = new Map(scene.bars.map((b, i) => [b.time, i]));
    this.scene = scene;
    if (redraw) this.redraw();
  }

  redraw(): void {
    this.requestUpdate?.();
  }

  private view(z: PrimitivePaneViewZOrder, paint: (f: Frame) => void): IPrimitivePaneView {
    const renderer: IPrimitivePaneRenderer = {
      draw: (target: CanvasRenderingTarget2D) => {
        target.useMediaCoordinateSpace(({ context, mediaSize }) => {
          const t0 = performance.now();
          const f = this.frame(context, mediaSize.width, mediaSize.height);
          if (f) {
            context.save();
            paint(f);
            context.restore();
          }
          const ms = performance.now() - t0;
          if (z === 'bottom') this.belowMs = ms;
          else this.onDrawn?.(this.belowMs + ms, this.belowMs);
        });
      },
    };
    return { zOrder: () => z, renderer: () => renderer };
  }

  private frame(ctx: CanvasRenderingContext2D, width: number, height: number): Frame | null {
    const chart = this.chart;
    const series = this.series;
    const scene = this.scene;
    if (!chart || !series || !scene || scene.bars.length === 0) return null;
    const ts = chart.timeScale();
    const range = ts.getVisibleLogicalRange();
    if (!range) return null;
    const from = Math.max(0, Math.floor(range.from) - 1);
    const to = Math.min(scene.bars.length - 1, Math.ceil(range.to) + 1);
    if (to < from) return null;
    const x = (i: number) => ts.logicalToCoordinate(i as Logical);
    const a = x(from);
    const b = x(from + 1);
    const spacing = fin(a) && fin(b) && b > a ? b - a : 6;
    return { ctx, width, height, from, to, spacing, x, y: (p) => series.priceToCoordinate(p), timeIndex: this.timeIndex };
  }

  // ---- beneath the candles ----

  private drawBeneath(f: Frame): void {
    const s = this.scene!;
    if (s.zones && s.analysis) this.drawZones(f, s);
    if (s.mode === 'footprint' && s.row !== null) this.drawCells(f, s, s.row);
  }

  private drawZones(f: Frame, s: FootprintScene): void {
    const { ctx } = f;
    const row = s.row ?? 0;
    // Font and dash set once, or when they change: both are costly to set per zone.
    ctx.font = ZONE_FONT;
    ctx.textBaseline = 'bottom';
    ctx.lineWidth = 1;
    let dashed = false;
    ctx.setLineDash([]);
    const labels: { text: string; x: number; y: number; style: string }[] = [];
    for (const z of s.analysis!.zones) {
      if (z.i > f.to + 1) continue;
      let end = Infinity;
      if (z.to !== null) {
        const e = f.timeIndex.get(z.to);
        if (e === undefined || e < f.from - 1) continue;
        end = e;
      }
      const left = f.x(z.i);
      if (!fin(left)) continue;
      const x0 = left - f.spacing / 2;
      let x1 = f.width;
      if (end !== Infinity) {
        const xe = f.x(end);
        if (!fin(xe)) continue;
        x1 = xe;
      }
      if (x1 < 0 || x0 > f.width) continue;
      const top = f.y(z.kind === 'stack' ? z.hi + row : z.hi);
      const bottom = f.y(z.lo);
      if (!fin(top) || !fin(bottom)) continue;
      const y0 = Math.min(top, bottom);
      const h = Math.max(1, Math.abs(bottom - top));
      if (y0 > f.height || y0 + h < 0) continue;
      const broken = z.to !== null;
      const table = z.dir === 1 ? BULL_STYLES : BEAR_STYLES;
      ctx.fillStyle = alphaStyle(table, broken ? 0.05 : z.kind === 'abs' ? 0.12 : 0.09);
      ctx.fillRect(x0, y0, x1 - x0, h);
      ctx.strokeStyle = alphaStyle(table, broken ? 0.15 : 0.45);
      const wantDash = z.kind === 'abs';
      if (wantDash !== dashed) {
        ctx.setLineDash(wantDash ? [4, 3] : []);
        dashed = wantDash;
      }
      ctx.strokeRect(x0 + 0.5, y0 + 0.5, x1 - x0 - 1, h - 1);
      if (!broken && x1 - x0 > 40) {
        labels.push({ text: z.kind === 'abs' ? 'ABSORPTION' : z.dir === 1 ? 'STACKED BUY IMB' : 'STACKED SELL IMB', x: x0 + 3, y: y0 - 1, style: alphaStyle(table, 0.8) });
      }
    }
    ctx.setLineDash([]);
    // The newest zones' labels first; one that would sit on another is left out.
    const space = new LabelSpace();
    for (let k = labels.length - 1; k >= 0; k--) {
      const l = labels[k];
      if (!space.take({ x: l.x, y: l.y - 10, w: this.texts.width(ctx, ZONE_FONT, l.text), h: 10 })) continue;
      ctx.fillStyle = l.style;
      ctx.fillText(l.text, l.x, l.y);
    }
  }

  private drawCells(f: Frame, s: FootprintScene, row: number): void {
    const { ctx } = f;
    const reads = s.analysis?.reads;
    const cellW = Math.max(2, 0.88 * f.spacing);
    let largest = 0;
    for (let i = f.from; i <= f.to; i++) for (const r of s.bars[i].rows) largest = Math.max(largest, r[1] + r[2]);
    if (!(largest > 0)) return;
    let count = 0;
    for (let i = f.from; i <= f.to; i++) count += s.bars[i].rows.length;
    // Thousands of small cells go into one bitmap: one image draw instead of a fill per cell.
    const bitmap = count > BITMAP_CELLS ? this.cells.begin(ctx, f.width, f.height) : null;
    const pocs: [number, number, number, number][] = [];
    const numbers: { x: number; y: number; h: number; buy: number; sell: number; buyImb: boolean; sellImb: boolean }[] = [];
    const deltas: { x: number; y: number; d: number }[] = [];
    for (let i = f.from; i <= f.to; i++) {
      const bar = s.bars[i];
      const cx = f.x(i);
      if (!fin(cx) || bar.rows.length === 0) {
        if (fin(cx) && cellW >= 40) pushDelta(f, bar, cx, deltas);
        continue;
      }
      const p0 = bar.rows[0][0];
      const y0 = f.y(p0);
      const y1 = f.y(p0 + row);
      if (!fin(y0) || !fin(y1)) continue;
      const k = (y1 - y0) / row; // pixels per price unit (negative: up is smaller y)
      const rowH = Math.abs(y1 - y0);
      const drawH = rowH > 6 ? rowH - 1 : rowH;
      const left = cx - cellW / 2;
      const read = reads?.[i];
      const showNumbers = cellW >= 66 && rowH >= 11;
      for (let r = 0; r < bar.rows.length; r++) {
        const [price, buy, sell] = bar.rows[r];
        const top = y0 + (price + row - p0) * k;
        if (top > f.height || top + rowH < 0) continue;
        const vol = buy + sell;
        if (vol <= 0) continue;
        const share = (buy - sell) / vol;
        const a = 0.08 + 0.62 * Math.sqrt(vol / largest);
        const bull = share >= 0;
        const alpha = bull ? a * (0.35 + 0.65 * share) : a * (0.35 - 0.65 * share);
        const buyImb = s.imb && !!read?.buyImb.has(r);
        const sellImb = s.imb && !!read?.sellImb.has(r);
        if (bitmap) {
          bitmap.rect(left, top, cellW, drawH, bull ? BULL_RGBA : BEAR_RGBA, alpha);
          if (buyImb) bitmap.rect(left + cellW - 2, top, 2, drawH, BULL_RGBA, 1);
          if (sellImb) bitmap.rect(left, top, 2, drawH, BEAR_RGBA, 1);
        } else {
          ctx.fillStyle = alphaStyle(bull ? BULL_STYLES : BEAR_STYLES, alpha);
          ctx.fillRect(left, top, cellW, drawH);
          if (buyImb) {
            ctx.fillStyle = OF_COLORS.bull;
            ctx.fillRect(left + cellW - 2, top, 2, drawH);
          }
          if (sellImb) {
            ctx.fillStyle = OF_COLORS.bear;
            ctx.fillRect(left, top, 2, drawH);
          }
        }
        if (showNumbers) numbers.push({ x: cx, y: top + drawH / 2, h: rowH, buy, sell, buyImb, sellImb });
      }
      if (read && read.poc !== null) pocs.push([left + 0.5, y0 + (read.poc + row - p0) * k + 0.5, cellW - 1, Math.max(1, drawH - 1)]);
      if (cellW >= 40) pushDelta(f, bar, cx, deltas);
    }
    bitmap?.finish(ctx);
    if (pocs.length > 0) {
      ctx.strokeStyle = OF_COLORS.poc;
      ctx.lineWidth = 1;
      ctx.beginPath();
      for (const [x, y, w, h] of pocs) ctx.rect(x, y, w, h);
      ctx.stroke();
    }
    if (numbers.length > 0) {
      ctx.textBaseline = 'middle';
      let font = '';
      for (const n of numbers) {
        const want = `${n.h >= 14 ? 11 : 10}px ${MONO}`;
        if (want !== font) ctx.font = font = want;
        const sellText = fmtVol(n.sell);
        ctx.fillStyle = n.sellImb ? OF_COLORS.bear : NUMBER_COLOR;
        ctx.fillText(sellText, n.x - 4 - this.texts.width(ctx, font, sellText), n.y);
        ctx.fillStyle = NUMBER_COLOR;
        ctx.fillText('×', n.x - this.texts.width(ctx, font, '×') / 2, n.y);
        ctx.fillStyle = n.buyImb ? OF_COLORS.bull : NUMBER_COLOR;
        ctx.fillText(fmtVol(n.buy), n.x + 4, n.y);
      }
    }
    if (deltas.length > 0) {
      const font = `bold 10px ${MONO}`;
      ctx.font = font;
      ctx.textBaseline = 'top';
      for (const d of deltas) {
        const text = fmtSignedVol(d.d);
        ctx.fillStyle = d.d >= 0 ? OF_COLORS.bull : OF_COLORS.bear;
        ctx.fillText(text, d.x - this.texts.width(ctx, font, text) / 2, d.y + 3);
      }
    }
  }

  // ---- above the candles ----

  private drawAbove(f: Frame): void {
    const s = this.scene!;
    if (s.big) this.drawBigPrints(f, s);
    if (s.liqs) this.drawLiquidations(f, s);
    if (s.markers && s.analysis) this.drawDivergences(f, s.analysis);
    if (s.profile && s.row !== null) this.drawProfile(f, s, s.row);
  }

  private drawBigPrints(f: Frame, s: FootprintScene): void {
    const { ctx } = f;
    const tight = f.spacing < 18;
    const min = tight ? 2 * s.bigSize : s.bigSize;
    const most = tight ? 1 : 3;
    const fill = s.mode === 'footprint' && f.spacing >= 66 ? 0.06 : 0.22;
    ctx.lineWidth = 1.2;
    for (let i = f.from; i <= f.to; i++) {
      const bar = s.bars[i];
      if (bar.big.length === 0) continue;
      const cx = f.x(i);
      if (!fin(cx)) continue;
      const shown = bar.big.filter((p) => p.usd >= min).sort((a, b) => b.usd - a.usd).slice(0, most);
      for (const p of shown) {
        const y = f.y(p.px);
        if (!fin(y)) continue;
        const r = Math.min(Math.max(5, Math.min(16, 0.6 * f.spacing)), 2.5 + 2.5 * Math.sqrt(p.usd / s.bigSize));
        const table = p.side === 1 ? BULL_STYLES : BEAR_STYLES;
        ctx.beginPath();
        ctx.arc(cx, y, r, 0, Math.PI * 2);
        ctx.fillStyle = alphaStyle(table, fill);
        ctx.fill();
        ctx.strokeStyle = p.side === 1 ? OF_COLORS.bull : OF_COLORS.bear;
        ctx.stroke();
      }
    }
  }

  private drawLiquidations(f: Frame, s: FootprintScene): void {
    const { ctx } = f;
    if (s.liquidations.length === 0) return;
    const first = s.bars[f.from].time;
    const end = s.bars[f.to].time + s.seconds;
    for (const l of s.liquidations) {
      if (!fin(l.price)) continue;
      const t = l.ts / 1000;
      if (t < first || t >= end) continue;
      const i = barAt(s.bars, t, f.from, f.to);
      if (i < 0 || t >= s.bars[i].time + s.seconds) continue;
      const cx = f.x(i);
      const y = f.y(l.price);
      if (!fin(cx) || !fin(y)) continue;
      ctx.beginPath();
      ctx.moveTo(cx, y - 4);
      ctx.lineTo(cx + 4, y);
      ctx.lineTo(cx, y + 4);
      ctx.lineTo(cx - 4, y);
      ctx.closePath();
      ctx.fillStyle = l.side === 'long' ? '#f43f5e' : '#22c55e';
      ctx.fill();
    }
  }

  private drawDivergences(f: Frame, a: OrderFlowAnalysis): void {
    const { ctx } = f;
    ctx.strokeStyle = OF_COLORS.va;
    ctx.lineWidth = 1.5;
    ctx.setLineDash([5, 4]);
    for (const d of a.divergences) {
      const i0 = f.timeIndex.get(d.from.time);
      const i1 = f.timeIndex.get(d.to.time);
      if (i0 === undefined || i1 === undefined || i1 < f.from || i0 > f.to) continue;
      const x0 = f.x(i0);
      const x1 = f.x(i1);
      const y0 = f.y(d.from.price);
      const y1 = f.y(d.to.price);
      if (!fin(x0) || !fin(x1) || !fin(y0) || !fin(y1)) continue;
      ctx.beginPath();
      ctx.moveTo(x0, y0);
      ctx.lineTo(x1, y1);
      ctx.stroke();
    }
    ctx.setLineDash([]);
  }

  private drawProfile(f: Frame, s: FootprintScene, row: number): void {
    const { ctx } = f;
    const visible: DisplayBar[] = [];
    for (let i = f.from; i <= f.to; i++) if (s.bars[i].rows.length > 0) visible.push(s.bars[i]);
    if (visible.length === 0) return;
    const key = `${f.from}|${f.to}|${row}`;
    if (!this.profileMemo || this.profileMemo.bars !== s.bars || this.profileMemo.key !== key)
      this.profileMemo = { bars: s.bars, key, value: visibleProfile(visible, row) };
    const p = this.profileMemo.value;
    if (!(p.max > 0) || p.poc === null || p.val === null || p.vah === null) return;
    const maxLen = Math.min(160, 0.16 * f.width);
    const base = p.rows[0].price;
    const y0 = f.y(base);
    const y1 = f.y(base + row);
    if (!fin(y0) || !fin(y1)) return;
    const k = (y1 - y0) / row;
    const rowH = Math.abs(y1 - y0);
    const h = Math.max(1, rowH > 3 ? rowH - 1 : rowH);
    for (const r of p.rows) {
      const top = y0 + (r.price + row - base) * k;
      if (top > f.height || top + rowH < 0) continue;
      const inside = r.price >= p.val && r.price < p.vah;
      const len = (r.vol / p.max) * maxLen;
      const buyLen = r.vol > 0 ? (r.buy / r.vol) * len : 0;
      const a = inside ? 0.38 : 0.18;
      ctx.fillStyle = alphaStyle(BULL_STYLES, a);
      ctx.fillRect(f.width - len, top, buyLen, h);
      ctx.fillStyle = alphaStyle(BEAR_STYLES, a);
      ctx.fillRect(f.width - len + buyLen, top, len - buyLen, h);
    }
    const lineLabels = new LabelSpace();
    const line = (price: number, color: string, dash: number[], label: string) => {
      const y = f.y(price);
      if (!fin(y) || y < 0 || y > f.height) return;
      ctx.strokeStyle = color;
      ctx.lineWidth = 1;
      ctx.setLineDash(dash);
      ctx.beginPath();
      ctx.moveTo(0, Math.round(y) + 0.5);
      ctx.lineTo(f.width, Math.round(y) + 0.5);
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.font = LINE_FONT;
      ctx.fillStyle = color;
      ctx.textBaseline = 'bottom';
      const w = this.texts.width(ctx, LINE_FONT, label);
      // A narrow value area puts VAH or VAL on vPOC's label: that one moves below its line.
      if (lineLabels.take({ x: f.width - w - 4, y: y - 12, w, h: 10 })) ctx.fillText(label, f.width - w - 4, y - 2);
      else if (lineLabels.take({ x: f.width - w - 4, y: y + 2, w, h: 10 })) {
        ctx.textBaseline = 'top';
        ctx.fillText(label, f.width - w - 4, y + 2);
      }
    };
    line(p.poc + row / 2, 'rgba(250,204,21,0.75)', [], 'vPOC');
    line(p.vah, 'rgba(167,139,250,0.55)', [3, 4], 'VAH');
    line(p.val, 'rgba(167,139,250,0.55)', [3, 4], 'VAL');
  }
}

const BITMAP_CELLS = 1500;
const BULL_RGBA: readonly [number, number, number] = [45, 212, 191];
const BEAR_RGBA: readonly [number, number, number] = [251, 113, 133];

/** Cells painted straight into pixels, then drawn over the pane in one image draw. */
class CellBitmap {
  private canvas: HTMLCanvasElement | OffscreenCanvas | null = null;
  private image: ImageData | null = null;
  private px: Uint32Array | null = null;
  private sx = 1;
  private sy = 1;
  private w = 0;
  private h = 0;
  // The box of pixels written this frame; only it is cleared, uploaded and drawn.
  private box = [0, 0, 0, 0];

  begin(ctx: CanvasRenderingContext2D, width: number, height: number): this | null {
    const m = ctx.getTransform();
    this.sx = m.a || 1;
    this.sy = m.d || 1;
    const w = Math.max(1, Math.round(width * this.sx));
    const h = Math.max(1, Math.round(height * this.sy));
    if (!this.canvas || this.w !== w || this.h !== h) {
      this.canvas = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(w, h) : Object.assign(document.createElement('canvas'), { width: w, height: h });
      this.image = new ImageData(w, h);
      this.px = new Uint32Array(this.image.data.buffer);
      this.w = w;
      this.h = h;
    } else this.clear();
    this.box = [this.w, this.h, 0, 0];
    return this.canvas.getContext('2d') ? this : null;
  }

  /** A rectangle in media coordinates; at least one pixel high so thin rows stay visible. */
  rect(x: number, y: number, w: number, h: number, rgb: readonly [number, number, number], alpha: number): void {
    const px = this.px!;
    const x0 = Math.max(0, Math.round(x * this.sx));
    const x1 = Math.min(this.w, Math.round((x + w) * this.sx));
    const y0 = Math.max(0, Math.round(y * this.sy));
    const y1 = Math.min(this.h, Math.max(Math.round((y + h) * this.sy), y0 + 1));
    if (x1 <= x0 || y1 <= y0) return;
    const b = this.box;
    if (x0 < b[0]) b[0] = x0;
    if (y0 < b[1]) b[1] = y0;
    if (x1 > b[2]) b[2] = x1;
    if (y1 > b[3]) b[3] = y1;
    const a = Math.max(0, Math.min(255, Math.round(alpha * 255)));
    const value = ((a << 24) | (rgb[2] << 16) | (rgb[1] << 8) | rgb[0]) >>> 0;
    for (let row = y0; row < y1; row++) px.fill(value, row * this.w + x0, row * this.w + x1);
  }

  private clear(): void {
    const [x0, y0, x1, y1] = this.box;
    for (let row = y0; row < y1; row++) this.px!.fill(0, row * this.w + x0, row * this.w + x1);
  }

  finish(ctx: CanvasRenderingContext2D): void {
    const [x0, y0, x1, y1] = this.box;
    if (x1 <= x0 || y1 <= y0) return;
    const c = this.canvas!.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
    c.putImageData(this.image!, 0, 0, x0, y0, x1 - x0, y1 - y0);
    ctx.drawImage(this.canvas!, x0, y0, x1 - x0, y1 - y0, x0 / this.sx, y0 / this.sy, (x1 - x0) / this.sx, (y1 - y0) / this.sy);
  }
}

function pushDelta(f: Frame, bar: DisplayBar, cx: number, out: { x: number; y: number; d: number }[]): void {
  const y = f.y(bar.low);
  if (fin(y) && y < f.height) out.push({ x: cx, y, d: bar.delta });
}

/** Index of the last bar in [from, to] whose time is not after t, or -1. */
function barAt(bars: readonly DisplayBar[], t: number, from: number, to: number): number {
  let lo = from;
  let hi = to;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (bars[mid].time <= t) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}
