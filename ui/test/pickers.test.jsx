// Where the native pickers open: the set-up's beside the shown folder, the others in the folder
// last chosen in that same picker, and at first (no folder sent) where the shell puts them.
import { expect, test } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { parent_folder } from '../src/pickers.js';
import { FolderSetupScreen } from '../src/folder_setup_screen.jsx';
import { BackupAddDialog } from '../src/backup_add_dialog.jsx';
import { SafeBrowser } from '../src/safe_browser.jsx';
import { answers, calls } from './fake_bridge.js';

const picks = () => calls.filter((c) => c.cmd === 'shell_pick').map((c) => c.args.folder);

test.each([
  ['/home/u/Orvella', '/home/u'],
  ['/home/u/Orvella/', '/home/u'],
  ['/Orvella', '/'],
  ['/', '/'],
])('the folder of %j is %j', (path, parent) => {
  expect(parent_folder(path)).toBe(parent);
});

test('the set-up\'s picker opens where the shown folder lies, which need not exist yet', async () => {
  answers.default_folder = '/home/u/Orvella';
  answers.shell_pick = '/media/диск/Облако';
  render(<FolderSetupScreen />);
  await screen.findByText('\u200e/home/u/Orvella\u200e');
  const choose = screen.getByRole('button', { name: 'Выбрать другую папку' });
  fireEvent.click(choose);
  await screen.findByText('\u200e/media/диск/Облако\u200e');
  answers.shell_pick = null;
  fireEvent.click(choose);
  await waitFor(() => expect(picks()).toEqual(['/home/u', '/media/диск']));
});

test('the backup\'s and the Safe\'s pickers open in the folder last chosen in each of them', async () => {
  answers.backup_suggestions = { folders: [], bases: [] };
  answers.shell_pick = '/srv/Проекты';
  const record = { device: 'ПК-1', detail: '', sources: [] };
  const { unmount } = render(<BackupAddDialog record={record} onClose={() => {}} />);
  fireEvent.click(screen.getByRole('button', { name: /Другая папка/ }));
  await waitFor(() => expect(calls.at(-1).cmd).toBe('backup_add'));
  fireEvent.click(screen.getByRole('button', { name: /Другая папка/ }));
  await waitFor(() => expect(calls.filter((c) => c.cmd === 'backup_add')).toHaveLength(2));
  unmount();

  answers.safe_list = { folder_id: 10, root_id: 10, path: [], items: [
    { id: 12, kind: 'file', name: 'паспорт.pdf', size: 1536, stored_size: 1600, updated_at: '' },
  ] };
  answers.safe_upload = ({ paths }) => paths.length;
  answers.safe_download = ({ folder, name }) => `${folder}/${name}`;
  render(<SafeBrowser onLocked={() => {}} />);
  const download = await screen.findByRole('button', { name: 'Скачать на компьютер' });
  // A cancelled picker remembers nothing.
  for (const [button, answer, note] of [
    [download, null, null],
    [download, '/home/u/Загрузки', 'Сохранено: /home/u/Загрузки/паспорт.pdf'],
    [download, '/home/u/Документы', 'Сохранено: /home/u/Документы/паспорт.pdf'],
    [screen.getByRole('button', { name: 'Загрузить файлы' }), ['/home/u/Сканы/a.pdf', '/home/u/Сканы/b.pdf'],
      'Зашифровано и загружено: 2'],
    [screen.getByRole('button', { name: 'Загрузить файлы' }), ['/tmp/c.txt'], 'Зашифровано и загружено: 1'],
  ]) {
    answers.shell_pick = answer;
    const before = picks().length;
    fireEvent.click(button);
    await waitFor(() => expect(picks()).toHaveLength(before + 1));
    if (note) await screen.findByText(note);
  }
  expect(picks()).toEqual([undefined, '/srv/Проекты', undefined, undefined, '/home/u/Загрузки', undefined, '/home/u/Сканы']);
});
