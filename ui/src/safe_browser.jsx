// The open Safe: folders and files with names decrypted by the core; upload, download, new
// folders, renaming and deletion, one action at a time. An upload or download that an earlier
// load of the page started (the page loads again when its web process ends) is shown from the
// core's record of the Safe's transfers as the page that started it would show it.
import { Fragment } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  ChevronRight, Download, ExternalLink, File, Folder, FolderPlus, LoaderCircle, Lock, LockKeyhole, Pencil, Trash2,
  Upload,
} from 'lucide-preact';
import { page_commands, quietly } from './commands.js';
import { format_size, rejection_text } from './format.js';
import { useDialogFocus } from './dialog_focus.js';
import { useCoreRecord } from './hooks.js';
import { DeleteConfirmDialog } from './delete_confirm_dialog.jsx';
import { pick_paths } from './pickers.js';

// The core's answer once the key was forgotten: "«Сейф» закрыт".
export function is_closed_error(rejection) {
  return typeof rejection === 'string' && rejection.includes('закрыт');
}

// What the browser says while a transfer of `kind` ("upload", or "download" of the file `name`)
// is under way, and once it has given `reply`.
export function transfer_busy_text(kind, name) {
  return kind === 'upload' ? 'Шифруем и загружаем…' : `Скачиваем и расшифровываем «${name}»…`;
}
export function transfer_note(kind, reply) {
  return kind === 'upload' ? `Зашифровано и загружено: ${reply}` : `Сохранено: ${reply}`;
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
  const transfers = useCoreRecord(page_commands.safeTransfers, 'safe_transfers');
  // The ended transfers whose outcome this page has shown.
  const shown = useRef(new Set());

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

  // Shows what an action came to: the text it resolves with as the note, and the folder listed
  // again; a rejection as the error, or a closed Safe as the unlock form.
  async function show_outcome(action) {
    setNote('');
    setError('');
    try {
      setNote(await action());
      await load();
    } catch (rejection) {
      fail(rejection);
    }
  }

  async function safe_action(busyText, action) {
    setBusy(busyText);
    await show_outcome(action);
    setBusy('');
  }

  // A transfer that has ended shows its outcome as the action that started it does; the core
  // forgets an outcome once a page has shown it.
  useEffect(() => {
    for (const transfer of transfers?.ended ?? []) {
      if (shown.current.has(transfer.id)) continue;
      shown.current.add(transfer.id);
      show_outcome(async () => {
        if (transfer.error !== null) throw transfer.error;
        return transfer_note(transfer.kind, transfer.reply);
      });
      quietly(page_commands.safeTransferSeen(transfer.id));
    }
  }, [transfers]);

  // The action under way: this page's own, else a transfer that an earlier load of it started.
  const running = transfers?.under_way[0];
  const shownBusy = busy || (running ? transfer_busy_text(running.kind, running.name) : '');

  async function upload() {
    const paths = await pick_paths({ directory: false, multiple: true, title: 'Файлы для «Сейфа»' }, { remember: 'safe-upload' });
    if (paths.length === 0 || !listing) return;
    const folder = listing.folder_id;
    await safe_action(transfer_busy_text('upload'), async () =>
      transfer_note('upload', await page_commands.safeUpload(folder, paths)));
  }

  async function download(item) {
    const [folder] = await pick_paths(
      { directory: true, multiple: false, title: `Куда сохранить «${item.name}»` },
      { remember: 'safe-download' },
    );
    if (!folder) return;
    await safe_action(transfer_busy_text('download', item.name), async () =>
      transfer_note('download', await page_commands.safeDownload(item.id, item.name, item.stored_size, folder)));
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
        <button ref={firstAction} type="button" class="primary" disabled={!!shownBusy} onClick={upload}>
          <Upload size={17} />
          Загрузить файлы
        </button>
        <button type="button" disabled={!!shownBusy} onClick={openNaming}>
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
      {shownBusy && (
        <div class="notice">
          <LoaderCircle size={18} class="spin" />
          <span>{shownBusy}</span>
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
                  <button type="button" class="text name" disabled={!!shownBusy} onClick={() => setFolderId(item.id)}>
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
                    disabled={!!shownBusy} onClick={() => download(item)}>
                    <Download size={17} />
                  </button>
                )}
                <button type="button" class="icon" title="Переименовать" aria-label="Переименовать" disabled={!!shownBusy}
                  onClick={() => askRename(item)}>
                  <Pencil size={16} />
                </button>
                <button type="button" class="icon" title="Удалить" aria-label="Удалить" disabled={!!shownBusy}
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
