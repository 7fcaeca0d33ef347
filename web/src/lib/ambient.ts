// The ambient background: a slow WebGL noise field in the theme's colours, drawn at half
// resolution and about 30 frames a second, and only while the page's loops may run (visible,
// focused). Callers fall back to CSS when this returns null.
import type { ThemeColors } from './stores/theme';
import { loopsAllowed, prefersReducedMotion } from './motion';

export type Rgb = [number, number, number];

/** "#rrggbb" (the "#" optional, either case) to 0…1 channels; anything else is black. */
export function hexToRgb(text: string | undefined): Rgb {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec((text ?? '').trim());
  if (!m) return [0, 0, 0];
  return [parseInt(m[1], 16) / 255, parseInt(m[2], 16) / 255, parseInt(m[3], 16) / 255];
}

const SOFTWARE = /swiftshader|llvmpipe|softpipe|basic render|software/i;

export function isSoftwareRenderer(gl: WebGLRenderingContext): boolean {
  try {
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
    return SOFTWARE.test(String(name ?? ''));
  } catch {
    return false;
  }
}

export const VERTEX_SHADER = `
attribute vec2 aPosition;
void main() {
  gl_Position = vec4(aPosition, 0.0, 1.0);
}
`;

export const FRAGMENT_SHADER = `
precision mediump float;
uniform vec2 uResolution;
uniform float uTime;
uniform vec3 uColorA;
uniform vec3 uColorB;
uniform vec3 uColorC;
uniform vec3 uVoid;

float hash(vec2 p) {
  p = fract(p * vec2(123.34, 456.21));
  p += dot(p, p + 45.32);
  return fract(p.x * p.y);
}

float valueNoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  float a = hash(i);
  float b = hash(i + vec2(1.0, 0.0));
  float c = hash(i + vec2(0.0, 1.0));
  float d = hash(i + vec2(1.0, 1.0));
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(a, b, u.x) + (c - a) * u.y * (1.0 - u.x) + (d - b) * u.x * u.y;
}

float fbm(vec2 p) {
  float value = 0.0;
  float amplitude = 0.55;
  for (int i = 0; i < 4; i++) {
    value += valueNoise(p) * amplitude;
    p = p * 2.03 + 11.0;
    amplitude *= 0.55;
  }
  return value;
}

void main() {
  vec2 uv = gl_FragCoord.xy / uResolution;
  vec2 p = vec2(uv.x * uResolution.x / max(uResolution.y, 1.0), uv.y);
  float t = uTime * 0.035;
  float n1 = fbm(p * 1.5 + vec2(t, -0.6 * t));
  float n2 = fbm(p * 1.9 + vec2(-0.5 * t, 0.8 * t) + 17.3);
  float n3 = fbm(p * 2.3 + vec2(0.4 * t, -0.3 * t) + 41.7);
  vec3 colour = uVoid;
  colour = mix(colour, uColorA, smoothstep(0.35, 0.85, n1) * 0.45);
  colour = mix(colour, uColorB, smoothstep(0.40, 0.90, n2) * 0.35);
  colour = mix(colour, uColorC, smoothstep(0.45, 0.90, n3) * 0.22);
  float vignette = smoothstep(1.05, 0.2, length(uv - 0.5));
  colour = mix(uVoid, colour, vignette);
  colour += (hash(gl_FragCoord.xy + uTime) - 0.5) / 255.0;
  gl_FragColor = vec4(colour, 1.0);
}
`;

export interface AmbientRenderer {
  setColors(colors: ThemeColors): void;
  destroy(): void;
}

export interface AmbientOptions {
  onSlow?: () => void;
  /** No WebGL context without a major performance caveat, or a software rasteriser behind it. */
  onSoftware?: () => void;
}

const FRAME_MS = 1000 / 30 - 2;
const SLOW_GAP_MS = 120;
const SLOW_WINDOW = 120;
const SLOW_LIMIT = 8;

function compile(gl: WebGLRenderingContext, type: number, source: string): WebGLShader {
  const shader = gl.createShader(type);
  if (!shader) throw new Error('ambient background: shader compile failed: no shader');
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(shader);
    gl.deleteShader(shader);
    throw new Error(`ambient background: shader compile failed: ${log}`);
  }
  return shader;
}

function release(gl: WebGLRenderingContext): void {
  gl.getExtension('WEBGL_lose_context')?.loseContext();
}

