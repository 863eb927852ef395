import { expect, test } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { SafeTab } from '../src/safe_tab.jsx';
import { answers, calls, emit } from './fake_bridge.js';

const root = { folder_id: 10, root_id: 10, path: [], items: [
  { id: 11, kind: 'folder', name: 'Договоры', size: 0, stored_size: 0, updated_at: '' },
  { id: 12, kind: 'file', name: 'паспорт.pdf', size: 1536, stored_size: 1600, updated_at: '' },
] };
const sub = { folder_id: 11, root_id: 10, path: [{ id: 11, name: 'Договоры' }], items: [] };

function openSafe() {
  let open = true;
  answers.safe_state = () => ({ enabled: true, open });
  answers.safe_list = ({ folderId }) => {
    if (!open) throw '«Сейф» закрыт';
    return folderId === 11 ? sub : root;
  };
  return { lock: () => (open = false) };
}

test('a Safe that is off shows only the introduction', async () => {
  answers.safe_state = { enabled: false, open: false };
  render(<SafeTab />);
  await screen.findByText('«Сейф» с шифрованием');
  expect(screen.queryByRole('button', { name: 'Открыть' })).toBeNull();
});

test('a failed safe_state shows only the error', async () => {
  answers.safe_state = () => {
    throw 'Нет связи с сервером: timeout';
  };
  render(<SafeTab />);
  await screen.findByText('Нет связи с сервером: timeout');
});

test('unlock: a wrong phrase, the recovery key mode and back, then the browser', async () => {
  let open = false;
  answers.safe_state = () => ({ enabled: true, open });
  answers.safe_unlock = ({ secret }) => {
    if (secret !== 'верная фраза') throw 'Фраза не подходит';
    open = true;
  };
  answers.safe_list = root;
  render(<SafeTab />);
  const phrase = await screen.findByLabelText('Фраза для «Сейфа»');
  expect(phrase.type).toBe('password');
  fireEvent.input(phrase, { target: { value: 'не та' } });
  fireEvent.click(screen.getByRole('button', { name: 'Открыть' }));
  await screen.findByText('Фраза не подходит');

  fireEvent.click(screen.getByRole('button', { name: 'Забыли фразу? Ключ восстановления' }));
  expect(screen.getByLabelText('Ключ восстановления').value).toBe('');
  expect(screen.getByLabelText('Ключ восстановления').type).toBe('text');
  expect(screen.queryByText('Фраза не подходит')).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Открыть фразой' }));

  fireEvent.input(screen.getByLabelText('Фраза для «Сейфа»'), { target: { value: 'верная фраза' } });
  fireEvent.click(screen.getByRole('button', { name: 'Открыть' }));
  await screen.findByText('паспорт.pdf');
  expect(calls.filter((c) => c.cmd === 'safe_unlock').at(-1).args).toEqual({ secret: 'верная фраза', recovery: false });
  // A file row reads the name, " · " and the size, as a screen reader and a copy take it.
  expect(screen.getByText('паспорт.pdf').closest('.name').textContent).toBe('паспорт.pdf · 1,5 КБ');
});

test('upload into a subfolder sends its id and notes the count; an empty folder says so', async () => {
  openSafe();
  answers.shell_pick = ['/tmp/a.txt', '/tmp/b.txt'];
  answers.safe_upload = ({ paths }) => paths.length;
  render(<SafeTab />);
  fireEvent.click(await screen.findByRole('button', { name: 'Договоры' }));
  await screen.findByText('Здесь пока пусто. Файлы зашифруются ещё на компьютере.');
  fireEvent.click(screen.getByRole('button', { name: 'Загрузить файлы' }));
  await screen.findByText('Зашифровано и загружено: 2');
  expect(calls.find((c) => c.cmd === 'shell_pick').args).toEqual({ directory: false, multiple: true, title: 'Файлы для «Сейфа»' });
  expect(calls.find((c) => c.cmd === 'safe_upload').args).toEqual({ folderId: 11, paths: ['/tmp/a.txt', '/tmp/b.txt'] });
  expect(calls.at(-1)).toEqual({ cmd: 'safe_list', args: { folderId: 11 } });
});

test('a blank folder name goes to the core, whose refusal is shown', async () => {
  openSafe();
  answers.safe_mkdir = ({ name }) => {
    if (name === '') throw 'Введите название';
  };
  render(<SafeTab />);
  await screen.findByText('паспорт.pdf');
  fireEvent.click(screen.getByRole('button', { name: /Папка/ }));
  fireEvent.input(screen.getByLabelText('Название папки'), { target: { value: '   ' } });
  fireEvent.submit(screen.getByLabelText('Название папки').closest('form'));
  await screen.findByText('Введите название');
  expect(calls.find((c) => c.cmd === 'safe_mkdir').args).toEqual({ folderId: 10, name: '' });
  expect(screen.queryByLabelText('Название папки')).toBeNull();
});

