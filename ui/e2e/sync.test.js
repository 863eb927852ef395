// The screens before the main one and the sync tab, in Chromium against the real bridge.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DEMO, anotherDevice, commandReply, focusComesTo, focusedName, framesDrawn, openWorld, tabAround, watchFor } from './harness.js';

let world;
let page;
let folder;

before(async () => {
  world = await openWorld();
  page = world.page;
  folder = join(world.home, 'Облако');
});
after(() => world?.close());

const statusCard = () => page.locator('.card.status');
const SPINNER = '.card.status.busy svg.spin';
const SKIP_LINK = 'путь идёт через ссылку';

// At the window's size and at its minimum the tab strip is one line with room inside each tab,
// and nothing goes wrong with the pending card wherever the tab is scrolled.
async function fitsTheWindow() {
  for (const [width, height] of [[380, 560], [440, 680]]) {
    await page.setViewportSize({ width, height });
    const tabs = await page.locator('.tabs button').evaluateAll((buttons) =>
      buttons.map((button) => {
        const text = document.createRange();
        text.selectNodeContents(button);
        const words = text.getBoundingClientRect();
        const box = button.getBoundingClientRect();
        return { name: button.textContent, lines: text.getClientRects().length,
          room: Math.min(words.left - box.left, box.right - words.right) };
      }),
    );
    for (const tab of tabs) {
      assert.equal(tab.lines, 1, `${tab.name} at ${width}: ${tab.lines} lines`);
      assert.ok(tab.room >= 8, `${tab.name} at ${width}: ${tab.room} px beside the text`);
    }
    assert.deepEqual(await pendingCardFaults(), [], `at ${width} x ${height}`);
  }
}

// Scrolls the tab from its top to its end, 3 px at a time, and gives what goes wrong with the
// pending card on the way, each fault with the first place it shows at; then scrolls it back.
// The card's heading never runs under the tab strip. The buttons for all items come after the
// list; with their fade they never cover the heading or the text, show only below a whole row of
// the list, cover rows only while at the bottom edge of the tab (the rows under them run on out
// of view), and, once two rows are in view, are in view themselves with their icons, on one
// line, nothing drawn over them.
function pendingCardFaults() {
  return page.locator('.tab-body').evaluate((body) => {
    const list = body.querySelector('.pending');
    const card = list.closest('.card');
    const [heading, text] = card.children;
    const bar = card.querySelector('.pending-actions');
    const buttons = [...bar.querySelectorAll('button')];
    const shows = (element, box) => element.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
    const faults = new Map();
    const fault = (what) => faults.has(what) || faults.set(what, body.scrollTop);
    if (!(list.compareDocumentPosition(bar) & Node.DOCUMENT_POSITION_FOLLOWING)) fault('the buttons come before the list');
    const start = body.scrollTop;
    for (let at = 0; ; at += 3) {
      body.scrollTop = at;
      const view = body.getBoundingClientRect();
      const barBox = bar.getBoundingClientRect();
      // What the buttons draw over: their box, the fade in its top padding included.
      const covered = (box) => box.top < barBox.bottom && barBox.top < box.bottom;
      if (heading.getBoundingClientRect().top < view.top) fault('the heading runs under the tab strip');
      for (const part of [heading, text]) {
        if (covered(part.getBoundingClientRect())) fault(`the buttons cover "${part.textContent.slice(0, 24)}"`);
      }
      // Each row with the part of it shown: inside the list's box and the tab's visible part.
      const listBox = list.getBoundingClientRect();
      const rows = [...list.children].map((row) => {
        const box = row.getBoundingClientRect();
        return { row, box, top: Math.max(box.top, listBox.top, view.top), bottom: Math.min(box.bottom, listBox.bottom, view.bottom) };
      }).filter((shown) => shown.top < shown.bottom);
      const whole = rows.filter(({ row, box, top, bottom }) => top === box.top && bottom === box.bottom && !covered(box)
        && shows(row, box)).length;
      if (barBox.top < view.bottom && barBox.bottom > view.top && whole === 0) fault('the buttons show with no row of the list');
      if (rows.some(covered) && barBox.bottom < view.bottom - 0.5) fault('the buttons cover rows above the bottom of the tab');
      if (whole >= 2) {
        if (barBox.top < view.top || barBox.bottom > view.bottom + 0.5) fault('rows are in view, the buttons not');
        for (const button of buttons) {
          const name = button.textContent.trim();
          const box = button.getBoundingClientRect();
          const icon = button.querySelector('svg')?.getBoundingClientRect();
          if (!shows(button, box)) fault(`${name} is covered`);
          if (!icon?.width || !shows(button, icon)) fault(`${name} shows no icon`);
          if (Math.round(box.top) !== Math.round(buttons[0].getBoundingClientRect().top)) fault(`${name} is not on the line of the other`);
        }
      }
      if (body.scrollTop >= body.scrollHeight - body.clientHeight) break;
    }
    body.scrollTop = start;
    return [...faults].map(([what, at]) => `scrolled by ${at}: ${what}`);
  });
}

