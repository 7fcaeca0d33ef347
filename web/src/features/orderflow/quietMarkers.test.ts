import { describe, expect, it } from 'vitest';
import type { ISeriesApi, ISeriesPrimitive, SeriesType, Time } from 'lightweight-charts';
import { createQuietSeriesMarkers } from './quietMarkers';

/** A series as the markers plugin sees it: attaching hands it `requestUpdate`, data changes reach its handlers. */
function fakeSeries() {
  const handlers = new Set<(scope: 'full' | 'update') => void>();
  const primitives: ISeriesPrimitive<Time>[] = [];
  let updates = 0;
  const chart = { timeScale: () => ({ getVisibleLogicalRange: () => null, options: () => ({ barSpacing: 6 }) }), options: () => ({ layout: {} }) };
  const series = {
    attachPrimitive(p: ISeriesPrimitive<Time>) {
      primitives.push(p);
      p.attached?.({ chart, series, requestUpdate: () => updates++, horzScaleBehavior: {} } as never);
    },
    detachPrimitive(p: ISeriesPrimitive<Time>) {
      primitives.splice(primitives.indexOf(p), 1);
      p.detached?.();
    },
    subscribeDataChanged: (h: (scope: 'full' | 'update') => void) => handlers.add(h),
    unsubscribeDataChanged: (h: (scope: 'full' | 'update') => void) => handlers.delete(h),
    data: () => [],
    options: () => ({ visible: true }),
  };
  return {
    series: series as unknown as ISeriesApi<SeriesType>,
    changeData: () => handlers.forEach((h) => h('full')),
    updates: () => updates,
    primitives: () => primitives.length,
  };
}

describe('quiet series markers', () => {
  it('asks for no update when its series data changes, and for one when its markers or options do', () => {
    const s = fakeSeries();
    const markers = createQuietSeriesMarkers(s.series, []);
    expect(s.primitives()).toBe(1);
    const afterAttach = s.updates();
    s.changeData();
    s.changeData();
    expect(s.updates()).toBe(afterAttach);
    markers.setMarkers([{ time: 60 as Time, position: 'aboveBar', shape: 'circle', color: '#fff', text: 'ABS' }]);
    expect(s.updates()).toBe(afterAttach + 1);
    markers.applyOptions?.({ zOrder: 'top' });
    expect(s.updates()).toBe(afterAttach + 2);
    markers.detach();
    expect(s.primitives()).toBe(0);
  });
});
