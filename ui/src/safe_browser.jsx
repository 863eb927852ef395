// The open Safe: folders and files with names decrypted by the core; upload, download, new
// folders, renaming and deletion, one action at a time.
import { Fragment } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  ChevronRight, Download, ExternalLink, File, Folder, FolderPlus, LoaderCircle, Lock, LockKeyhole, Pencil, Trash2,
  Upload,
} from 'lucide-preact';
import { page_commands, quietly } from './commands.js';
import { format_size, rejection_text } from './format.js';
import { useDialogFocus } from './dialog_focus.js';
import { DeleteConfirmDialog } from './delete_confirm_dialog.jsx';
import { pick_paths } from './pickers.js';

// The core's answer once the key was forgotten: "«Сейф» закрыт".
export function is_closed_error(rejection) {
  return typeof rejection === 'string' && rejection.includes('закрыт');
}

// `takeFocus`: the browser replaces the unlock form that had the focus, which then goes to its
// first action.
export function SafeBrowser({ onLocked, takeFocus }) {
  const [folderId, setFolderId] = useState(null);
  const [listing, setListing] = useState(null);
  const [busy, setBusy] = useState('');
  const [note, setNote] = useState('');
  const [error, setError] = useState('');
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState('');
  const [renaming, setRenaming] = useState(null);
  const [deleting, setDeleting] = useState(null);
  const firstAction = useRef(null);

  useEffect(() => {
    if (takeFocus) firstAction.current.focus();
  }, []);

  const fail = (rejection) => (is_closed_error(rejection) ? onLocked() : setError(rejection_text(rejection)));

  async function load() {
    setListing(await page_commands.safeList(folderId));
    setError('');
  }

  useEffect(() => {
    load().catch(fail);
  }, [folderId]);

  async function safe_action(busyText, action) {
    setBusy(busyText);
    setNote('');
    setError('');
    try {
      setNote(await action());
      await load();
    } catch (rejection) {
      fail(rejection);
    }
    setBusy('');
  }

  async function upload() {
    const paths = await pick_paths({ directory: false, multiple: true, title: 'Файлы для «Сейфа»' }, { remember: 'safe-upload' });
    if (paths.length === 0 || !listing) return;
    const folder = listing.folder_id;
    await safe_action('Шифруем и загружаем…', async () => {
      const count = await page_commands.safeUpload(folder, paths);
      return `Зашифровано и загружено: ${count}`;
    });
  }

  async function download(item) {
    const [folder] = await pick_paths(
      { directory: true, multiple: false, title: `Куда сохранить «${item.name}»` },
      { remember: 'safe-download' },
    );
    if (!folder) return;
    await safe_action(`Скачиваем и расшифровываем «${item.name}»…`, async () => {
      const saved = await page_commands.safeDownload(item.id, item.name, item.stored_size, folder);
      return `Сохранено: ${saved}`;
    });
  }

  function openNaming() {
    setRenaming(null);
    setName('');
    setNaming(true);
  }

  function askRename(item) {
    setNaming(false);
    setName(item.name);
    setRenaming(item);
  }

  async function createFolder(event) {
    event.preventDefault();
    const folderName = name.trim();
    setNaming(false);
    setName('');
    if (!listing) return;
    const folder = listing.folder_id;
    await safe_action('Создаём папку…', async () => {
      await page_commands.safeMkdir(folder, folderName);
      return `Папка «${folderName}» создана`;
    });
  }

  async function rename(event) {
    event.preventDefault();
    const target = renaming;
    const newName = name.trim();
    setRenaming(null);
    setName('');
    if (!listing) return;
    const folder = listing.folder_id;
    await safe_action('Переименовываем…', async () => {
      await page_commands.safeRename(folder, target.id, newName);
      return `«${target.name}» теперь «${newName}»`;
    });
  }

  // A deletion is the next action: what the last one said goes.
  function askDelete(item) {
    setNote('');
    setError('');
    setDeleting(item);
  }

  function lock() {
    quietly(page_commands.safeLock()).then(onLocked);
  }

  return (
    <>
      <nav class="safe-crumbs" aria-label="Путь">
        <button type="button" class="text" onClick={() => setFolderId(null)}>
          <LockKeyhole size={16} /> Сейф
        </button>
        {listing?.path.map((entry) => (
          <Fragment key={entry.id}>
            <ChevronRight size={15} class="muted" />
            <button type="button" class="text" onClick={() => setFolderId(entry.id)}>
              {entry.name}
            </button>
          </Fragment>
        ))}
      </nav>
      <div class="actions safe-actions">
        <button ref={firstAction} type="button" class="primary" disabled={!!busy} onClick={upload}>
          <Upload size={17} />
          Загрузить файлы
        </button>
        <button type="button" disabled={!!busy} onClick={openNaming}>
          <FolderPlus size={17} /> Папка
        </button>
        <button type="button" onClick={lock}>
          <Lock size={17} /> Закрыть
        </button>
      </div>
      {naming && (
        <NameForm label="Название папки" submitLabel="Создать" value={name} onChange={setName} onSubmit={createFolder}
          onCancel={() => setNaming(false)} />
      )}
      {renaming && (
        <NameForm label="Новое имя" submitLabel="Сохранить" value={name} onChange={setName} onSubmit={rename}
          onCancel={() => setRenaming(null)} />
      )}
      {busy && (
        <div class="notice">
          <LoaderCircle size={18} class="spin" />
          <span>{busy}</span>
        </div>
      )}
      {note && <div class="notice ok-note">{note}</div>}
      {error && <p class="error">{error}</p>}
      {listing && (
        <div class="card safe-list">
          {listing.items.length === 0 ? (
            <p class="muted">Здесь пока пусто. Файлы зашифруются ещё на компьютере.</p>
          ) : (
            listing.items.map((item) => (
              <div key={item.id} class="safe-row">
                {item.kind === 'folder' ? <Folder size={18} class="ok" /> : <File size={18} class="muted" />}
                {item.kind === 'folder' ? (
                  <button type="button" class="text name" disabled={!!busy} onClick={() => setFolderId(item.id)}>
                    {item.name}
                  </button>
                ) : (
                  <span class="name">
                    <span title={item.name}>{item.name}</span>
                    <span class="small muted">{` · ${format_size(item.size)}`}</span>
                  </span>
                )}
                {item.kind !== 'folder' && (
                  <button type="button" class="icon" title="Скачать на компьютер" aria-label="Скачать на компьютер"
                    disabled={!!busy} onClick={() => download(item)}>
                    <Download size={17} />
                  </button>
                )}
                <button type="button" class="icon" title="Переименовать" aria-label="Переименовать" disabled={!!busy}
                  onClick={() => askRename(item)}>
                  <Pencil size={16} />
                </button>
                <button type="button" class="icon" title="Удалить" aria-label="Удалить" disabled={!!busy}
                  onClick={() => askDelete(item)}>
                  <Trash2 size={16} />
                </button>
              </div>
            ))
          )}
        </div>
      )}
      <p class="small muted">
        Расшифрованные файлы появляются на компьютере только там, куда вы их скачали. Удалённое лежит в корзине диска 30
        дней.{' '}
        <button type="button" class="text small" onClick={() => quietly(page_commands.openWeb('vault'))}>
          <ExternalLink size={14} /> Открыть «Сейф» в браузере
        </button>
      </p>
      {deleting && (
        <DeleteConfirmDialog paths={[deleting.name]} start={() => page_commands.safeDelete([deleting.id])}
          onClose={() => {
            setDeleting(null);
            load().catch(fail);
          }} />
      )}
    </>
  );
}

// A form in the page, not over it: Escape is its "Отмена", and Tab may leave it for the list.
function NameForm({ label, submitLabel, value, onChange, onSubmit, onCancel }) {
  const { ref, onKeyDown } = useDialogFocus(onCancel, { trap: false });
  return (
    <form ref={ref} class="card form safe-name" onSubmit={onSubmit} onKeyDown={onKeyDown}>
      <label>
        {label}
        <input type="text" required value={value} onInput={(e) => onChange(e.currentTarget.value)} />
      </label>
      <div class="row-actions">
        <button type="button" onClick={onCancel}>
          Отмена
        </button>
        <button type="submit" class="primary">
          {submitLabel}
        </button>
      </div>
    </form>
  );
}
