// The add dialog of the backup tab: suggested folders and 1C bases, or any folder from the picker.
import { useEffect, useState } from 'preact/hooks';
import { Database, Folder, FolderPlus, Plus } from 'lucide-preact';
import { page_commands } from './commands.js';
import { format_size, rejection_text } from './format.js';
import { Modal } from './modal.jsx';
import { pick_paths } from './pickers.js';

// The suggestions whose paths are not backed up yet, letter case ignored.
export function remaining_suggestions(suggestions, sources) {
  const taken = new Set(sources.map((source) => source.path.toLowerCase()));
  const fresh = (item) => !taken.has(item.path.toLowerCase());
  return { folders: suggestions.folders.filter(fresh), bases: suggestions.bases.filter(fresh) };
}

export function BackupAddDialog({ record, onClose }) {
  const [suggestions, setSuggestions] = useState(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    page_commands.backupSuggestions().then(setSuggestions, () => {});
  }, []);

  async function add(path, kind, name) {
    setBusy(true);
    setError('');
    try {
      await page_commands.backupAdd(path, kind, name);
      onClose();
    } catch (rejection) {
      setError(rejection_text(rejection));
    }
    setBusy(false);
  }

  async function other() {
    const [chosen] = await pick_paths(
      { directory: true, multiple: false, title: 'Папка для резервной копии' },
      { remember: 'backup' },
    );
    if (chosen) await add(chosen, 'folder', null);
  }

  const remaining = suggestions && remaining_suggestions(suggestions, record.sources);
  return (
    <Modal title="Что копировать" onDismiss={onClose}>
      {!remaining && <p class="muted">Ищем папки и базы 1С…</p>}
      {remaining && remaining.folders.length > 0 && (
        <div class="choices">
          {remaining.folders.map((folder) => (
            <button key={folder.path} type="button" title={folder.path} disabled={busy} onClick={() => add(folder.path, 'folder', folder.title)}>
              <Folder size={18} />
              <span class="choice-text">
                <strong>{folder.title}</strong>
                <span class="small muted">{folder.path}</span>
              </span>
              <Plus size={17} />
            </button>
          ))}
        </div>
      )}
      {remaining && remaining.bases.length > 0 && (
        <>
          <h3>Базы 1С на этом компьютере</h3>
          <div class="choices">
            {remaining.bases.map((base) => (
              <button key={base.path} type="button" title={base.path} disabled={busy} onClick={() => add(base.path, '1c', base.name)}>
                <Database size={18} />
                <span class="choice-text">
                  <strong>{base.name}</strong>
                  <span class="small muted">
                    {base.size == null ? 'файл базы не найден' : format_size(base.size)} · {base.path}
                  </span>
                </span>
                <Plus size={17} />
              </button>
            ))}
          </div>
          <p class="small muted">
            Базу 1С нельзя честно скопировать, пока в ней работают. Программа ждёт, когда из базы выйдут все, и копирует
            её целиком. По умолчанию раз в сутки.
          </p>
        </>
      )}
      <button type="button" disabled={busy} onClick={other}>
        <FolderPlus size={17} /> Другая папка…
      </button>
      {error && <p class="error">{error}</p>}
      <button type="button" class="text" onClick={onClose}>
        Закрыть
      </button>
    </Modal>
  );
}
