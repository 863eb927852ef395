// The backup tab: one card per source, the add dialog and the run-all button.
import { useState } from 'preact/hooks';
import {
  CircleCheck, Clock, CloudOff, Database, ExternalLink, Folder, FolderOpen, Plus, RefreshCw, ShieldCheck,
  TriangleAlert, X,
} from 'lucide-preact';
import { page_commands, quietly } from './commands.js';
import { format_size, plural_form } from './format.js';
import { useCoreRecord } from './hooks.js';
import { Modal } from './modal.jsx';
import { BackupAddDialog } from './backup_add_dialog.jsx';

export const backup_state_looks = {
  waiting: { Icon: Clock, tone: '', title: 'Ждёт первой копии' },
  running: { Icon: RefreshCw, tone: 'busy', title: 'Копируется' },
  ok: { Icon: CircleCheck, tone: 'ok', title: 'Копия сделана' },
  busy: { Icon: Clock, tone: 'warn', title: 'Часть файлов занята' },
  offline: { Icon: CloudOff, tone: 'warn', title: 'Нет связи с диском' },
  error: { Icon: TriangleAlert, tone: 'danger', title: 'Не всё скопировано' },
  warning: { Icon: TriangleAlert, tone: 'danger', title: 'Копия приостановлена' },
};

export const schedule_options = [
  { hours: 1, label: 'Каждый час' },
  { hours: 4, label: 'Раз в 4 часа' },
  { hours: 24, label: 'Раз в сутки' },
];

// The look of a source's state line; a busy 1C base waits for its users to leave.
export function backup_look(source) {
  const look = backup_state_looks[source.state] ?? backup_state_looks.waiting;
  if (source.state === 'busy' && source.kind === '1c') return { ...look, title: 'Ждёт выхода из 1С' };
  return look;
}

// The state line's text: the worker's progress while running, else the state's title.
export function source_state_text(source, detail) {
  if (source.state === 'running') return detail || backup_look(source).title;
  return backup_look(source).title;
}

export function counts_text(source) {
  const gone = source.gone > 0 ? ` · удалено на компьютере, но сохранено на диске: ${source.gone}` : '';
  return `В копии ${source.files} ${plural_form(source.files, 'файл', 'файла', 'файлов')}, ${format_size(source.bytes)}${gone}`;
}

export function BackupTab() {
  const record = useCoreRecord(page_commands.backupState, 'backup');
  const [adding, setAdding] = useState(false);
  if (!record) return null;
  return (
    <>
      {record.sources.length === 0 ? (
        <div class="card intro">
          <ShieldCheck size={28} class="ok" />
          <h2>Резервная копия компьютера</h2>
          <p class="muted">
            Документы, рабочий стол и базы 1С будут сами копироваться на диск. Если компьютер сломается или его
            зашифрует вирус, файлы останутся на диске.
          </p>
          <button type="button" class="primary big" onClick={() => setAdding(true)}>
            <Plus size={18} />
            Выбрать, что копировать
          </button>
        </div>
      ) : (
        <>
          {record.sources.map((source) => (
            <BackupSourceCard key={source.id} source={source} detail={record.detail} />
          ))}
          <div class="actions">
            <button type="button" onClick={() => setAdding(true)}>
              <Plus size={17} />
              Добавить папку
            </button>
            <button type="button" onClick={() => quietly(page_commands.backupRun(null))}>
              <RefreshCw size={17} />
              Копировать всё
            </button>
          </div>
        </>
      )}
      <p class="small muted">
        Копия только добавляет: удаление на компьютере не удаляет файлы на диске, а прежние версии хранятся 30 дней. На
        диске копия лежит в папке «Резервные копии компьютеров / {record.device}».
      </p>
      {adding && <BackupAddDialog record={record} onClose={() => setAdding(false)} />}
    </>
  );
}

export function BackupSourceCard({ source, detail }) {
  const [removing, setRemoving] = useState(false);
  const { Icon, tone } = backup_look(source);
  const running = source.state === 'running';
  const KindIcon = source.kind === '1c' ? Database : Folder;
  return (
    <div class="card source">
      <div class="source-head">
        <KindIcon size={20} class="accent" />
        <div class="source-names">
          <strong title={source.name}>{source.name}</strong>
          <span class="small muted" title={source.path}>
            {source.path}
          </span>
        </div>
        <button type="button" class="icon" title="Убрать из копии" aria-label="Убрать из копии"
          onClick={() => setRemoving(true)}>
          <X size={17} />
        </button>
      </div>
      <div class={`source-state ${tone}`}>
        <Icon size={15} class={running ? 'spin' : ''} />
        <span>
          {source_state_text(source, detail)}
          {!running && source.last_ok && <span class="muted"> · последняя {source.last_ok}</span>}
        </span>
      </div>
      {source.message && <div class="source-message small">{source.message}</div>}
      <div class="small muted">{counts_text(source)}</div>
      {source.state === 'warning' && (
        <button type="button" class="primary" onClick={() => quietly(page_commands.backupAllow(source.id))}>
          Это мои изменения, продолжить
        </button>
      )}
      <div class="source-actions">
        <select aria-label="Как часто копировать" value={source.every_hours}
          onChange={(e) => quietly(page_commands.backupEvery(source.id, Number(e.currentTarget.value)))}>
          {schedule_options.map(({ hours, label }) => (
            <option key={hours} value={hours}>
              {label}
            </option>
          ))}
        </select>
        <button type="button" title="Скопировать сейчас" disabled={running}
          onClick={() => quietly(page_commands.backupRun(source.id))}>
          <RefreshCw size={16} /> Сейчас
        </button>
        <button type="button" class="icon" title="Копия на диске" aria-label="Копия на диске"
          onClick={() => quietly(page_commands.backupOpen(source.id, true))}>
          <ExternalLink size={17} />
        </button>
        <button type="button" class="icon" title="Папка на компьютере" aria-label="Папка на компьютере"
          onClick={() => quietly(page_commands.backupOpen(source.id, false))}>
          <FolderOpen size={17} />
        </button>
      </div>
      {removing && (
        <Modal title={`Больше не копировать «${source.name}»?`} onDismiss={() => setRemoving(false)}>
          <p class="muted">
            Новые изменения перестанут попадать на диск. Уже сделанная копия останется на диске, удалить её можно в
            браузере с подтверждениями.
          </p>
          <div class="row-actions">
            <button type="button" onClick={() => setRemoving(false)}>
              Отмена
            </button>
            <button type="button" class="danger" onClick={() => quietly(page_commands.backupRemove(source.id))}>
              Не копировать
            </button>
          </div>
        </Modal>
      )}
    </div>
  );
}
