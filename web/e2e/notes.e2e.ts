// The trade journal in preview mode (localStorage) and against a shell whose journal fails to load;
// the World Markets strip above it.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, invocations, shellError, view } from './harness';

const { open, server } = browserSuite({ beforeAll, afterAll, afterEach });

const drawer = (page: Page) => page.getByTestId('notes-drawer');

async function writeNote(page: Page, text: string) {
  const d = drawer(page);
  await d.getByRole('button', { name: '＋ New trade note' }).click();
  const composer = d.getByTestId('composer');
  const save = composer.getByRole('button', { name: 'Save note' });
  await expect.poll(() => save.isEnabled()).toBe(true);
  await composer.getByPlaceholder('Why are you taking this trade? What would prove you wrong?').fill(text);
  return { composer, save };
}

describe('trade notes', () => {
  it('writes a note, keeps it over a reload, closes it with a lesson, finds it and deletes it', async () => {
    const { page, context, pageErrors } = await open();
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server().origin });
    await view(page, 'dashboard').waitFor();
    await page.getByTestId('notes-tab').click();
    const d = drawer(page);
    await d.getByText('No notes yet. Start one when you open a trade, and the market snapshot is saved with it.').waitFor();

    const { composer, save } = await writeNote(page, 'Reclaim of the range high');
    // The entry came from the snapshot's price; the snapshot shows its timeframes.
    expect(Number(await composer.getByPlaceholder('price').inputValue())).toBeGreaterThan(0);
    await composer.getByTestId('composer-snapshot').getByText(/^1h: /).waitFor();
    await save.click();
    await d.getByTestId('note').getByText('Reclaim of the range high').waitFor();
    await expect.poll(() => page.evaluate(() => localStorage.getItem('vorlan.tradeNotes.v1'))).toContain('Reclaim of the range high');

    await page.reload();
    const note = drawer(page).getByTestId('note');
    await note.getByText('Reclaim of the range high').waitFor();
    expect(await drawer(page).getByText('1 saved · Ctrl+Shift+N').count()).toBe(1);

    await note.locator('button.head').click();
    await note.getByText('Market when you wrote this').waitFor();
    expect(await note.getByTestId('note-snapshot').getByText('Markets open').count()).toBeLessThanOrEqual(1);
    await note.getByRole('button', { name: 'Close trade' }).click();
    await note.getByLabel('Exit price').fill('70000');
    await note.getByPlaceholder('What happened? What would you do differently?').fill('Sold into the first pullback');
    await note.getByRole('button', { name: 'Save outcome' }).click();
    await note.getByText('closed', { exact: true }).waitFor();
    await note.getByText('Outcome', { exact: true }).waitFor();
    expect(await note.getByRole('button', { name: 'Close trade' }).count()).toBe(0);

    await note.getByRole('button', { name: 'Copy' }).click();
    await note.getByRole('button', { name: 'Copied' }).waitFor();
    const md = await page.evaluate(() => navigator.clipboard.readText());
    expect(md).toMatch(/^## BTC LONG — /);
    expect(md).toContain('\n\nReclaim of the range high\n');
    expect(md).toMatch(/\nOutcome: exit 70000 Sold into the first pullback$/);

    const search = drawer(page).getByPlaceholder('Search notes…');
    await search.fill('FIRST PULLBACK');
    expect(await drawer(page).getByTestId('note').count()).toBe(1);
    await search.fill('no such words');
    await drawer(page).getByText('No notes match.').waitFor();
    await search.fill('');

    await note.getByRole('button', { name: 'Delete', exact: true }).click();
    await note.getByRole('button', { name: 'Delete for good' }).click();
    await drawer(page).getByText(/^No notes yet\./).waitFor();
    await expect.poll(() => page.evaluate(() => localStorage.getItem('vorlan.tradeNotes.v1'))).toBe('[]');

    // The shortcut toggles the drawer, the letter in either case.
    await page.keyboard.press('Control+Shift+N');
    await expect.poll(() => drawer(page).count()).toBe(0);
    await page.keyboard.press('Control+Shift+n');
    await drawer(page).waitFor();
    expect(pageErrors).toStrictEqual([]);
  });

  it('reads the stored text once in the shell, lists what it can and saves the whole array back', async () => {
    const stored = [
      null,
      { id: 'n1', createdAt: Date.parse('2026-12-01T10:00:00Z'), symbol: 'ETH', side: 'short', entry: 100, stop: null, target: null, leverage: null, text: 'Fading the pump', snapshot: null },
    ];
    const { page, pageErrors } = await open({ shell: { notes_load: JSON.stringify(stored), get_candle_history: [] } });
    await page.getByTestId('notes-tab').click();
    const note = drawer(page).getByTestId('note');
    await note.getByText('Fading the pump').waitFor();
    expect(await drawer(page).getByTestId('notes-error').count()).toBe(0);
    // The element it cannot show is kept, and not counted.
    expect(await drawer(page).getByText('1 saved · Ctrl+Shift+N').count()).toBe(1);
    await note.locator('button.head').click();
    await note.getByRole('button', { name: 'Close trade' }).click();
    await note.getByLabel('Exit price').fill('90');
    await note.getByRole('button', { name: 'Save outcome' }).click();
    // A short from 100 out at 90 made 10 %.
    await expect.poll(() => note.locator('.head .move').textContent()).toBe('+10.00%');
    await expect.poll(async () => (await invocations(page)).filter((c) => c.cmd === 'notes_save').length).toBe(1);
    const saved = JSON.parse(String((await invocations(page)).find((c) => c.cmd === 'notes_save')!.args.json));
    expect(saved[0]).toBeNull();
    expect(saved[1]).toMatchObject({ id: 'n1', outcome: { exit: 90, text: '', movePct: 10 } });
    expect(pageErrors).toStrictEqual([]);
  });

  it('sends no notes_save when the journal failed to load, and says so', async () => {
    const { page } = await open({ shell: { notes_load: shellError('Permission denied (os error 13)') } });
    await page.getByTestId('notes-tab').click();
    const d = drawer(page);
    await d.getByTestId('notes-error').getByText("Couldn't load notes: Permission denied (os error 13)").waitFor();
    const { composer, save } = await writeNote(page, 'Written while the journal is unreadable');
    await composer.getByTestId('notes-blocked').waitFor();
    await save.click();
    await d.getByTestId('note').getByText('Written while the journal is unreadable').waitFor();
    await d.getByTestId('note').locator('button.head').click();
    await d.getByRole('button', { name: 'Delete', exact: true }).click();
    await d.getByRole('button', { name: 'Delete for good' }).click();
    await page.waitForTimeout(800);
    const calls = (await invocations(page)).map((c) => c.cmd);
    expect(calls).toContain('notes_load');
    expect(calls).not.toContain('notes_save');
    expect(await d.getByTestId('notes-error').count()).toBe(1);
  });
});

