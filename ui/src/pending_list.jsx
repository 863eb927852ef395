// The items deleted on the computer but kept on the disk: restore them or delete them there too.
// The buttons for all items follow the list; the style sheet keeps them in view at the bottom of
// the tab while the list is, and the card no taller than the tab.
import { FileText, Folder, Trash2, Undo2 } from 'lucide-preact';
import { page_commands, quietly } from './commands.js';

const SHOWN = 50;

// The first of `paths` that has left the pending list (back on the computer, or deleted or moved
// on the disk): neither listed in `pending` nor inside a listed folder (the list names only the
// topmost item of a deleted folder); null while every one is still listed.
export function first_no_longer_pending(paths, pending) {
  const listed = new Set(pending.map((item) => item.path));
  const deleted = (path) => {
    for (let end = path.length; end > 0; end = path.lastIndexOf('/', end - 1)) {
      if (listed.has(path.slice(0, end))) return true;
    }
    return false;
  };
  return paths.find((path) => !deleted(path)) ?? null;
}

// `onDelete(paths)` asks for the deletion dialog.
export function PendingList({ items, onDelete }) {
  const all = items.map((item) => item.path);
  return (
    <div class="card pending-card">
      <h2>Удалено на компьютере</h2>
      <p class="small muted">
        На диске эти файлы сохранены. Верните их или удалите и на диске: для этого нужны код с телефона и из почты.
      </p>
      <div class="pending-body">
        <ul class="pending">
          {items.slice(0, SHOWN).map((item) => (
            <li key={item.path}>
              {item.kind === 'folder' ? <Folder size={17} /> : <FileText size={17} />}
              <span class="path" title={item.path}>
                {item.path}
              </span>
              <button type="button" class="icon" title="Вернуть на компьютер" aria-label="Вернуть на компьютер"
                onClick={() => quietly(page_commands.restore([item.path]))}>
                <Undo2 size={17} />
              </button>
              <button type="button" class="icon danger-text" title="Удалить на диске" aria-label="Удалить на диске"
                onClick={() => onDelete([item.path])}>
                <Trash2 size={17} />
              </button>
            </li>
          ))}
        </ul>
        {items.length >= 2 && (
          <div class="pending-actions">
            <button type="button" onClick={() => quietly(page_commands.restore(all))}>
              <Undo2 size={16} />
              Вернуть всё
            </button>
            <button type="button" class="danger-text" onClick={() => onDelete(all)}>
              <Trash2 size={16} />
              Удалить всё на диске
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
