// Store operations that call back-end commands; a command's failure reaches the caller and the
// store keeps its value.
import { addAlert, listAlerts, listLocalBotDefs, removeAlert, runLocalBot, stopLocalBot, type AlertDirection } from '../backendApi';
import { get } from 'svelte/store';
import { alerts, localBots } from './market';
import { mergeBotDefs, refusedAsRunning } from '../bots';

export async function loadAlerts(): Promise<void> {
  alerts.set(await listAlerts());
}

export async function addPriceAlert(symbol: string, targetPrice: number, direction: AlertDirection): Promise<void> {
  const list = await addAlert(symbol, targetPrice, direction);
  // Outside the desktop shell the preview stand-in answers the list it keeps for the session.
  if (list) alerts.set(list);
}

export async function removePriceAlert(id: string): Promise<void> {
  const list = await removeAlert(id);
  if (list) alerts.set(list);
}

export async function loadLocalBots(): Promise<void> {
  const defs = await listLocalBotDefs();
  // Bots keep running while the view is closed: a reload must not show them idle.
  localBots.update((bots) => mergeBotDefs(bots, defs));
}

export async function requestBotStart(id: string, env: Record<string, string>): Promise<void> {
  const before = get(localBots).find((b) => b.id === id);
  // A new run starts with no output: the last line of the run before must not make it quiet.
  localBots.update((bots) => bots.map((b) => (b.id === id ? { ...b, status: 'installing', logs: [], startedAt: null, lastLogAt: null } : b)));
  try {
    await runLocalBot(id, env);
  } catch (err) {
    if (!refusedAsRunning(err)) throw err;
    // The back end still runs the bot from before a page reload: show it as it is, stoppable.
    localBots.update((bots) =>
      bots.map((b) =>
        b.id === id ? { ...b, status: 'running', logs: before?.logs ?? [], startedAt: before?.startedAt ?? null, lastLogAt: before?.lastLogAt ?? null } : b,
      ),
    );
  }
}

export async function requestBotStop(id: string): Promise<void> {
  await stopLocalBot(id);
  localBots.update((bots) => bots.map((b) => (b.id === id ? { ...b, status: 'stopped', startedAt: null } : b)));
}
