// The focus when the control that has it goes away with what the page no longer shows: it
// moves to the nearest control left in its place, never to the body.
import { expect, test } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { SyncTab } from '../src/sync_tab.jsx';
import { BackupTab } from '../src/backup_tab.jsx';
import { answers, emit } from './fake_bridge.js';

const focused = () => document.activeElement;
const status = (paths) => ({ state: 'idle', message: 'Всё синхронизировано', detail: '', last_sync: '10:42', folder: '/f',
  email: 'e', name: null, server: 's', pending: paths.map((path) => ({ path, kind: 'file' })), company: 'Ромашка' });

// The control that has the focus, named with the path of its row when it has one.
function focused_name() {
  const row = focused().closest('li');
  return row ? `${focused().getAttribute('aria-label')} · ${row.querySelector('.path').title}` : focused().textContent;
}

test.each([
  ['a row in the middle', ['a', 'b', 'c'], 'b', ['a', 'c'], 'Вернуть на компьютер · c'],
  ['the last row', ['a', 'b', 'c'], 'c', ['a', 'b'], 'Вернуть на компьютер · b'],
  ['one of two rows, with the buttons for all', ['a', 'b'], 'a', ['b'], 'Вернуть на компьютер · b'],
  ['the only row, with the list', ['a'], 'a', [], 'Открыть папку'],
])('%s restored', async (_, before, restored, after, next) => {
  const { rerender } = render(<SyncTab status={status(before)} />);
  screen.getByTitle(restored).closest('li').querySelector('[aria-label="Вернуть на компьютер"]').focus();
  rerender(<SyncTab status={status(after)} />);
  await waitFor(() => expect(focused_name()).toBe(next));
});

test('the backup tab: after "Не копировать" and after the first source is added', async () => {
  const source = (id, name) => ({ id, name, path: `/home/u/${name}`, kind: 'folder', state: 'ok', every_hours: 24,
    last_ok: null, files: 1, bytes: 1, gone: 0, message: '' });
  const record = (...sources) => ({ device: 'ПК-1', detail: '', sources });
  answers.backup_state = record(source(1, 'Документы'), source(2, 'Фото'));
  answers.backup_suggestions = { folders: [], bases: [] };
  answers.shell_pick = '/home/u/Проекты';
  render(<BackupTab />);
  const card = (name) => screen.getByText(name, { selector: 'strong' }).closest('.card');

  // The question's source goes: the focus moves on to the next source's first control, and
  // with the last source gone, to the introduction's button.
  for (const [name, left, next] of [
    ['Документы', [source(2, 'Фото')], () => card('Фото').querySelector('[aria-label="Убрать из копии"]')],
    ['Фото', [], () => screen.getByRole('button', { name: 'Выбрать, что копировать' })],
  ]) {
    const remove = (await screen.findByText(name, { selector: 'strong' })).closest('.card').querySelector('[aria-label="Убрать из копии"]');
    remove.focus();
    fireEvent.click(remove);
    fireEvent.click(await screen.findByRole('button', { name: 'Не копировать' }));
    emit('backup', record(...left));
    await waitFor(() => expect(focused()).toBe(next()));
  }

  // The first source takes the introduction's place: the focus goes to "Добавить папку".
  fireEvent.click(focused());
  fireEvent.click(await screen.findByRole('button', { name: /Другая папка/ }));
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  emit('backup', record(source(3, 'Проекты')));
  await waitFor(() => expect(focused()).toBe(screen.getByRole('button', { name: 'Добавить папку' })));
});
