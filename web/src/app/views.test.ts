import { describe, expect, it, vi } from 'vitest';
import { createViewCache, type ViewComponent, type ViewLoader } from './views';

const View = (() => {}) as unknown as ViewComponent;

describe('loadView', () => {
  it('loads each view once and hands out the same promise', async () => {
    const chart = vi.fn<ViewLoader>(async () => View);
    const loadView = createViewCache({ chart, botlab: vi.fn() });
    const first = loadView('chart');
    expect(loadView('chart')).toBe(first);
    await expect(first).resolves.toBe(View);
    expect(chart).toHaveBeenCalledOnce();
  });

  it('forgets a failed load so that the next call asks for the chunk again', async () => {
    const chart = vi.fn<ViewLoader>().mockRejectedValueOnce(new Error('chunk 404')).mockResolvedValue(View);
    const loadView = createViewCache({ chart, botlab: vi.fn() });
    await expect(loadView('chart')).rejects.toThrow('chunk 404');
    await expect(loadView('chart')).resolves.toBe(View);
    expect(chart).toHaveBeenCalledTimes(2);
  });

  it('shows the Repo Explorer for an unknown id, also for names of object members', async () => {
    const botlab = vi.fn<ViewLoader>(async () => View);
    const loadView = createViewCache({ botlab });
    await loadView('no-such-view');
    await loadView('constructor');
    expect(botlab).toHaveBeenCalledTimes(2);
  });
});
