// The sync tab: the Status card, the sync controls, the company note and the pending list.
import { useState } from 'preact/hooks';
import {
  Building2, CircleCheck, CloudOff, ExternalLink, FolderOpen, Pause, Play, RefreshCw, TriangleAlert,
} from 'lucide-preact';
import { page_commands, quietly } from './commands.js';
import { PendingList, first_no_longer_pending } from './pending_list.jsx';
import { DeleteConfirmDialog } from './delete_confirm_dialog.jsx';

export const status_looks = {
  idle: { Icon: CircleCheck, tone: 'ok' },
  syncing: { Icon: RefreshCw, tone: 'busy' },
  paused: { Icon: Pause, tone: '' },
  offline: { Icon: CloudOff, tone: 'warn' },
  warning: { Icon: TriangleAlert, tone: 'danger' },
  error: { Icon: TriangleAlert, tone: 'danger' },
};

// A pass that ended with items left out ("Синхронизировано не всё"): the only idle state whose
// status has a detail, the list of what was left out and why.
const incomplete_look = { Icon: TriangleAlert, tone: 'warn' };

// The icon and tone of the status card, and whether its detail shows whole, wrapped, rather than
// cut to one line. Idle with items deleted on the computer is a warning; idle with a detail is
// not all synced and looks unlike all synced; the detail of either and of a danger is read whole.
export function status_look(status) {
  const idle = status.state === 'idle';
  const look = idle && status.detail ? incomplete_look : status_looks[status.state] ?? status_looks.paused;
  const tone = idle && status.pending.length > 0 ? 'warn' : look.tone;
  return { Icon: look.Icon, tone, whole: look === incomplete_look || tone === 'danger' };
}

export function SyncTab({ status }) {
  // Held here, not by the list, so that the dialog stays when the list empties meanwhile.
  const [deleting, setDeleting] = useState(null);
  const { Icon, tone, whole } = status_look(status);
  const { state } = status;
  const paused = state === 'paused';
  const warning = state === 'warning';

  return (
    <>
      <div class={`card status ${tone}`}>
        <Icon size={28} class={state === 'syncing' ? 'spin' : ''} />
        <div class="status-text">
          <strong>{status.message || 'Синхронизация'}</strong>
          {status.detail && (
            <div class={`detail muted${whole ? ' whole' : ''}`} title={status.detail}>
              {status.detail}
            </div>
          )}
          {status.last_sync && state === 'idle' && <div class="small muted">Проверено в {status.last_sync}</div>}
        </div>
      </div>
      {warning && (
        <button type="button" class="primary big" onClick={() => quietly(page_commands.allowMassChange())}>
          Это мои изменения, продолжить
        </button>
      )}
      <div class="actions">
        <button type="button" onClick={() => quietly(page_commands.openFolder())}>
          <FolderOpen size={17} />
          Открыть папку
        </button>
        <button type="button" onClick={() => quietly(page_commands.openWeb())}>
          <ExternalLink size={17} />
          Диск в браузере
        </button>
        <button type="button" disabled={warning} onClick={() => quietly(page_commands.pause(!paused))}>
          {paused ? <Play size={17} /> : <Pause size={17} />}
          {paused ? 'Продолжить' : 'Пауза'}
        </button>
        <button type="button" disabled={paused || warning} onClick={() => quietly(page_commands.syncNow())}>
          <RefreshCw size={17} />
          Проверить
        </button>
      </div>
      {status.company && (
        <div class="notice">
          <Building2 size={18} />
          <span>
            Папки компании «{status.company}» лежат в подпапке «Файлы компании». Удаление в них одобряет владелец
            компании.
          </span>
        </div>
      )}
      {status.pending.length > 0 && <PendingList items={status.pending} onDelete={setDeleting} />}
      {deleting && (
        <DeleteConfirmDialog paths={deleting} returned={first_no_longer_pending(deleting, status.pending)}
          onClose={() => setDeleting(null)} />
      )}
    </>
  );
}
