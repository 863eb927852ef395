// The deletion dialog while the item it deletes changes before the last code: put back on the
// computer while sync is paused, or deleted or moved on the disk by another computer. Chromium
// against the real bridge and reference server; the other computer talks to the server as this
// program does.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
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

test('a file put back while sync is paused: the last code is refused and the file kept', async () => {
  await deletedAndAsked('отчёт.txt');
  await world.call('POST', '/invoke', { cmd: 'pause', args: { paused: true } });
  await page.locator('.card.status', { hasText: 'Синхронизация на паузе' }).waitFor();
  renameSync(join(away, 'отчёт.txt'), join(folder, 'отчёт.txt'));
  await page.keyboard.type(DEMO.emailCode);
  await page.keyboard.press('Enter');
  await withdrawnSaying('«отчёт.txt» снова есть на компьютере. Удаление отменено, на диске ничего не удалено.');
  await world.shoot('delete-put-back');
  await page.keyboard.press('Enter');
  await dialog().waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Продолжить' }).click();
  await page.locator('.pending').waitFor({ state: 'detached', timeout: 60_000 });
  assert.notEqual(await other.node('отчёт.txt'), null);
  assert.equal(readFileSync(join(folder, 'отчёт.txt'), 'utf8'), 'отчёт.txt\n');
  assert.deepEqual(readdirSync(folder).filter((name) => name.startsWith('отчёт')), ['отчёт.txt']);
});

for (const [change, name] of [['moved', 'план.txt'], ['deleted', 'смета.txt']]) {
  test(`a file ${change} on the disk by another computer: the dialog says nothing is left to delete`, async () => {
    await deletedAndAsked(name);
    await (change === 'moved' ? other.move(name, 'Архив') : other.remove(name));
    await world.call('POST', '/invoke', { cmd: 'sync_now' });
    await withdrawnSaying(`«${name}» уже удалили или переместили на диске. Удалять больше нечего.`);
    await world.shoot(`delete-gone-${change}`);
    await page.keyboard.press('Enter');
    await dialog().waitFor({ state: 'detached' });
    await page.locator('.pending').waitFor({ state: 'detached', timeout: 60_000 });
    if (change === 'moved') assert.equal(readFileSync(join(folder, 'Архив', name), 'utf8'), `${name}\n`);
  });
}
