// Screenshots of the backup and Safe screens and of the update bar, for looking at them in both
// schemes and sizes. The records of the backup and Safe commands are given here, on the way to
// the bridge, until the core answers them; the update record, because a real update installs
// itself as soon as nothing is being synchronised.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { loginAndSetUp, openWorld } from './harness.js';

let world;
let page;
const answers = {};

const source = (fields) => ({ id: 1, path: '/home/demo/Документы', name: 'Документы', kind: 'folder', every_hours: 24,
  remote_id: 7, last_ok: 'сегодня в 09:05', files: 1284, bytes: 3_812_004_352, gone: 0, state: 'ok', message: '', ...fields });

before(async () => {
  world = await openWorld();
  page = world.page;
  await page.route('**/invoke', (route) => {
    const { cmd } = route.request().postDataJSON();
    if (!(cmd in answers)) return route.continue();
    return route.fulfill({ json: { ok: true, value: answers[cmd] } });
  });
  await loginAndSetUp(world, join(world.home, 'Облако'));
});
after(() => world?.close());

test('the update bar and the backup tab', async () => {
  answers.update_state = { current: '0.4.1', available: '0.4.2', ready: true, installing: false, error: '', manual: false };
  answers.backup_state = { device: 'demo-pc', sources: [], detail: '' };
  answers.backup_suggestions = {
    folders: [{ title: 'Документы', path: '/home/demo/Документы' }, { title: 'Рабочий стол', path: '/home/demo/Рабочий стол' }],
    bases: [{ name: 'Бухгалтерия предприятия, редакция 3.0', path: '/home/demo/1C/Бухгалтерия', size: 734_003_200 },
      { name: 'Зарплата', path: '/home/demo/1C/ЗУП', size: null }],
  };
  await world.reopen();
  await page.getByRole('tab', { name: 'Резервная копия' }).click();
  await page.getByText('Резервная копия компьютера').waitFor();
  await world.shoot('backup-intro');
  await page.getByRole('button', { name: 'Выбрать, что копировать' }).click();
  await page.getByText('Базы 1С на этом компьютере').waitFor();
  await world.shoot('backup-add');

  answers.backup_state = { device: 'demo-pc', detail: 'Копируем: 214 из 1284 · отчёт за квартал.xlsx', sources: [
    source({ state: 'running' }),
    source({ id: 2, kind: '1c', name: 'Бухгалтерия', path: '/home/demo/1C/Бухгалтерия', state: 'busy', files: 1, bytes: 734_003_200 }),
    source({ id: 3, name: 'Рабочий стол', path: '/home/demo/Рабочий стол', state: 'warning', every_hours: 4, gone: 3,
      message: 'Изменено 61 файлов из 120. Если это не вы, отключите компьютер от сети.' }),
    source({ id: 4, name: 'Фото', path: '/home/demo/Изображения', state: 'error', last_ok: null, files: 0, bytes: 0,
      message: 'Не удалось прочитать 2 файла' }),
  ] };
  await world.reopen();
  await page.getByText('Копируем: 214 из 1284', { exact: false }).waitFor();
  await world.shoot('backup-sources');
  await page.getByRole('button', { name: 'Убрать из копии' }).first().click();
  await page.getByText('Больше не копировать «Документы»?').waitFor();
  await world.shoot('backup-remove');
});

test('the Safe: introduction, unlock form, browser', async () => {
  answers.safe_state = { enabled: false, open: false };
  await world.reopen();
  await page.getByRole('tab', { name: 'Сейф' }).click();
  await page.getByText('«Сейф» с шифрованием').waitFor();
  await world.shoot('safe-intro');

  answers.safe_state = { enabled: true, open: false };
  await world.reopen();
  await page.getByText('«Сейф» закрыт').waitFor();
  await world.shoot('safe-unlock');

  answers.safe_state = { enabled: true, open: true };
  answers.safe_list = { folder_id: 11, root_id: 10, path: [{ id: 11, name: 'Документы семьи' }], items: [
    { id: 12, kind: 'folder', name: 'Паспорта', size: 0, stored_size: 0, updated_at: '' },
    { id: 13, kind: 'file', name: 'Договор аренды квартиры на Ленинском проспекте.pdf', size: 2_411_724, stored_size: 2_412_000, updated_at: '' },
    { id: 14, kind: 'file', name: 'СНИЛС.jpg', size: 181_403, stored_size: 181_500, updated_at: '' },
  ] };
  await world.reopen();
  await page.getByText('СНИЛС.jpg').waitFor();
  await world.shoot('safe-browser');
  await page.getByRole('button', { name: 'Папка', exact: true }).click();
  await world.shoot('safe-new-folder');
  assert.deepEqual(world.problems, []);
});
