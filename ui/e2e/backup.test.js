// The backup tab against the real backup commands and worker: a folder added through the
// picker, a run, the hold after a burst of changes and its release, the schedule, the removal,
// and a run under way when the page loads again.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { focusComesTo, focusRing, focusedName, loginAndSetUp, openWorld, tabAround } from './harness.js';

let world;
let page;
let source;

before(async () => {
  world = await openWorld();
  page = world.page;
  await loginAndSetUp(world, join(world.home, 'Облако'));
  source = join(world.home, 'Бухгалтерия 2026');
  mkdirSync(source);
  // The Desktop, which the add dialog suggests.
  mkdirSync(join(world.home, 'Desktop'));
  for (let i = 0; i < 60; i += 1) writeFileSync(join(source, `счёт ${i}.txt`), `счёт ${i}`);
  await page.getByRole('tab', { name: 'Резервная копия' }).click();
});
after(() => world?.close());

const card = () => page.locator('.card.source', { hasText: 'Бухгалтерия 2026' });

test('no sources: the introduction; a folder from the picker is added and copied', async () => {
  await page.getByText('Резервная копия компьютера').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Копировать всё' }).count(), 0);
  await world.shoot('backup-empty');
  // By keyboard: the focus starts in the dialog, on the first suggestion once the suggestions
  // are drawn, and stays there; Escape is "Закрыть".
  await page.getByRole('button', { name: 'Выбрать, что копировать' }).click();
  await page.getByRole('heading', { name: 'Что копировать' }).waitFor();
  await focusComesTo(page.getByRole('dialog').getByRole('button', { name: 'Рабочий стол' }));
  await page.getByRole('dialog').getByRole('button', { name: 'Закрыть' }).focus();
  const around = await tabAround(page, 5);
  assert.equal(around.includes(null), false, around.join(', '));
  assert.ok(around.includes('Закрыть') && around.includes('Другая папка…'), around.join(', '));
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await focusComesTo(page.getByRole('button', { name: 'Выбрать, что копировать' }));

  await page.getByRole('button', { name: 'Выбрать, что копировать' }).click();
  await page.getByRole('heading', { name: 'Что копировать' }).waitFor();
  await world.shoot('backup-add-real');
  await world.queuePick(source);
  await page.getByRole('button', { name: 'Другая папка…' }).click();
  await card().waitFor({ timeout: 30_000 });
  // The introduction and its button went with the first source: "Добавить папку", which takes
  // its place, has the focus.
  await focusComesTo(page.getByRole('button', { name: 'Добавить папку' }));
  await card().getByText('В копии 60 файлов', { exact: false }).waitFor({ timeout: 60_000 });
  await card().getByText('Копия сделана').waitFor({ timeout: 60_000 });
  await world.shoot('backup-done');
});

test('a burst of changes holds the source until the user releases it', async () => {
  for (let i = 0; i < 60; i += 1) writeFileSync(join(source, `счёт ${i}.txt`), `исправленный счёт ${i}`);
  await card().getByRole('button', { name: /Сейчас/ }).click();
  await card().getByText('Копия приостановлена').waitFor({ timeout: 60_000 });
  await world.shoot('backup-held');
  await card().getByRole('button', { name: 'Это мои изменения, продолжить' }).click();
  await card().getByText('Копия сделана').waitFor({ timeout: 60_000 });
});

test('the schedule, the opener and the removal', async () => {
  await card().getByLabel('Как часто копировать').selectOption('4');
  await page.waitForFunction(() => document.querySelector('.source-actions select').value === '4');
  const before = (await world.opened(0)).length;
  await card().getByRole('button', { name: 'Папка на компьютере' }).click();
  const opened = await world.opened(before + 1);
  assert.deepEqual(opened.at(-1), { kind: 'path', target: source });
  // The removal question by keyboard: "Отмена" has the focus, Tab stays, Escape keeps the source.
  // Opened with the mouse, the dialog still shows where its focus is; the mouse pressed on it
  // (and let go elsewhere, so that it does not act) hides the ring until a key is pressed.
  await card().getByRole('button', { name: 'Убрать из копии' }).click();
  await focusComesTo(page.getByRole('dialog').getByRole('button', { name: 'Отмена' }));
  assert.equal(await focusRing(page), 'solid');
  const cancel = await page.getByRole('dialog').getByRole('button', { name: 'Отмена' }).boundingBox();
  await page.mouse.move(cancel.x + 5, cancel.y + 5);
  await page.mouse.down();
  assert.equal(await focusRing(page), 'none');
  await page.mouse.move(1, 1);
  await page.mouse.up();
  assert.equal(await focusedName(page), 'Отмена');
  await page.keyboard.press('Shift');
  assert.equal(await focusRing(page), 'solid');
  assert.deepEqual(await tabAround(page, 2), ['Не копировать', 'Отмена', 'Не копировать', 'Отмена']);
  // A click on the dimmed layer around the box leaves the focus on "Отмена", where Escape
  // still reaches the dialog.
  await page.mouse.click(4, 4);
  assert.equal(await focusedName(page), 'Отмена');
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await focusComesTo(card().getByRole('button', { name: 'Убрать из копии' }));
  assert.equal(await card().count(), 1);
  await card().getByRole('button', { name: 'Убрать из копии' }).click();
  await page.getByRole('button', { name: 'Не копировать' }).click();
  await page.getByText('Резервная копия компьютера').waitFor({ timeout: 30_000 });
  // The focus went with the source's card; the introduction's button has it now.
  await focusComesTo(page.getByRole('button', { name: 'Выбрать, что копировать' }));
  assert.deepEqual(world.problems, []);
});

// The window loads the page again when its web process ends: a run under way shows with its
// progress line, and then its outcome.
test('a page loaded again during a run shows it running, then its outcome', async () => {
  const folder = join(world.home, 'Договоры');
  mkdirSync(folder);
  for (let i = 1; i <= 3; i += 1) writeFileSync(join(folder, `договор ${i}.txt`), `договор ${i}`);
  // The first file's upload is held before it completes: its part is sent and reported.
  await world.holdNext('POST', '/uploads/');
  await world.call('POST', '/invoke', { cmd: 'backup_add', args: { path: folder, kind: 'folder', name: null } });
  await world.held('POST', '/uploads/');

  await world.reopen();
  const running = page.locator('.card.source', { hasText: 'Договоры' });
  await running.locator('.source-state', { hasText: /\(1 из 3\), 100%$/ }).waitFor();
  await world.release();
  await running.getByText('Копия сделана').waitFor({ timeout: 60_000 });
  await running.getByText('В копии 3 файла', { exact: false }).waitFor();
  assert.deepEqual(world.problems, []);
});
