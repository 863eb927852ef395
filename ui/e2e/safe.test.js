// The Safe tab against the real Safe commands and the reference server's demo Safe: unlock,
// upload and download through the picker, browse, a new folder, renaming, deletion, locking, and
// a download under way when the page loads again.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DEMO, commandReply, focusComesTo, framesDrawn, loginAndSetUp, openWorld } from './harness.js';

const PHRASE = 'тихий сейф демо';
let world;
let page;

before(async () => {
  world = await openWorld();
  page = world.page;
  await loginAndSetUp(world, join(world.home, 'Облако'));
  await page.getByRole('tab', { name: 'Сейф' }).click();
});
after(() => world?.close());

test('unlock: a wrong phrase, the recovery key mode and back, then the phrase', async () => {
  await page.getByText('«Сейф» закрыт').waitFor();
  await page.getByLabel('Фраза для «Сейфа»').fill('не та фраза');
  await page.getByRole('button', { name: 'Открыть', exact: true }).click();
  await page.locator('p.error').waitFor();
  await world.shoot('safe-unlock-error');
  await page.getByRole('button', { name: 'Забыли фразу? Ключ восстановления' }).click();
  assert.equal(await page.getByLabel('Ключ восстановления').inputValue(), '');
  assert.equal(await page.locator('p.error').count(), 0);
  await page.getByRole('button', { name: 'Открыть фразой' }).click();
  await page.getByLabel('Фраза для «Сейфа»').fill(PHRASE);
  await page.getByRole('button', { name: 'Открыть', exact: true }).click();
  await page.getByText('Пароль от Wi-Fi.txt').waitFor();
  await world.shoot('safe-open');
  // A file row reads the name, " · " and the size.
  const row = page.locator('.safe-row', { hasText: 'Пароль от Wi-Fi.txt' }).locator('.name');
  assert.match(await row.textContent(), /^Пароль от Wi-Fi\.txt · \d+ Б$/);
});

test('upload two files into a folder, browse back, download one', async () => {
  const outside = join(world.root, 'outside');
  mkdirSync(outside);
  writeFileSync(join(outside, 'скан паспорта.txt'), 'паспорт');
  writeFileSync(join(outside, 'снилс.txt'), 'снилс');
  await page.getByRole('button', { name: 'Документы' }).click();
  await page.getByText('Здесь пока пусто. Файлы зашифруются ещё на компьютере.').waitFor();
  await world.queuePick([join(outside, 'скан паспорта.txt'), join(outside, 'снилс.txt')]);
  await page.getByRole('button', { name: 'Загрузить файлы' }).click();
  await page.getByText('Зашифровано и загружено: 2').waitFor({ timeout: 30_000 });
  await page.locator('.safe-row', { hasText: 'снилс.txt' }).waitFor();
  await world.shoot('safe-uploaded');

  await page.locator('.safe-crumbs').getByRole('button', { name: 'Сейф' }).click();
  await page.getByText('Пароль от Wi-Fi.txt').waitFor();
  const target = join(world.root, 'downloads-here');
  mkdirSync(target);
  await world.queuePick(target);
  await page.locator('.safe-row', { hasText: 'Пароль от Wi-Fi.txt' }).getByRole('button', { name: 'Скачать на компьютер' }).click();
  await page.locator('.notice.ok-note, p.error').waitFor({ timeout: 30_000 });
  assert.equal(await page.locator('p.error').count(), 0, await page.locator('p.error').first().textContent().catch(() => ''));
  await page.getByText(`Сохранено: ${join(target, 'Пароль от Wi-Fi.txt')}`).waitFor();
  assert.equal(readFileSync(join(target, 'Пароль от Wi-Fi.txt'), 'utf8'), 'Сеть: Demo\nПароль: demo-demo\n');
});

test('the name forms by keyboard: the field has the focus, Escape is "Отмена"', async () => {
  const forms = [
    [page.getByRole('button', { name: 'Папка', exact: true }), 'Название папки'],
    [page.locator('.safe-row', { hasText: 'Документы' }).getByRole('button', { name: 'Переименовать' }), 'Новое имя'],
  ];
  for (const [opener, label] of forms) {
    await opener.click();
    await focusComesTo(page.getByLabel(label));
    await world.shoot(label === 'Новое имя' ? 'safe-rename' : 'safe-new-folder');
    await page.keyboard.press('Escape');
    await page.locator('.safe-name').waitFor({ state: 'detached' });
    await focusComesTo(opener);
  }
});

