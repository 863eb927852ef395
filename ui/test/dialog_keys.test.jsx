// The dialogs by keyboard: Escape is the step's dismissing button, Tab goes round the dialog's
// controls, and the focus follows the steps.
import { expect, test } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { DeleteConfirmDialog } from '../src/delete_confirm_dialog.jsx';
import { BackupTab } from '../src/backup_tab.jsx';
import { SafeTab } from '../src/safe_tab.jsx';
import { SyncTab } from '../src/sync_tab.jsx';
import { answers, calls } from './fake_bridge.js';

const confirmation = (state, required, done) => ({ id: 'c1', state, required, done, failure: null });
const focused = () => document.activeElement;
const escape = () => fireEvent.keyDown(focused(), { key: 'Escape' });
const tab = (shiftKey = false) => fireEvent.keyDown(focused(), { key: 'Tab', shiftKey });

// The names of the controls the focus visits with `count` presses of Tab (or Shift+Tab).
function walk(count, shiftKey = false) {
  const seen = [];
  for (let i = 0; i < count; i += 1) {
    tab(shiftKey);
    seen.push(focused().getAttribute('aria-label') ?? focused().querySelector('strong')?.textContent ?? focused().textContent.trim());
  }
  return seen;
}

test('the deletion dialog: the focus follows every step and Escape is each step\'s button', async () => {
  let reply;
  answers.delete_remote = () => new Promise((resolve) => (reply = resolve));
  answers.submit_factor = ({ factor }) =>
    factor === 'password' ? confirmation('pending', ['password', 'totp'], ['password']) : confirmation('completed', ['password', 'totp'], ['password', 'totp']);
  let closed = 0;
  render(<DeleteConfirmDialog paths={['a.txt']} onClose={() => (closed += 1)} />);
  const dialog = screen.getByRole('dialog');
  // While the confirmation is opened there is no button: the box holds the focus, Escape and
  // Tab do nothing.
  await waitFor(() => expect(focused()).toBe(dialog));
  escape();
  tab();
  expect(focused()).toBe(dialog);
  expect(closed).toBe(0);

  reply(confirmation('pending', ['password', 'totp'], []));
  await waitFor(() => expect(focused()).toBe(screen.getByLabelText('Пароль')));
  fireEvent.input(focused(), { target: { value: 'right' } });
  expect(walk(4)).toEqual(['Отмена', 'Подтвердить', 'Пароль', 'Отмена']);
  expect(walk(3, true)).toEqual(['Пароль', 'Подтвердить', 'Отмена']);

  // "Подтвердить" pressed with the mouse: the next factor's field takes the focus.
  fireEvent.click(screen.getByRole('button', { name: 'Подтвердить' }));
  await waitFor(() => expect(focused()).toBe(screen.getByLabelText('Аутентификатор')));
  fireEvent.input(focused(), { target: { value: '123456' } });
  fireEvent.submit(focused().closest('form'));
  await screen.findByText('Удалено на диске. Файлы лежат в корзине диска 30 дней.');
  await waitFor(() => expect(focused()).toBe(screen.getByRole('button', { name: 'Готово' })));
  expect(walk(2)).toEqual(['Готово', 'Готово']);
  escape();
  expect(closed).toBe(1);
});

test('Escape in a factor step is "Отмена": the confirmation is withdrawn', async () => {
  answers.delete_remote = confirmation('pending', ['email'], []);
  let closed = 0;
  render(<DeleteConfirmDialog paths={['a.txt']} onClose={() => (closed += 1)} />);
  await waitFor(() => expect(focused()).toBe(screen.getByLabelText('Почта')));
  escape();
  expect(closed).toBe(1);
  expect(calls.at(-1)).toEqual({ cmd: 'cancel_confirmation', args: { id: 'c1' } });
});

test.each([
  ['a failed start', () => { throw 'Нечего удалять'; }],
  ['an expired confirmation', () => confirmation('expired', ['email'], [])],
  ['a pending confirmation with every factor done', () => confirmation('pending', ['email'], ['email'])],
])('after %s the focus is on "Закрыть", which Escape presses', async (_, start) => {
  answers.delete_remote = start;
  let closed = 0;
  render(<DeleteConfirmDialog paths={['a.txt']} onClose={() => (closed += 1)} />);
  await waitFor(() => expect(focused()).toBe(screen.getByRole('button', { name: 'Закрыть' })));
  escape();
  expect(closed).toBe(1);
  expect(calls.map((c) => c.cmd)).toEqual(['delete_remote']);
});

