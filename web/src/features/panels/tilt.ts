// Element action: tilts the element towards the pointer in 3D, with a glare following it.
export interface TiltOptions {
  max?: number;
  glare?: boolean;
}

const REST = 'transform 500ms cubic-bezier(0.16, 1, 0.3, 1)';

export function tilt(node: HTMLElement, { max = 6, glare = true }: TiltOptions = {}) {
  node.style.transformStyle = 'preserve-3d';
  node.style.willChange = 'transform';
  node.style.transition = REST;

  let layer: HTMLElement | null = null;
  if (glare) {
    if (getComputedStyle(node).position === 'static') node.style.position = 'relative';
    layer = document.createElement('div');
    layer.setAttribute('aria-hidden', 'true');
    Object.assign(layer.style, {
      position: 'absolute',
      inset: '0',
      borderRadius: 'inherit',
      pointerEvents: 'none',
      opacity: '0',
      transition: 'opacity 300ms ease',
      background: 'radial-gradient(circle at var(--gx, 50%) var(--gy, 50%), rgba(255,255,255,0.07), transparent 60%)',
    });
    node.appendChild(layer);
  }

  const onMove = (e: PointerEvent) => {
    const box = node.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return;
    const px = (e.clientX - box.left) / box.width;
    const py = (e.clientY - box.top) / box.height;
    const rotateX = (0.5 - py) * max * 2;
    const rotateY = (px - 0.5) * max * 2;
    node.style.transition = 'transform 80ms linear';
    node.style.transform = `perspective(700px) rotateX(${rotateX}deg) rotateY(${rotateY}deg)`;
    if (layer) {
      layer.style.setProperty('--gx', `${px * 100}%`);
      layer.style.setProperty('--gy', `${py * 100}%`);
      layer.style.opacity = '1';
    }
  };

  const onLeave = () => {
    node.style.transition = REST;
    node.style.transform = 'perspective(700px) rotateX(0deg) rotateY(0deg)';
    if (layer) layer.style.opacity = '0';
  };

  node.addEventListener('pointermove', onMove);
  node.addEventListener('pointerleave', onLeave);

  return {
    destroy() {
      node.removeEventListener('pointermove', onMove);
      node.removeEventListener('pointerleave', onLeave);
      layer?.remove();
    },
  };
}