export function createAmbientRenderer(
  canvas: HTMLCanvasElement,
  colors: ThemeColors,
  { onSlow, onSoftware }: AmbientOptions = {},
): AmbientRenderer | null {
  const attributes: WebGLContextAttributes = {
    antialias: false,
    alpha: false,
    depth: false,
    stencil: false,
    powerPreference: 'low-power',
    failIfMajorPerformanceCaveat: true,
  };
  const gl = (canvas.getContext('webgl', attributes) ??
    canvas.getContext('experimental-webgl', attributes)) as WebGLRenderingContext | null;
  if (!gl) {
    onSoftware?.();
    return null;
  }
  if (isSoftwareRenderer(gl)) {
    release(gl);
    onSoftware?.();
    return null;
  }

  let program: WebGLProgram;
  try {
    const vs = compile(gl, gl.VERTEX_SHADER, VERTEX_SHADER);
    const fs = compile(gl, gl.FRAGMENT_SHADER, FRAGMENT_SHADER);
    program = gl.createProgram()!;
    gl.attachShader(program, vs);
    gl.attachShader(program, fs);
    gl.linkProgram(program);
    gl.deleteShader(vs);
    gl.deleteShader(fs);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      const log = gl.getProgramInfoLog(program);
      gl.deleteProgram(program);
      throw new Error(`ambient background: program link failed: ${log}`);
    }
  } catch (err) {
    console.warn(err instanceof Error ? err.message : err);
    release(gl);
    return null;
  }

  gl.useProgram(program);
  const buffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
  const aPosition = gl.getAttribLocation(program, 'aPosition');
  gl.enableVertexAttribArray(aPosition);
  gl.vertexAttribPointer(aPosition, 2, gl.FLOAT, false, 0, 0);

  const u = (name: string) => gl.getUniformLocation(program, name);
  const uResolution = u('uResolution');
  const uTime = u('uTime');
  const uColorA = u('uColorA');
  const uColorB = u('uColorB');
  const uColorC = u('uColorC');
  const uVoid = u('uVoid');

  const setColorUniforms = (c: ThemeColors) => {
    gl.uniform3fv(uColorA, hexToRgb(c['--accent-brand']));
    gl.uniform3fv(uColorB, hexToRgb(c['--accent-bull']));
    gl.uniform3fv(uColorC, hexToRgb(c['--accent-bear']));
    gl.uniform3fv(uVoid, hexToRgb(c['--bg-void']));
  };
  setColorUniforms(colors);

  let size = '';
  const resize = () => {
    const width = Math.max(1, Math.round(canvas.clientWidth * 0.5));
    const height = Math.max(1, Math.round(canvas.clientHeight * 0.5));
    if (size === `${width}x${height}`) return;
    size = `${width}x${height}`;
    canvas.width = width;
    canvas.height = height;
    gl.viewport(0, 0, width, height);
    gl.uniform2f(uResolution, width, height);
  };
  resize();

  const createdAt = performance.now();
  const draw = (seconds: number) => {
    gl.uniform1f(uTime, seconds);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  };

  const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(resize) : null;
  observer?.observe(canvas);
  window.addEventListener('resize', resize);

  const still = prefersReducedMotion();
  let frame = 0;
  let last: number | null = null;
  let gaps = 0;
  let slow = 0;
  let gaveUp = false;

  const loop = (time: number) => {
    frame = requestAnimationFrame(loop);
    if (last !== null && time - last < FRAME_MS) return;
    const gap = last === null ? 0 : time - last;
    last = time;
    if (gap > 0 && gaps < SLOW_WINDOW) {
      gaps++;
      if (gap > SLOW_GAP_MS && ++slow >= SLOW_LIMIT) {
        cancelAnimationFrame(frame);
        frame = 0;
        gaveUp = true;
        onSlow?.();
        return;
      }
    }
    resize();
    draw((time - createdAt) / 1000);
  };

  // Hidden, unfocused or without motion: no frames at all, not merely skipped ones. The first
  // frame after a pause has no gap, so a pause never counts as a slow frame.
  let stopWatching = () => {};
  if (still) draw(0);
  else
    stopWatching = loopsAllowed.subscribe((run) => {
      if (run && !frame && !gaveUp) {
        last = null;
        frame = requestAnimationFrame(loop);
      } else if (!run && frame) {
        cancelAnimationFrame(frame);
        frame = 0;
      }
    });

  return {
    setColors(c) {
      setColorUniforms(c);
      if (still) {
        resize();
        draw(0);
      }
    },
    destroy() {
      stopWatching();
      cancelAnimationFrame(frame);
      frame = 0;
      gaveUp = true;
      observer?.disconnect();
      window.removeEventListener('resize', resize);
      gl.deleteBuffer(buffer);
      gl.deleteProgram(program);
      release(gl);
    },
  };
}