describe('no note lost', () => {
  it('keeps a note saved just before a reload, inside the quiet time before saving', async () => {
    const { page, pageErrors } = await open();
    await page.getByTestId('notes-tab').click();
    await drawer(page).getByText(/^No notes yet\./).waitFor();
    const { composer, save } = await writeNote(page, 'Saved and reloaded at once');
    // With its snapshot in, the click adds the note at once; the save itself waits 300 ms.
    await composer.getByTestId('composer-snapshot').getByText(/^1h: /).waitFor();
    await save.click();
    await page.reload();
    await drawer(page).getByTestId('note').getByText('Saved and reloaded at once').waitFor();
    expect(pageErrors).toStrictEqual([]);
  });

  it('in a plain browser shows a save the browser refuses', async () => {
    const { page } = await open();
    await page.getByTestId('notes-tab').click();
    await drawer(page).getByText(/^No notes yet\./).waitFor();
    await page.evaluate(() => {
      const set = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key: string, value: string) {
        if (key === 'vorlan.tradeNotes.v1') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
        return set.call(this, key, value);
      };
    });
    const { save } = await writeNote(page, 'Too much for the storage');
    await save.click();
    await drawer(page).getByTestId('notes-error').getByText("Couldn't save notes: The quota has been exceeded.").waitFor();
  });

  it('saves again after the shell set an unreadable notes file aside, and says where it went', async () => {
    const moved = '/home/trader/.local/share/co.vorlan.terminal/trade-notes.refused-20261217-101500.json';
    const { page, pageErrors } = await open({
      shell: {
        notes_load: { setAside: moved, error: 'cannot read /home/trader/.local/share/co.vorlan.terminal/trade-notes.json: stream did not contain valid UTF-8' },
        get_candle_history: [],
      },
    });
    await page.getByTestId('notes-tab').click();
    const d = drawer(page);
    const banner = d.getByTestId('notes-error');
    await banner.getByText(`The file was moved to ${moved}; notes are saved in a new one from now on.`, { exact: false }).waitFor();
    const { composer, save } = await writeNote(page, 'The first note of a new journal');
    expect(await composer.getByTestId('notes-blocked').count()).toBe(0);
    await save.click();
    const saves = async () => (await invocations(page)).filter((c) => c.cmd === 'notes_save').map((c) => JSON.parse(String(c.args.json)));
    await expect.poll(async () => (await saves()).length).toBe(1);

    const note = d.getByTestId('note');
    await note.locator('button.head').click();
    await note.getByRole('button', { name: 'Close trade' }).click();
    await note.getByPlaceholder('What happened? What would you do differently?').fill('Stopped out');
    await note.getByRole('button', { name: 'Save outcome' }).click();
    await expect.poll(async () => (await saves()).at(-1)?.[0]?.outcome?.text).toBe('Stopped out');
    await note.getByRole('button', { name: 'Delete', exact: true }).click();
    await note.getByRole('button', { name: 'Delete for good' }).click();
    await expect.poll(async () => (await saves()).at(-1)).toStrictEqual([]);
    // Said once, and still there to be read after the saves.
    expect(await banner.textContent()).toContain(moved);
    expect(pageErrors).toStrictEqual([]);
  });
});

describe('the World Markets strip', () => {
  it('shows the seven exchanges with a state and a countdown each', async () => {
    const { page } = await open();
    const strip = page.getByTestId('market-hours');
    await strip.getByText('World Markets').waitFor();
    const cards = strip.locator('.card');
    expect(await cards.evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.market))).toStrictEqual([
      'nyse', 'lse', 'xetra', 'tse', 'hkex', 'sse', 'asx',
    ]);
    const texts = await strip.getByTestId('countdown').allTextContents();
    expect(texts.every((t) => /(closes|lunch|resumes|opens) in (now|\d+[dhms])/.test(t))).toBe(true);
  });
});
