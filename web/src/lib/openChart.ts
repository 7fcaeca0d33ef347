// Every coin the overview views show opens its chart.
import { activeView, chartSymbol } from './stores/market';

export function openChart(symbol: string): void {
  chartSymbol.set(symbol);
  activeView.set('chart');
}

/** The page is shown: polls and clocks stop while it is hidden. */
export function watchVisibility(onChange: (visible: boolean) => void): () => void {
  const check = () => onChange(!document.hidden);
  document.addEventListener('visibilitychange', check);
  return () => document.removeEventListener('visibilitychange', check);
}
