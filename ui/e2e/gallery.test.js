// Screenshots of the backup tab, the Safe's introduction and the update bar, for looking at them
// in both schemes and sizes, and the layer under a dialog in both schemes. Their records are given here, on the way to the bridge: the backup
// record to show every state of a source at once, the Safe's because the demo account's Safe is
// enabled, the update's because a real update installs itself as soon as nothing is being
// synchronised.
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

test('the Safe introduction', async () => {
  answers.safe_state = { enabled: false, open: false };
  await world.reopen();
  await page.getByRole('tab', { name: 'Сейф' }).click();
  await page.getByText('«Сейф» с шифрованием').waitFor();
  await world.shoot('safe-intro');
  assert.deepEqual(world.problems, []);
});

// How bright the page's background stays under the dimmed layer, as a share of its brightness.
function dimmedShare() {
  return page.evaluate(() => {
    const layer = document.querySelector('.overlay');
    if (!layer.contains(document.elementFromPoint(2, 2))) return 1;
    const channels = (element) => getComputedStyle(element).backgroundColor.match(/[\d.]+/g).map(Number);
    const [r, g, b, alpha = 1] = channels(layer);
    const under = channels(document.body);
    const brightness = ([red, green, blue]) => 0.2126 * red + 0.7152 * green + 0.0722 * blue;
    return brightness([r, g, b].map((value, i) => value * alpha + under[i] * (1 - alpha))) / brightness(under);
  });
}

test('the layer under a dialog dims the page clearly in both schemes', async () => {
  await world.reopen();
  await page.getByRole('tab', { name: 'Резервная копия' }).click();
  await page.getByRole('button', { name: 'Убрать из копии' }).first().click();
  await page.getByText('Больше не копировать «Документы»?').waitFor();
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    const share = await dimmedShare();
    assert.ok(share <= 2 / 3, `${scheme}: the page keeps ${share.toFixed(2)} of its brightness under the layer`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
});