test('the page is served under a policy that stops an injected inline script', async () => {
  const response = await page.request.get(world.pageAddress);
  const policy = response.headers()['content-security-policy'];
  assert.match(policy, /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/);
  assert.match(policy, new RegExp(`connect-src ipc: ${world.origin};`));
  // The token left the address; the page still talks to the bridge.
  assert.equal(new URL(page.url()).hash, '');
  await page.getByRole('heading', { name: 'Вход' }).waitFor();

  // An inline script that runs does so as it is added; a blocked one is reported a moment later.
  await page.evaluate(() => {
    document.addEventListener('securitypolicyviolation', (e) => { window.blocked = e.violatedDirective; }, { once: true });
    const script = document.createElement('script');
    script.textContent = 'window.injected = true;';
    document.body.append(script);
  });
  const outcome = await page.waitForFunction(() => (window.injected ? { ran: true } : window.blocked && { blocked: window.blocked }),
    null, { timeout: 30_000 });
  assert.deepEqual(await outcome.jsonValue(), { blocked: 'script-src-elem' });
  assert.equal(await page.evaluate(() => window.injected), undefined);
  // Files are served without the token, as Brotli bytes when the client takes them; calls are not.
  const script = await page.evaluate(() => document.querySelector('script[src]').getAttribute('src'));
  const compressed = await fetch(world.origin + script, { headers: { 'Accept-Encoding': 'br' } });
  const plain = await fetch(world.origin + script, { headers: { 'Accept-Encoding': 'identity' } });
  assert.equal(compressed.headers.get('content-encoding'), 'br');
  assert.equal(plain.headers.get('content-encoding'), null);
  assert.equal(await compressed.text(), await plain.text());
  assert.equal((await fetch(world.origin + '/assets/none.js')).status, 401);
  assert.equal((await fetch(world.origin + '/invoke', { method: 'POST', body: '{}' })).status, 401);
  assert.equal((await fetch(`${world.origin}/events?token=wrong`)).status, 401);
  const refused = await fetch(world.origin + '/picker', { method: 'POST', body: JSON.stringify({ result: 5 }),
    headers: { Authorization: `Bearer ${world.token}` } });
  assert.equal(refused.status, 400);
});

test('login: a wrong password, then the code step with a wrong code, then the right one', async () => {
  await world.shoot('login');
  // By keyboard from the start: typing goes into "Почта", and "Другой адрес диска" hands the
  // focus on to the address field that takes its place.
  await focusComesTo(page.getByLabel('Почта'));
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await focusedName(page), 'Другой адрес диска');
  await page.keyboard.press('Enter');
  await focusComesTo(page.getByLabel('Адрес диска'));
  await page.keyboard.press('Control+A');
  await page.keyboard.type(world.serverAddress);
  assert.equal(await page.getByLabel('Адрес диска').inputValue(), world.serverAddress);
  await page.getByLabel('Почта').fill(DEMO.email);
  await page.getByLabel('Пароль').fill('wrong-password');
  await page.getByRole('button', { name: 'Войти' }).click();
  const error = page.locator('p.error');
  await error.waitFor();
  assert.notEqual(await error.textContent(), '');
  await world.shoot('login-error');

  await page.getByLabel('Пароль').fill(DEMO.password);
  await page.getByRole('button', { name: 'Войти' }).click();
  const code = page.getByLabel('Код из приложения');
  await focusComesTo(code);
  assert.equal(await page.locator('h1').textContent(), 'Код из приложения');
  await page.keyboard.type('65 43-2');
  assert.equal(await code.inputValue(), '6543-2');
  assert.equal(await page.getByRole('button', { name: 'Войти' }).isEnabled(), true);
  await page.getByRole('button', { name: 'Войти' }).click();
  await error.waitFor();
  assert.equal(await code.inputValue(), '');
  await world.shoot('login-code-error');

  await code.fill(DEMO.code);
  await page.getByRole('button', { name: 'Войти' }).click();
  await page.getByRole('heading', { name: 'Папка на компьютере' }).waitFor();
});

