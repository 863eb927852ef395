import { expect, test } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { SyncTab, status_look } from '../src/sync_tab.jsx';
import { first_no_longer_pending } from '../src/pending_list.jsx';
import { answers, calls } from './fake_bridge.js';

const base = { state: 'idle', message: 'Всё синхронизировано', detail: '', last_sync: '10:42', folder: '/f', email: 'e',
  name: null, server: 's', pending: [], company: null };
const items = (n) => Array.from({ length: n }, (_, i) => ({ path: `папка/файл ${i}.txt`, kind: i === 0 ? 'folder' : 'file' }));

test.each([
  ['idle', [], 'ok'],
  ['idle', items(1), 'warn'],
  ['syncing', [], 'busy'],
  ['paused', [], ''],
  ['offline', [], 'warn'],
  ['warning', [], 'danger'],
  ['error', items(2), 'danger'],
])('%s with %j pending has the tone %j', (state, pending, tone) => {
  expect(status_look({ state, pending }).tone).toBe(tone);
});

test('not all synced looks unlike all synced; its detail and a danger detail are shown whole', () => {
  const skipped = { ...base, message: 'Синхронизировано не всё', detail: 'Пропущено: m/new.txt (нет доступа)' };
  const all = status_look(base);
  const some = status_look(skipped);
  expect([all.tone, some.tone]).toEqual(['ok', 'warn']);
  expect(some.Icon).not.toBe(all.Icon);
  expect(status_look({ ...skipped, pending: items(1) })).toEqual(some);

  const { rerender } = render(<SyncTab status={skipped} />);
  const detail = () => document.querySelector('.status .detail');
  expect(document.querySelector('.card.status').classList.contains('warn')).toBe(true);
  expect(detail().textContent).toBe('Пропущено: m/new.txt (нет доступа)');
  expect(detail().classList.contains('whole')).toBe(true);
  rerender(<SyncTab status={{ ...base, state: 'error', message: 'Ошибка синхронизации', detail: 'Папка /f недоступна' }} />);
  expect(detail().classList.contains('whole')).toBe(true);
  // A progress line changes all the time: it keeps to one line.
  rerender(<SyncTab status={{ ...base, state: 'syncing', message: 'Синхронизация', detail: 'Загрузка: a.txt (40%)' }} />);
  expect(detail().classList.contains('whole')).toBe(false);
});

test('the controls follow the state, and "Проверено в" shows only when idle', () => {
  const { rerender } = render(<SyncTab status={base} />);
  expect(screen.getByText('Проверено в 10:42')).toBeTruthy();
  const button = (name) => screen.getByRole('button', { name });

  rerender(<SyncTab status={{ ...base, state: 'paused', message: 'Синхронизация на паузе' }} />);
  expect(screen.queryByText(/Проверено в/)).toBeNull();
  expect(button('Проверить').disabled).toBe(true);
  fireEvent.click(button('Продолжить'));
  expect(calls.at(-1)).toEqual({ cmd: 'pause', args: { paused: false } });

  rerender(<SyncTab status={{ ...base, state: 'warning', message: 'Много изменений', detail: 'Удалено 60 файлов' }} />);
  expect(button('Пауза').disabled).toBe(true);
  expect(button('Проверить').disabled).toBe(true);
  fireEvent.click(button('Это мои изменения, продолжить'));
  expect(calls.at(-1).cmd).toBe('allow_mass_change');

  rerender(<SyncTab status={{ ...base, state: 'syncing', message: '', company: 'Ромашка' }} />);
  expect(screen.getByText('Синхронизация')).toBeTruthy();
  expect(document.querySelector('.status svg').classList.contains('spin')).toBe(true);
  expect(screen.getByText(/Папки компании «Ромашка» лежат в подпапке «Файлы компании»/)).toBeTruthy();
});

test('51 pending items show 50 rows, and the buttons for all act on all 51', () => {
  render(<SyncTab status={{ ...base, pending: items(51) }} />);
  expect(document.querySelectorAll('.pending li')).toHaveLength(50);
  fireEvent.click(screen.getByRole('button', { name: 'Вернуть всё' }));
  expect(calls.at(-1).args.paths).toHaveLength(51);
  fireEvent.click(screen.getAllByRole('button', { name: 'Вернуть на компьютер' })[3]);
  expect(calls.at(-1)).toEqual({ cmd: 'restore', args: { paths: ['папка/файл 3.txt'] } });
  fireEvent.click(screen.getByRole('button', { name: 'Удалить всё на диске' }));
  expect(screen.getByText(/^51 объекта: /)).toBeTruthy();
  expect(calls.at(-1).args.paths).toHaveLength(51);
});

test('one pending item has no buttons for all', () => {
  render(<SyncTab status={{ ...base, pending: items(1) }} />);
  expect(screen.queryByRole('button', { name: 'Вернуть всё' })).toBeNull();
  expect(screen.queryByRole('button', { name: 'Удалить всё на диске' })).toBeNull();
});

test('a deletion asked for behind the open dialog changes neither what it names nor what it deletes', async () => {
  answers.delete_remote = { id: 'c1', state: 'pending', required: ['email'], done: [], failure: null };
  render(<SyncTab status={{ ...base, pending: items(2) }} />);
  fireEvent.click(screen.getByRole('button', { name: 'Удалить всё на диске' }));
  await screen.findByLabelText('Почта');
  // The bin of one row, pressed by a script: the page behind the dialog is inert to the user.
  fireEvent.click(screen.getAllByRole('button', { name: 'Удалить на диске' })[1]);
  await screen.findByLabelText('Почта');
  expect(screen.getAllByRole('dialog')).toHaveLength(1);
  expect(screen.getByRole('dialog').querySelector('.summary strong').textContent).toBe(
    '2 объекта: папка/файл 0.txt, папка/файл 1.txt',
  );
  expect(calls.filter((c) => c.cmd === 'delete_remote')).toEqual([
    { cmd: 'delete_remote', args: { paths: ['папка/файл 0.txt', 'папка/файл 1.txt'] } },
  ]);
});

test.each([
  [['Работа/смета.txt'], ['Работа/смета.txt'], null],
  [['Работа/смета.txt'], [], 'Работа/смета.txt'],
  // The folder above was deleted too: the list names only the folder.
  [['Работа/смета.txt'], ['Работа'], null],
  [['Работа/смета.txt'], ['Раб', 'Работа/смета'], 'Работа/смета.txt'],
  [['a.txt', 'Работа/смета.txt', 'b.txt'], ['a.txt', 'b.txt'], 'Работа/смета.txt'],
])('of %j with %j pending, the first not deleted is %j', (paths, pending, returned) => {
  expect(first_no_longer_pending(paths, pending.map((path) => ({ path, kind: 'file' })))).toBe(returned);
});

test('a file written again while its deletion dialog is open withdraws the confirmation', async () => {
  answers.delete_remote = { id: 'c1', state: 'pending', required: ['password', 'email'], done: [], failure: null };
  const pending = [{ path: 'Работа/смета.txt', kind: 'file' }];
  const { rerender } = render(<SyncTab status={{ ...base, pending }} />);
  fireEvent.click(screen.getByRole('button', { name: 'Удалить на диске' }));
  await screen.findByLabelText('Пароль');
  rerender(<SyncTab status={{ ...base, pending: [] }} />);
  await screen.findByText(
    '«Работа/смета.txt» больше нет среди удалённых на компьютере: его вернули на компьютер или изменили на диске. Удаление отменено.',
  );
  await waitFor(() => expect(calls.map((c) => c.cmd)).toEqual(['delete_remote', 'cancel_confirmation']));
});
