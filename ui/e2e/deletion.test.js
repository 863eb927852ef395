// The deletion dialog while the item it deletes changes before the last code: put back on the
// computer while sync is paused, moved or given a new version on the disk by another computer
// before this one has heard of it, or deleted there and seen by a pass. Chromium against the real
// bridge and reference server; the other computer talks to the server as this program does.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DEMO, anotherDevice, focusComesTo, loginAndSetUp, openWorld } from './harness.js';

let world;
let page;
let folder;
let away;
let other;

before(async () => {
  world = await openWorld();
  page = world.page;
  folder = join(world.home, 'Облако');
  away = join(world.home, 'Корзина');
  mkdirSync(away);
  await loginAndSetUp(world, folder);
  other = await anotherComputer();
});
after(() => world?.close());

const dialog = () => page.getByRole('dialog');
const steps = () => dialog().locator('.steps li').evaluateAll((items) => items.map((li) => li.className));

// Polls `check` until it gives a true value, for at most `limit` ms.
async function until(check, limit = 60_000) {
  for (const start = Date.now(); ; ) {
    if (await check()) return;
    assert.ok(Date.now() - start < limit, `still not so after ${limit} ms: ${check}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// The same account on another computer, changing the disk.
async function anotherComputer() {
  const as = await anotherDevice(world);
  const computer = {
    // The id of the file at `name` at the top of the disk; null while there is none.
    async node(name) {
      const items = [];
      for (let since = 0, more = true; more; ) {
        const changes = await as('GET', `/sync/changes?since=${since}`);
        items.push(...changes.items);
        ({ cursor: since, more } = changes);
      }
      return items.find((item) => item.parent_id === null && item.name === name && !item.deleted)?.id ?? null;
    },
    // Saves `text` as a new version of the file at `name` at the top of the disk.
    async save(name, text) {
      const bytes = Buffer.from(text);
      const { id } = await as('POST', '/uploads', { name, parent_id: null, size: bytes.length });
      const part = await fetch(`${world.serverAddress}/api/v1/uploads/${id}/parts/0`,
        { method: 'PUT', headers: { Authorization: `Bearer ${as.token}` }, body: bytes });
      assert.ok(part.ok, `part: ${part.status}`);
      await as('POST', `/uploads/${id}/complete`, {});
    },
    async move(name, into) {
      const id = await computer.node(name);
      const { id: parent } = await as('POST', '/folders', { exist_ok: true, name: into, parent_id: null });
      await as('PATCH', `/nodes/${id}`, { move: true, name, parent_id: parent });
    },
    async remove(name) {
      const { id } = await as('POST', '/confirmations', { kind: 'delete', node_ids: [await computer.node(name)] });
      for (const [factor, code] of [['password', DEMO.password], ['totp', DEMO.code], ['email', DEMO.emailCode]]) {
        await as('POST', `/confirmations/${id}/factors`, { factor, code });
      }
    },
  };
  return computer;
}

// A file sent up, then deleted on the computer (moved out of the folder, as into the Trash): its
// deletion dialog is opened from the pending list and its password and authenticator code
// given, so that the e-mail code is left.
async function deletedAndAsked(name) {
  writeFileSync(join(folder, name), `${name}\n`);
  await world.call('POST', '/invoke', { cmd: 'sync_now' });
  await until(async () => (await other.node(name)) !== null);
  renameSync(join(folder, name), join(away, name));
  const row = page.locator('.pending li', { hasText: name });
  await row.waitFor({ timeout: 60_000 });
  await row.getByRole('button', { name: 'Удалить на диске' }).click();
  await dialog().getByLabel('Пароль').fill(DEMO.password);
  await page.keyboard.press('Enter');
  await dialog().getByLabel('Аутентификатор').fill(DEMO.code);
  await page.keyboard.press('Enter');
  await dialog().getByLabel('Почта').waitFor();
}

// The dialog has ended, with no step shown as the one asked, and shows `text` with only
// "Закрыть", which has the focus.
async function withdrawnSaying(text) {
  await dialog().locator('.outcome').waitFor({ timeout: 60_000 });
  assert.deepEqual(await steps(), ['done', 'done', '']);
  await dialog().getByText(text, { exact: true }).waitFor({ timeout: 10_000 });
  assert.equal(await dialog().locator('input').count(), 0);
  assert.deepEqual(await dialog().getByRole('button').allTextContents(), ['Закрыть']);
  await focusComesTo(dialog().getByRole('button', { name: 'Закрыть' }));
}

// Sync paused, so that no pass here hears of what happens meanwhile.
async function paused() {
  await world.call('POST', '/invoke', { cmd: 'pause', args: { paused: true } });
  await page.locator('.card.status', { hasText: 'Синхронизация на паузе' }).waitFor();
}

async function resumed() {
  await page.getByRole('button', { name: 'Продолжить' }).click();
}

test('a file put back while sync is paused: the last code is refused and the file kept', async () => {
  await deletedAndAsked('отчёт.txt');
  await paused();
  renameSync(join(away, 'отчёт.txt'), join(folder, 'отчёт.txt'));
  await page.keyboard.type(DEMO.emailCode);
  await page.keyboard.press('Enter');
  await withdrawnSaying('«отчёт.txt» снова есть на компьютере. Удаление отменено, на диске ничего не удалено.');
  await world.shoot('delete-put-back');
  await page.keyboard.press('Enter');
  await dialog().waitFor({ state: 'detached' });

  await resumed();
  await page.locator('.pending').waitFor({ state: 'detached', timeout: 60_000 });
  assert.notEqual(await other.node('отчёт.txt'), null);
  assert.equal(readFileSync(join(folder, 'отчёт.txt'), 'utf8'), 'отчёт.txt\n');
  assert.deepEqual(readdirSync(folder).filter((name) => name.startsWith('отчёт')), ['отчёт.txt']);
});

// The core asks the disk before it sends the last code: what another computer did there a moment
// ago withdraws the deletion, with the reason, before any pass here has pulled it in.
test('a file moved on the disk by another computer: the last code is refused, the file is kept where it went', async () => {
  await deletedAndAsked('план.txt');
  await paused();
  await other.move('план.txt', 'Архив');
  await page.keyboard.type(DEMO.emailCode);
  await page.keyboard.press('Enter');
  await withdrawnSaying('«план.txt» уже удалили или переместили на диске. Удалять больше нечего.');
  await world.shoot('delete-gone-moved');
  await page.keyboard.press('Enter');
  await dialog().waitFor({ state: 'detached' });

  await resumed();
  await page.locator('.pending').waitFor({ state: 'detached', timeout: 60_000 });
  await until(async () => existsSync(join(folder, 'Архив', 'план.txt')));
  assert.equal(readFileSync(join(folder, 'Архив', 'план.txt'), 'utf8'), 'план.txt\n');
});

test('a file saved anew on the disk by another computer: the last code is refused, the new version kept', async () => {
  await deletedAndAsked('счёт.txt');
  await paused();
  await other.save('счёт.txt', 'счёт, вторая версия\n');
  await page.keyboard.type(DEMO.emailCode);
  await page.keyboard.press('Enter');
  await withdrawnSaying(
    '«счёт.txt» изменили на диске после того, как вы начали удаление. Удаление отменено, на диске ничего не удалено.');
  await world.shoot('delete-changed');
  await page.keyboard.press('Enter');
  await dialog().waitFor({ state: 'detached' });

  // Still deleted here and kept on the disk: listed as before, to restore or to delete again.
  await resumed();
  await page.locator('.card.status', { hasText: 'Синхронизация на паузе' }).waitFor({ state: 'detached' });
  await page.locator('.pending li', { hasText: 'счёт.txt' }).waitFor();
  assert.notEqual(await other.node('счёт.txt'), null);
});

// Once a pass has seen the file go, the list loses it and the dialog withdraws at once, saying
// only that, whatever the withdrawal answers.
test('a file deleted on the disk by another computer: the dialog says it left the list', async () => {
  await deletedAndAsked('смета.txt');
  await other.remove('смета.txt');
  await world.call('POST', '/invoke', { cmd: 'sync_now' });
  await withdrawnSaying(
    '«смета.txt» больше нет среди удалённых на компьютере: его вернули на компьютер или изменили на диске. Удаление отменено.');
  await world.shoot('delete-left-list');
  await page.keyboard.press('Enter');
  await dialog().waitFor({ state: 'detached' });
});