test('folder set-up: the suggestion, a cancelled picker, a chosen folder', async () => {
  const box = page.locator('.folder-pick');
  await box.getByText('Orvella').waitFor();
  await world.shoot('setup');
  await world.queuePick(null);
  const cancelled = commandReply(page, 'shell_pick');
  await page.getByRole('button', { name: 'Выбрать другую папку' }).click();
  await (await cancelled).finished();
  await framesDrawn(page);
  assert.match(await box.getAttribute('title'), /Orvella$/);
  const deep = join(folder, 'очень длинный путь к папке синхронизации на этом компьютере');
  await world.queuePick(deep);
  await page.getByRole('button', { name: 'Выбрать другую папку' }).click();
  await page.locator(`.folder-pick[title="${deep}"]`).waitFor();
  await world.shoot('setup-long-path');
  // The home folder holds the program's own data: refused, and the screen stays for another try.
  await world.queuePick(world.home);
  await page.getByRole('button', { name: 'Выбрать другую папку' }).click();
  await page.locator(`.folder-pick[title="${world.home}"]`).waitFor();
  await page.getByRole('button', { name: 'Начать синхронизацию' }).click();
  const data = realpathSync(join(world.home, '.local', 'share', 'ru.orvella.desktop'));
  await page.locator('p.error', { hasText: `В этой папке лежат данные программы («${data}»). Выберите другую папку` }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Начать синхронизацию' }).isEnabled(), true);
  await world.shoot('setup-refused');
  await world.queuePick(folder);
  await page.getByRole('button', { name: 'Выбрать другую папку' }).click();
  await page.locator(`.folder-pick[title="${folder}"]`).waitFor();
  await page.getByRole('button', { name: 'Начать синхронизацию' }).click();
  await page.getByText('Всё синхронизировано').waitFor({ timeout: 30_000 });
  assert.equal(await page.locator('.account').textContent(), 'Демо');
  assert.equal(await page.locator('.foot .folder').getAttribute('title'), folder);
  await page.getByText(/^Проверено в \d\d:\d\d$/).waitFor();
  await page.getByText('Папки компании «Демо-компания»', { exact: false }).waitFor();
  await world.shoot('sync-idle');
});

test('pause, resume with the sync running, and the opener', async () => {
  await page.getByRole('button', { name: 'Пауза' }).click();
  await statusCard().getByText('Синхронизация на паузе').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Проверить' }).isDisabled(), true);
  await world.shoot('sync-paused');
  const syncing = await watchFor(page, SPINNER);
  await page.getByRole('button', { name: 'Продолжить' }).click();
  await syncing();
  await world.shoot('sync-syncing');
  await page.getByText('Всё синхронизировано').waitFor({ timeout: 30_000 });
  await page.getByRole('button', { name: 'Открыть папку' }).click();
  await page.getByRole('button', { name: 'Диск в браузере' }).click();
  const opened = await world.opened(2);
  assert.deepEqual(opened[0], { kind: 'path', target: folder });
  assert.equal(opened[1].kind, 'url');
});

// Presses "Проверить" and waits until a pass that started after the press has ended. A pass
// that was under way when the press came ends first, and the press wakes another.
async function checked() {
  const syncing = await watchFor(page, SPINNER);
  await page.getByRole('button', { name: 'Проверить' }).click();
  await syncing(60_000);
  await statusCard().getByText('Всё синхронизировано').waitFor({ timeout: 60_000 });
}

// Writes `names` into the sync folder and waits until a pass has taken them to the disk.
async function synced(names) {
  for (const name of names) writeFileSync(join(folder, name), `${name}\n`);
  await checked();
}

test('a long pending list: its buttons follow it in view and in the Tab order', async () => {
  const names = Array.from({ length: 14 }, (_, i) => `черновик ${String(i).padStart(2, '0')}.txt`);
  await synced(names);
  for (const name of names) rmSync(join(folder, name));
  await page.locator('.pending li').nth(13).waitFor({ timeout: 30_000 });
  await fitsTheWindow();
  await world.shoot('sync-pending-long');
  // By keyboard the list comes first: Tab from the last row's bin goes on to the two buttons.
  await page.locator('.pending li').last().getByRole('button', { name: 'Удалить на диске' }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await focusedName(page), 'Вернуть всё');
  await page.keyboard.press('Tab');
  assert.equal(await focusedName(page), 'Удалить всё на диске');
  // "Вернуть всё" takes the list away with the control that had the focus: the focus stays in
  // the tab, on the first of its controls above the list.
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  await page.locator('.pending').waitFor({ state: 'detached', timeout: 30_000 });
  await focusComesTo(page.getByRole('button', { name: 'Открыть папку' }));
  await page.getByText('Всё синхронизировано').waitFor({ timeout: 30_000 });
});

test('thirty deleted items under the company notice: the pending card at the window size and its minimum', async () => {
  const names = Array.from({ length: 30 }, (_, i) => `скан ${String(i).padStart(2, '0')}.pdf`);
  await synced(names);
  for (const name of names) rmSync(join(folder, name));
  await page.locator('.pending li').nth(29).waitFor({ timeout: 30_000 });
  await page.getByText('Папки компании «Демо-компания»', { exact: false }).waitFor();
  await fitsTheWindow();
  await world.shoot('sync-pending-30');
  await page.getByRole('button', { name: 'Вернуть всё' }).click();
  await page.locator('.pending').waitFor({ state: 'detached', timeout: 30_000 });
  await page.getByText('Всё синхронизировано').waitFor({ timeout: 30_000 });
});

test('deleted on the computer: restore one, then delete the rest on the disk with every factor', async () => {
  mkdirSync(join(folder, 'Архив'));
  await synced(['отчёт.txt', 'смета.txt', 'план.txt', 'Архив/старое.txt']);
  for (const name of ['отчёт.txt', 'смета.txt', 'план.txt']) rmSync(join(folder, name));
  rmSync(join(folder, 'Архив'), { recursive: true });
  await page.locator('.pending li').nth(3).waitFor({ timeout: 30_000 });
  assert.match(await statusCard().getAttribute('class'), /\bwarn\b/);
  await fitsTheWindow();
  await world.shoot('sync-pending');

  // The restored row goes with the focus of its button: the next row's button takes it.
  await page.locator('.pending li', { hasText: 'план.txt' }).getByRole('button', { name: 'Вернуть на компьютер' }).click();
  await page.locator('.pending li', { hasText: 'план.txt' }).waitFor({ state: 'detached', timeout: 30_000 });
  await focusComesTo(page.locator('.pending li', { hasText: 'смета.txt' }).getByRole('button', { name: 'Вернуть на компьютер' }));

  const dialog = page.getByRole('dialog');
  // By keyboard: the first field has the focus, Tab goes round the dialog, Escape is "Отмена".
  const row = page.locator('.pending li', { hasText: 'смета.txt' }).getByRole('button', { name: 'Удалить на диске' });
  await row.click();
  await dialog.getByText('Введите пароль от диска').waitFor();
  await focusComesTo(dialog.getByLabel('Пароль'));
  // A click on the dimmed layer around the dialog leaves the focus in the field.
  await page.mouse.click(4, 4);
  assert.equal(await focusedName(page), 'Пароль');
  await page.keyboard.type('x');
  assert.equal(await dialog.getByLabel('Пароль').inputValue(), 'x');
  assert.deepEqual(await tabAround(page, 4), ['Отмена', 'Подтвердить', 'Пароль', 'Отмена', 'Пароль', 'Подтвердить', 'Отмена', 'Пароль']);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await focusComesTo(row);
  assert.equal(await page.locator('.pending li').count(), 3);

  await page.getByRole('button', { name: 'Удалить всё на диске' }).click();
  await dialog.getByText(/^3 объекта: /).waitFor();
  await dialog.getByText('Введите пароль от диска').waitFor();
  await focusComesTo(dialog.getByLabel('Пароль'));
  // Nothing behind the dialog takes the focus or starts another deletion: a script's focus()
  // and click() on a row's bin leave the dialog as it is, with its focus.
  const bin = page.locator('.pending li', { hasText: 'смета.txt' }).getByRole('button', { name: 'Удалить на диске' });
  await bin.evaluate((button) => button.focus());
  assert.equal(await focusedName(page), 'Пароль');
  await bin.evaluate((button) => button.click());
  assert.equal(await dialog.count(), 1);
  await dialog.getByText(/^3 объекта: /).waitFor();
  assert.equal(await focusedName(page), 'Пароль');
  await world.shoot('delete-password');
  await dialog.getByLabel('Пароль').fill('not-it');
  await dialog.getByRole('button', { name: 'Подтвердить' }).click();
  await dialog.locator('p.error').waitFor();
  // After a wrong code the field has the focus again, the pressed button being disabled.
  await focusComesTo(dialog.getByLabel('Пароль'));
  await world.shoot('delete-wrong-code');
  // Every further step by keyboard alone: each code and Enter, then Enter on "Готово".
  await page.keyboard.type(DEMO.password);
  await page.keyboard.press('Enter');
  await dialog.getByText('Введите код из приложения на телефоне').waitFor();
  await focusComesTo(dialog.getByLabel('Аутентификатор'));
  await page.keyboard.type(DEMO.code);
  await page.keyboard.press('Enter');
  await dialog.getByText('Мы отправили код на вашу почту').waitFor();
  await focusComesTo(dialog.getByLabel('Почта'));
  assert.deepEqual(await dialog.locator('.steps li').evaluateAll((l) => l.map((li) => li.className)), ['done', 'done', 'active']);
  await world.shoot('delete-email');
  await page.keyboard.type(DEMO.emailCode);
  await page.keyboard.press('Enter');
  await dialog.getByText('Удалено на диске. Файлы лежат в корзине диска 30 дней.').waitFor();
  await focusComesTo(dialog.getByRole('button', { name: 'Готово' }));
  assert.deepEqual(await tabAround(page, 2), ['Готово', 'Готово', 'Готово', 'Готово']);
  await world.shoot('delete-done');
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  await page.locator('.pending').waitFor({ state: 'detached', timeout: 30_000 });
  await page.getByText('Всё синхронизировано').waitFor({ timeout: 30_000 });
});

test('a file written again while its deletion dialog waits for codes is not deleted', async () => {
  mkdirSync(join(folder, 'Работа'));
  await synced(['Работа/смета.txt']);
  rmSync(join(folder, 'Работа', 'смета.txt'));
  const row = page.locator('.pending li', { hasText: 'Работа/смета.txt' });
  await row.waitFor({ timeout: 30_000 });
  const started = commandReply(page, 'delete_remote');
  await row.getByRole('button', { name: 'Удалить на диске' }).click();
  const { value: { id } } = await (await started).json();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Пароль').fill(DEMO.password);
  await page.keyboard.press('Enter');
  await dialog.getByText('Введите код из приложения на телефоне').waitFor();

  // The file is back before the next code: the pending list empties, and the dialog withdraws
  // the confirmation and says that the file left the list; the withdrawal replies null.
  const withdrawn = commandReply(page, 'cancel_confirmation');
  writeFileSync(join(folder, 'Работа', 'смета.txt'), 'новая версия\n');
  await dialog.getByText('«Работа/смета.txt» больше нет среди удалённых на компьютере: его вернули на компьютер или '
    + 'изменили на диске. Удаление отменено.').waitFor({ timeout: 30_000 });
  assert.equal((await (await withdrawn).json()).value, null);
  await statusCard().getByText('Всё синхронизировано').waitFor({ timeout: 30_000 });
  assert.equal(await dialog.getByLabel('Аутентификатор').count(), 0);
  await focusComesTo(dialog.getByRole('button', { name: 'Закрыть' }));
  await world.shoot('delete-returned');
  // The other two codes, sent as a dialog that kept asking would send them, find the request
  // withdrawn: nothing is deleted.
  for (const [factor, code] of [['totp', DEMO.code], ['email', DEMO.emailCode]]) {
    const reply = await world.call('POST', '/invoke', { cmd: 'submit_factor', args: { id, factor, code } });
    assert.equal(reply.value?.state, 'failed', JSON.stringify(reply));
  }
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  await checked();
  assert.equal(readFileSync(join(folder, 'Работа', 'смета.txt'), 'utf8'), 'новая версия\n');
  assert.equal(await page.locator('.pending').count(), 0);
});

// How the status card looks: its icon's drawing, its background and its icon's colour.
function statusLook() {
  return statusCard().evaluate((card) => {
    const icon = card.querySelector('svg');
    return { icon: icon.innerHTML, background: getComputedStyle(card).backgroundColor, colour: getComputedStyle(icon).color };
  });
}

// Where the status detail falls short of being read whole: cut at its end or its bottom, out of
// its card, or its card out of the window.
function detailFaults() {
  return statusCard().evaluate((card) => {
    const detail = card.querySelector('.detail');
    const box = detail.getBoundingClientRect();
    const cardBox = card.getBoundingClientRect();
    const faults = [];
    if (detail.scrollWidth > detail.clientWidth) faults.push(`cut at its end: ${detail.scrollWidth} > ${detail.clientWidth}`);
    if (detail.scrollHeight > detail.clientHeight) faults.push('cut at its bottom');
    if (box.left < cardBox.left || box.right > cardBox.right || box.bottom > cardBox.bottom) faults.push('out of its card');
    if (cardBox.left < 0 || cardBox.right > innerWidth) faults.push('its card out of the window');
    return faults;
  });
}

test('folders made on the disk where the computer has links: not all synced, told apart and read whole', async () => {
  await checked();
  const allSynced = await statusLook();
  // Another computer makes the folders; here each name is a link to a folder elsewhere, which
  // sync does not follow.
  const elsewhere = join(world.home, 'В другом месте');
  const names = ['Сканы договоров с поставщиками за второй квартал 2026 года', 'm'];
  const other = await anotherDevice(world);
  for (const name of names) {
    mkdirSync(join(elsewhere, name), { recursive: true });
    symlinkSync(join(elsewhere, name), join(folder, name));
    await other('POST', '/folders', { exist_ok: true, name, parent_id: null });
  }
  await page.getByRole('button', { name: 'Проверить' }).click();
  await statusCard().getByText('Синхронизировано не всё').waitFor({ timeout: 60_000 });
  const detail = statusCard().locator('.detail');
  assert.equal(await detail.textContent(), `Пропущено: m (${SKIP_LINK}); ${names[0]} (${SKIP_LINK})`);
  const skipped = await statusLook();
  assert.notEqual(skipped.icon, allSynced.icon);
  assert.notEqual(skipped.background, allSynced.background);
  assert.notEqual(skipped.colour, allSynced.colour);
  for (const [width, height] of [[440, 680], [380, 560]]) {
    await page.setViewportSize({ width, height });
    await framesDrawn(page);
    assert.deepEqual(await detailFaults(), [], `at ${width} x ${height}`);
  }
  await world.shoot('sync-skipped');

  for (const name of names) rmSync(join(folder, name));
  await checked();
});

test('a burst of changes stops for "Это мои изменения, продолжить"', async () => {
  await synced(Array.from({ length: 60 }, (_, i) => `скан ${i}.txt`));
  for (let i = 0; i < 60; i += 1) writeFileSync(join(folder, `скан ${i}.txt`), `изменено ${i}`);
  await page.getByRole('button', { name: 'Проверить' }).click();
  const allow = page.getByRole('button', { name: 'Это мои изменения, продолжить' });
  await allow.waitFor({ timeout: 30_000 });
  assert.match(await statusCard().getAttribute('class'), /\bdanger\b/);
  assert.equal(await page.getByRole('button', { name: 'Пауза' }).isDisabled(), true);
  await world.shoot('sync-warning');
  await allow.click();
  await page.getByText('Всё синхронизировано').waitFor({ timeout: 60_000 });
});

test('without the server the tab shows the offline state', async () => {
  world.server.kill('SIGTERM');
  await page.getByRole('button', { name: 'Проверить' }).click();
  await page.locator('.card.status.warn').waitFor({ timeout: 30_000 });
  await world.shoot('sync-offline');
  assert.deepEqual(world.problems, []);
});
