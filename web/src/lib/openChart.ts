// Every coin the overview views show opens its chart.
import { activeView, chartSymbol } from './stores/market';

export function openChart(symbol: string): void {
  chartSymbol.set(symbol);
  activeView.set('chart');
}

