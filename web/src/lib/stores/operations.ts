// Store operations that call back-end commands; a command's failure reaches the caller and the
// store keeps its value.
import { addAlert, listAlerts, listLocalBotDefs, removeAlert, runLocalBot, stopLocalBot, type AlertDirection } from '../backendApi';
import { alerts, localBots } from './market';
import { mergeBotDefs } from '../bots';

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
  localBots.update((bots) => bots.map((b) => (b.id === id ? { ...b, status: 'installing', logs: [], startedAt: null } : b)));
  await runLocalBot(id, env);
}

export async function requestBotStop(id: string): Promise<void> {
  await stopLocalBot(id);
  localBots.update((bots) => bots.map((b) => (b.id === id ? { ...b, status: 'stopped', startedAt: null } : b)));
}