test('a new folder, a rename, and a deletion through the confirmation', async () => {
  await page.getByRole('button', { name: 'Папка', exact: true }).click();
  await page.getByLabel('Название папки').fill('Медицина');
  await page.getByRole('button', { name: 'Создать' }).click();
  await page.getByText('Папка «Медицина» создана').waitFor({ timeout: 30_000 });

  await page.locator('.safe-row', { hasText: 'Медицина' }).getByRole('button', { name: 'Переименовать' }).click();
  await page.getByLabel('Новое имя').fill('Здоровье');
  await page.getByRole('button', { name: 'Сохранить' }).click();
  await page.getByText('«Медицина» теперь «Здоровье»').waitFor({ timeout: 30_000 });

  await page.locator('.safe-row', { hasText: 'Здоровье' }).getByRole('button', { name: 'Удалить' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.locator('.summary strong', { hasText: 'Здоровье' }).waitFor();
  await dialog.getByLabel('Пароль').fill(DEMO.password);
  await dialog.getByRole('button', { name: 'Подтвердить' }).click();
  await dialog.getByLabel('Аутентификатор').fill(DEMO.code);
  await dialog.getByRole('button', { name: 'Подтвердить' }).click();
  await dialog.getByLabel('Почта').fill(DEMO.emailCode);
  await dialog.getByRole('button', { name: 'Подтвердить' }).click();
  // The last step's "Готово" has the focus: Enter closes the dialog.
  await focusComesTo(dialog.getByRole('button', { name: 'Готово' }));
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  await page.locator('.safe-row', { hasText: 'Здоровье' }).waitFor({ state: 'detached', timeout: 30_000 });
  // The note of the rename before it is gone with the deletion.
  assert.equal(await page.locator('.notice.ok-note').count(), 0);
});

test('locking brings back the unlock form', async () => {
  await page.getByRole('button', { name: 'Закрыть' }).click();
  await page.getByText('«Сейф» закрыт').waitFor();
  assert.deepEqual(world.problems, []);
});

test('unlocked with Enter, the Safe has the focus on its first action', async () => {
  await page.getByLabel('Фраза для «Сейфа»').fill(PHRASE);
  await page.keyboard.press('Enter');
  await page.getByText('Пароль от Wi-Fi.txt').waitFor();
  await focusComesTo(page.getByRole('button', { name: 'Загрузить файлы' }));
});

// The window loads the page again when its web process ends; the download it had started goes
// on in the core, which the page loaded again shows as the first did, and then its outcome.
test('a page loaded again during a download shows it under way, then its outcome', async () => {
  const name = 'Пароль от Wi-Fi.txt';
  const listing = await world.call('POST', '/invoke', { cmd: 'safe_list', args: { folderId: null } });
  const file = listing.value.items.find((item) => item.name === name);
  const download = `/nodes/${file.id}/download`;
  await world.holdNext('GET', download);
  const target = join(world.root, 'loaded-again');
  mkdirSync(target);
  await world.queuePick(target);
  const row = page.locator('.safe-row', { hasText: name });
  const downloadButton = row.getByRole('button', { name: 'Скачать на компьютер' });
  await downloadButton.click();
  await world.held('GET', download);

  await world.reopen();
  const busy = page.locator('.notice', { hasText: `Скачиваем и расшифровываем «${name}»…` });
  await busy.waitFor();
  await row.waitFor();
  assert.equal(await downloadButton.isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Загрузить файлы' }).isDisabled(), true);
  await world.shoot('safe-download-loaded-again');

  await world.release();
  const saved = join(target, name);
  await page.getByText(`Сохранено: ${saved}`).waitFor({ timeout: 30_000 });
  await busy.waitFor({ state: 'detached' });
  assert.equal(await downloadButton.isDisabled(), false);
  assert.deepEqual(readdirSync(target), [name]);
  assert.equal(readFileSync(saved, 'utf8'), 'Сеть: Demo\nПароль: demo-demo\n');

  // The outcome has been shown: a page loaded after that starts without it.
  const transfers = commandReply(page, 'safe_transfers');
  await world.reopen();
  await transfers;
  await row.waitFor();
  await framesDrawn(page);
  assert.equal(await page.locator('.notice').count(), 0);
  assert.deepEqual(world.problems, []);
});
