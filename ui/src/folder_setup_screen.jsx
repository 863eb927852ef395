// The folder set-up screen: the suggested sync folder, another one from the picker, and the start.
import { useEffect, useState } from 'preact/hooks';
import { Folder, ShieldCheck } from 'lucide-preact';
import { page_commands } from './commands.js';
import { rejection_text } from './format.js';
import { Logo } from './logo.jsx';
import { parent_folder, pick_paths } from './pickers.js';

export function FolderSetupScreen() {
  const [folder, setFolder] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    page_commands.defaultFolder().then(setFolder, () => {});
  }, []);

  async function choose() {
    // Opens beside the shown folder, which need not exist yet.
    const [chosen] = await pick_paths({ directory: true, multiple: false, title: 'Папка для Orvella' },
      { folder: folder && parent_folder(folder) });
    if (chosen) setFolder(chosen);
  }

  async function start() {
    setBusy(true);
    setError('');
    try {
      // On success the screen stays busy until the next Status replaces it.
      await page_commands.setFolder(folder);
    } catch (rejection) {
      setError(rejection_text(rejection));
      setBusy(false);
    }
  }

  return (
    <div class="screen form">
      <div class="brand">
        <Logo height={34} />
      </div>
      <h1>Папка на компьютере</h1>
      <p class="muted">Всё, что лежит в этой папке, будет на диске, а файлы с диска появятся в ней.</p>
      <div class="folder-pick" title={folder}>
        <Folder size={20} />
        {/* Shown right to left, so that a long path loses its beginning and keeps its end. */}
        <span class="path-tail">{`\u200e${folder}\u200e`}</span>
      </div>
      <button type="button" onClick={choose}>
        Выбрать другую папку
      </button>
      <div class="notice">
        <ShieldCheck size={18} />
        <span>
          Если удалить файл на компьютере, на диске он останется. Программа спросит, удалить ли его и там, и попросит
          подтверждение с телефона и из почты.
        </span>
      </div>
      {error && <p class="error">{error}</p>}
      <button type="button" class="primary big" disabled={busy || !folder} onClick={start}>
        Начать синхронизацию
      </button>
    </div>
  );
}