test('rename and download go through the forms and the picker', async () => {
  openSafe();
  answers.shell_pick = '/home/u/Загрузки';
  answers.safe_download = ({ folder, name }) => `${folder}/${name}`;
  render(<SafeTab />);
  fireEvent.click((await screen.findAllByRole('button', { name: 'Скачать на компьютер' }))[0]);
  await screen.findByText('Сохранено: /home/u/Загрузки/паспорт.pdf');
  expect(calls.find((c) => c.cmd === 'safe_download').args).toEqual({
    nodeId: 12, name: 'паспорт.pdf', storedSize: 1600, folder: '/home/u/Загрузки',
  });
  expect(calls.find((c) => c.cmd === 'shell_pick').args.title).toBe('Куда сохранить «паспорт.pdf»');

  fireEvent.click(screen.getAllByRole('button', { name: 'Переименовать' })[1]);
  const field = screen.getByLabelText('Новое имя');
  expect(field.value).toBe('паспорт.pdf');
  fireEvent.input(field, { target: { value: ' скан.pdf ' } });
  fireEvent.click(screen.getByRole('button', { name: 'Сохранить' }));
  await screen.findByText('«паспорт.pdf» теперь «скан.pdf»');
  expect(calls.find((c) => c.cmd === 'safe_rename').args).toEqual({ folderId: 10, nodeId: 12, name: 'скан.pdf' });
});

test('after the idle lock the next call brings back the unlock form', async () => {
  const safe = openSafe();
  render(<SafeTab />);
  await screen.findByText('паспорт.pdf');
  safe.lock();
  fireEvent.click(screen.getByRole('button', { name: 'Договоры' }));
  await screen.findByText('«Сейф» закрыт');
});

test('deleting a file asks for confirmation with its name and lists the folder again after', async () => {
  openSafe();
  answers.safe_delete = { id: 'c9', state: 'failed', required: ['password'], done: [], failure: null };
  render(<SafeTab />);
  fireEvent.click((await screen.findAllByRole('button', { name: 'Удалить' }))[1]);
  await screen.findByText('Запрос отменён. Файлы на диске не тронуты.');
  expect(screen.getByRole('dialog').querySelector('.summary strong').textContent).toBe('паспорт.pdf');
  expect(calls.find((c) => c.cmd === 'safe_delete').args).toEqual({ nodeIds: [12] });
  const listed = calls.filter((c) => c.cmd === 'safe_list').length;
  fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Закрыть' }));
  await waitFor(() => expect(calls.filter((c) => c.cmd === 'safe_list').length).toBe(listed + 1));
  expect(screen.queryByRole('dialog')).toBeNull();
});

// Transfers started by an earlier load of the page (the page loads again when its web process
// ends), as the core's record of the Safe's transfers gives them.
const download = { id: 7, kind: 'download', node_id: 12, name: 'паспорт.pdf', folder: '/home/u/Загрузки', started: 1 };
const upload = { id: 8, kind: 'upload', folder_id: 10, paths: ['/tmp/a.txt', '/tmp/b.txt'], started: 2 };
const seen = () => calls.filter((c) => c.cmd === 'safe_transfer_seen').map((c) => c.args.id);

test('a download under way shows as the page that started it did, then its outcome once', async () => {
  openSafe();
  answers.safe_transfers = { under_way: [download], ended: [] };
  render(<SafeTab />);
  await screen.findByText('Скачиваем и расшифровываем «паспорт.pdf»…');
  await waitFor(() => expect(screen.getByRole('button', { name: 'Скачать на компьютер' }).disabled).toBe(true));
  expect(screen.getByRole('button', { name: 'Загрузить файлы' }).disabled).toBe(true);
  expect(screen.getByRole('button', { name: 'Закрыть' }).disabled).toBe(false);

  const listed = calls.filter((c) => c.cmd === 'safe_list').length;
  const ended = { under_way: [], ended: [{ ...download, reply: '/home/u/Загрузки/паспорт.pdf', error: null }] };
  emit('safe_transfers', ended);
  await screen.findByText('Сохранено: /home/u/Загрузки/паспорт.pdf');
  expect(screen.queryByText('Скачиваем и расшифровываем «паспорт.pdf»…')).toBeNull();
  expect(screen.getByRole('button', { name: 'Скачать на компьютер' }).disabled).toBe(false);
  await waitFor(() => expect(calls.filter((c) => c.cmd === 'safe_list').length).toBe(listed + 1));
  expect(seen()).toEqual([7]);
  // The same outcome in a later copy of the record is not taken again.
  emit('safe_transfers', { under_way: [upload], ended: ended.ended });
  await screen.findByText('Шифруем и загружаем…');
  expect(seen()).toEqual([7]);
});

test('an upload under way shows its busy line, and its failure as the error', async () => {
  openSafe();
  answers.safe_transfers = { under_way: [upload], ended: [] };
  render(<SafeTab />);
  await screen.findByText('Шифруем и загружаем…');
  emit('safe_transfers', { under_way: [], ended: [{ ...upload, reply: null, error: 'b.txt: Сервер вернул ошибку' }] });
  await screen.findByText('b.txt: Сервер вернул ошибку');
  expect(screen.queryByText('Шифруем и загружаем…')).toBeNull();
  expect(screen.getByRole('button', { name: 'Загрузить файлы' }).disabled).toBe(false);
  expect(seen()).toEqual([8]);
});
