import { expect, test } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { BackupTab, backup_look, counts_text, source_state_text } from '../src/backup_tab.jsx';
import { remaining_suggestions } from '../src/backup_add_dialog.jsx';
import { answers, calls, emit } from './fake_bridge.js';

const source = (fields) => ({ id: 1, name: 'Документы', path: '/home/u/Документы', kind: 'folder', state: 'ok', every_hours: 24,
  remote_id: 5, last_ok: 'сегодня в 09:05', files: 1, bytes: 1536, gone: 0, message: '', ...fields });

test.each([
  [1, 0, 'В копии 1 файл, 1,5 КБ'],
  [2, 0, 'В копии 2 файла, 1,5 КБ'],
  [5, 0, 'В копии 5 файлов, 1,5 КБ'],
  [11, 0, 'В копии 11 файлов, 1,5 КБ'],
  [21, 3, 'В копии 21 файл, 1,5 КБ · удалено на компьютере, но сохранено на диске: 3'],
])('%d files, %d gone', (files, gone, text) => {
  expect(counts_text(source({ files, gone }))).toBe(text);
});

test('state lines', () => {
  expect(backup_look(source({ state: 'busy', kind: '1c' })).title).toBe('Ждёт выхода из 1С');
  expect(backup_look(source({ state: 'busy' })).title).toBe('Часть файлов занята');
  expect(source_state_text(source({ state: 'running' }), 'Копируем: 3 из 10')).toBe('Копируем: 3 из 10');
  expect(source_state_text(source({ state: 'running' }), '')).toBe('Копируется');
  expect(source_state_text(source({ state: 'ok' }), 'Копируем')).toBe('Копия сделана');
});

test('suggestions already backed up, in any letter case, are left out', () => {
  const suggestions = {
    folders: [{ title: 'Документы', path: '/HOME/u/документы' }, { title: 'Рабочий стол', path: '/home/u/Desktop' }],
    bases: [{ name: 'Бухгалтерия', path: '/home/u/1c/buh', size: null }],
  };
  expect(remaining_suggestions(suggestions, [source({}), source({ path: '/home/u/1C/BUH' })])).toEqual({
    folders: [{ title: 'Рабочий стол', path: '/home/u/Desktop' }],
    bases: [],
  });
});

test('the tab follows the "backup" event; a running source hides its last copy', async () => {
  answers.backup_state = { device: 'ПК-1', sources: [], detail: '' };
  render(<BackupTab />);
  await screen.findByText('Резервная копия компьютера');
  expect(screen.getByText(/«Резервные копии компьютеров \/ ПК-1»\.$/)).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'Копировать всё' })).toBeNull();

  emit('backup', { device: 'ПК-1', sources: [source({ state: 'running' })], detail: 'Копируем: 1 из 2' });
  await screen.findByText('Копируем: 1 из 2');
  expect(screen.queryByText(/последняя/)).toBeNull();
  expect(screen.getByRole('button', { name: /Сейчас/ }).disabled).toBe(true);

  emit('backup', { device: 'ПК-1', sources: [source({ state: 'warning', message: 'Изменено 60 файлов из 90' })], detail: '' });
  fireEvent.click(await screen.findByRole('button', { name: 'Это мои изменения, продолжить' }));
  expect(calls.at(-1)).toEqual({ cmd: 'backup_allow', args: { id: 1 } });
  fireEvent.change(screen.getByLabelText('Как часто копировать'), { target: { value: '4' } });
  expect(calls.at(-1)).toEqual({ cmd: 'backup_every', args: { id: 1, hours: 4 } });
  fireEvent.click(screen.getByRole('button', { name: 'Копировать всё' }));
  expect(calls.at(-1)).toEqual({ cmd: 'backup_run', args: { id: null } });
});

test('the add dialog: suggestions not yet backed up, a refused add stays open, the picker adds without a name', async () => {
  answers.backup_state = { device: 'ПК-1', sources: [source({ path: '/home/u/Документы' })], detail: '' };
  answers.backup_suggestions = {
    folders: [{ title: 'Документы', path: '/HOME/U/документы' }, { title: 'Рабочий стол', path: '/home/u/Рабочий стол' }],
    bases: [{ name: 'Бухгалтерия', path: '/home/u/1c/buh', size: null }],
  };
  answers.backup_add = ({ path }) => {
    if (path === '/home/u/Рабочий стол') throw 'Эта папка внутри папки синхронизации и уже есть на диске';
  };
  answers.shell_pick = '/srv/Проекты';
  render(<BackupTab />);
  fireEvent.click(await screen.findByRole('button', { name: 'Добавить папку' }));
  await screen.findByText('Базы 1С на этом компьютере');
  const dialog = within(screen.getByRole('dialog'));
  expect(dialog.queryByText('/HOME/U/документы')).toBeNull();
  expect(dialog.getByText('файл базы не найден · /home/u/1c/buh')).toBeTruthy();

  fireEvent.click(dialog.getByRole('button', { name: /Рабочий стол/ }));
  await dialog.findByText('Эта папка внутри папки синхронизации и уже есть на диске');
  expect(calls.at(-1)).toEqual({ cmd: 'backup_add', args: { path: '/home/u/Рабочий стол', kind: 'folder', name: 'Рабочий стол' } });

  fireEvent.click(dialog.getByRole('button', { name: /Другая папка/ }));
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  expect(calls.find((c) => c.cmd === 'shell_pick').args).toEqual({ directory: true, multiple: false, title: 'Папка для резервной копии' });
  expect(calls.at(-1)).toEqual({ cmd: 'backup_add', args: { path: '/srv/Проекты', kind: 'folder', name: null } });
});

test('without suggestions the dialog keeps looking, and a removal asks first', async () => {
  answers.backup_state = { device: 'ПК-1', sources: [source({})], detail: '' };
  answers.backup_suggestions = () => {
    throw 'Command backup_suggestions not found';
  };
  render(<BackupTab />);
  fireEvent.click(await screen.findByRole('button', { name: 'Убрать из копии' }));
  fireEvent.click(screen.getByRole('button', { name: 'Не копировать' }));
  expect(calls.at(-1)).toEqual({ cmd: 'backup_remove', args: { id: 1 } });
  expect(screen.getByText('Больше не копировать «Документы»?')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Отмена' }));
  fireEvent.click(screen.getByRole('button', { name: 'Добавить папку' }));
  await waitFor(() => expect(calls.at(-1).cmd).toBe('backup_suggestions'));
  expect(screen.getByText('Ищем папки и базы 1С…')).toBeTruthy();
});