test('the backup dialogs: Escape closes the add dialog and the removal question, Tab stays inside', async () => {
  answers.backup_state = { device: 'ПК-1', detail: '', sources: [{ id: 1, name: 'Документы', path: '/home/u/Документы',
    kind: 'folder', state: 'ok', every_hours: 24, last_ok: null, files: 1, bytes: 1, gone: 0, message: '' }] };
  answers.backup_suggestions = { folders: [{ title: 'Рабочий стол', path: '/home/u/Desktop' }], bases: [] };
  render(<BackupTab />);
  const add = await screen.findByRole('button', { name: 'Добавить папку' });
  add.focus();
  fireEvent.click(add);
  const dialog = await screen.findByRole('dialog');
  // The suggestions come after the dialog has put the focus on "Другая папка…": it moves on
  // to the first of them.
  await waitFor(() => expect(focused()).toBe(within(dialog).getByRole('button', { name: /Рабочий стол/ })));
  within(dialog).getByRole('button', { name: 'Закрыть' }).focus();
  expect(walk(3)).toEqual(['Рабочий стол', 'Другая папка…', 'Закрыть']);
  expect(walk(2, true)).toEqual(['Другая папка…', 'Рабочий стол']);
  escape();
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(focused()).toBe(add);

  const remove = screen.getByRole('button', { name: 'Убрать из копии' });
  remove.focus();
  fireEvent.click(remove);
  await waitFor(() => expect(focused()).toBe(screen.getByRole('button', { name: 'Отмена' })));
  expect(walk(3)).toEqual(['Не копировать', 'Отмена', 'Не копировать']);
  escape();
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(focused()).toBe(remove);
  expect(calls.some((c) => c.cmd === 'backup_remove' || c.cmd === 'backup_add')).toBe(false);
});

test('suggestions that come after the user has moved the focus leave it where it is', async () => {
  answers.backup_state = { device: 'ПК-1', detail: '', sources: [] };
  let suggest;
  answers.backup_suggestions = () => new Promise((resolve) => (suggest = resolve));
  render(<BackupTab />);
  fireEvent.click(await screen.findByRole('button', { name: 'Выбрать, что копировать' }));
  await waitFor(() => expect(focused()).toBe(screen.getByRole('button', { name: /Другая папка/ })));
  tab();
  expect(focused()).toBe(screen.getByRole('button', { name: 'Закрыть' }));
  suggest({ folders: [{ title: 'Рабочий стол', path: '/home/u/Desktop' }], bases: [] });
  await screen.findByText('Рабочий стол');
  await new Promise((resolve) => setTimeout(resolve, 100));
  expect(focused()).toBe(screen.getByRole('button', { name: 'Закрыть' }));
});

test('the Safe\'s name forms: the field takes the focus, Escape cancels and gives the focus back', async () => {
  answers.safe_state = { enabled: true, open: true };
  answers.safe_list = { folder_id: 10, root_id: 10, path: [], items: [
    { id: 12, kind: 'file', name: 'паспорт.pdf', size: 1536, stored_size: 1600, updated_at: '' },
  ] };
  render(<SafeTab />);
  const rename = await screen.findByRole('button', { name: 'Переименовать' });
  const newFolder = screen.getByRole('button', { name: /Папка/ });
  for (const [opener, label] of [[newFolder, 'Название папки'], [rename, 'Новое имя']]) {
    opener.focus();
    fireEvent.click(opener);
    await waitFor(() => expect(focused()).toBe(screen.getByLabelText(label)));
    escape();
    expect(screen.queryByLabelText(label)).toBeNull();
    expect(focused()).toBe(opener);
  }
  expect(calls.some((c) => c.cmd === 'safe_mkdir' || c.cmd === 'safe_rename')).toBe(false);
});

test('behind an open dialog the page is inert and cannot keep the focus; Tab past either end goes round', async () => {
  answers.delete_remote = confirmation('pending', ['email'], []);
  const pending = [{ path: 'a.txt', kind: 'file' }, { path: 'b.txt', kind: 'file' }];
  render(<SyncTab status={{ state: 'idle', message: '', detail: '', last_sync: null, folder: '/f', pending, company: null }} />);
  const all = screen.getByRole('button', { name: 'Удалить всё на диске' });
  all.focus();
  fireEvent.click(all);
  const field = await screen.findByLabelText('Почта');
  await waitFor(() => expect(focused()).toBe(field));
  const layer = screen.getByRole('dialog').parentElement;
  const behind = [...document.querySelectorAll('button, input, select')].filter((control) => !layer.contains(control));
  expect(behind.length).toBeGreaterThan(5);
  expect(behind.filter((control) => !control.closest('[inert]'))).toEqual([]);
  // A focus that lands behind it all the same (a script's focus()) comes back to the dialog.
  behind.find((control) => control.getAttribute('aria-label') === 'Удалить на диске').focus();
  expect(focused()).toBe(field);

  // A press on the dimmed layer is kept from moving the focus, which would go to the body; a
  // press in the box is not.
  expect(fireEvent.mouseDown(layer)).toBe(false);
  expect(fireEvent.mouseDown(screen.getByRole('dialog').querySelector('.summary'))).toBe(true);

  // Whatever the key was named, a Tab past the first or the last control lands on a guard at
  // the dialog's edge, which sends the focus round.
  const [before, after] = layer.querySelectorAll('.focus-guard');
  before.focus();
  expect(focused()).toBe(screen.getByRole('button', { name: 'Отмена' }));
  after.focus();
  expect(focused()).toBe(field);

  escape();
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(document.querySelector('[inert]')).toBeNull();
  expect(focused()).toBe(all);
});
