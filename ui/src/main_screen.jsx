// The main screen: header, update bar, the three tabs and the footer.
import { useState } from 'preact/hooks';
import { Folder, LockKeyhole, LogOut, RefreshCw, ShieldCheck } from 'lucide-preact';
import { page_commands, quietly } from './commands.js';
import { useCoreRecord } from './hooks.js';
import { Logo } from './logo.jsx';
import { store_tab, stored_tab } from './tab_storage.js';
import { UpdateBar } from './update_bar.jsx';
import { SyncTab } from './sync_tab.jsx';
import { BackupTab } from './backup_tab.jsx';
import { SafeTab } from './safe_tab.jsx';

const TABS = [
  { key: 'sync', label: 'Синхронизация', Icon: RefreshCw },
  { key: 'backup', label: 'Резервная копия', Icon: ShieldCheck },
  { key: 'safe', label: 'Сейф', Icon: LockKeyhole },
];

// The UpdateState, asked once and then followed, for as long as the main screen is shown.
export function watch_update_state() {
  return useCoreRecord(page_commands.updateState, 'update');
}

export function MainScreen({ status }) {
  const update = watch_update_state();
  const [tab, setTab] = useState(stored_tab);

  function choose(key) {
    setTab(key);
    store_tab(key);
  }

  return (
    <div class="screen main">
      <header class="top">
        <Logo height={26} />
        <span class="account" title={status.email ?? ''}>
          {status.name ?? status.email}
        </span>
      </header>
      <UpdateBar update={update} />
      <div class="tabs" role="tablist">
        {TABS.map(({ key, label, Icon }) => (
          <button key={key} type="button" role="tab" aria-selected={tab === key} class={tab === key ? 'on' : ''}
            onClick={() => choose(key)}>
            <Icon size={16} />
            {label}
          </button>
        ))}
      </div>
      <div class="tab-body" role="tabpanel">
        {tab === 'backup' ? <BackupTab /> : tab === 'safe' ? <SafeTab /> : <SyncTab status={status} />}
      </div>
      <footer class="foot">
        <Folder size={15} />
        <span class="folder path-tail" title={status.folder}>{`\u200e${status.folder}\u200e`}</span>
        {update && <span class="version">Версия {update.current}</span>}
        <button type="button" class="text" onClick={() => quietly(page_commands.logout())}>
          <LogOut size={15} />
          Выйти
        </button>
      </footer>
    </div>
  );
}
