// The chart's markers plugin asks for a full update at every data change of its series, and a full
// update lays the whole chart out again, which draws every pane twice. The series' own data change
// already repaints the panes and works the markers out again, so that request is dropped; every
// other request (new markers, options) goes through.
import {
  createSeriesMarkers,
  type ISeriesApi,
  type ISeriesMarkersPluginApi,
  type ISeriesPrimitive,
  type SeriesAttachedParameter,
  type SeriesMarker,
  type SeriesType,
  type Time,
} from 'lightweight-charts';

type Handler = Parameters<ISeriesApi<SeriesType>['subscribeDataChanged']>[0];

function quietOnDataChange(primitive: ISeriesPrimitive<Time>): void {
  const attached = primitive.attached?.bind(primitive);
  if (!attached) return;
  primitive.attached = (param: SeriesAttachedParameter<Time>) => {
    let inDataChange = false;
    const wrapped = new Map<Handler, Handler>();
    const series = new Proxy(param.series, {
      get(target, key) {
        if (key === 'subscribeDataChanged')
          return (handler: Handler) => {
            const quiet: Handler = (scope) => {
              inDataChange = true;
              try {
                handler(scope);
              } finally {
                inDataChange = false;
              }
            };
            wrapped.set(handler, quiet);
            target.subscribeDataChanged(quiet);
          };
        if (key === 'unsubscribeDataChanged')
          return (handler: Handler) => {
            target.unsubscribeDataChanged(wrapped.get(handler) ?? handler);
            wrapped.delete(handler);
          };
        const value = Reflect.get(target, key, target);
        return typeof value === 'function' ? value.bind(target) : value;
      },
    });
    attached({ ...param, series, requestUpdate: () => inDataChange || param.requestUpdate() });
  };
}

export function createQuietSeriesMarkers(series: ISeriesApi<SeriesType>, markers: SeriesMarker<Time>[]): ISeriesMarkersPluginApi<Time> {
  const relay = new Proxy(series, {
    get(target, key) {
      if (key === 'attachPrimitive')
        return (primitive: ISeriesPrimitive<Time>) => {
          quietOnDataChange(primitive);
          target.attachPrimitive(primitive);
        };
      const value = Reflect.get(target, key, target);
      return typeof value === 'function' ? value.bind(target) : value;
    },
  });
  return createSeriesMarkers(relay, markers);
}
