// The update bar: a verified new version waits; it installs itself, or now on request.
import { useState } from 'preact/hooks';
import { Download } from 'lucide-preact';
import { page_commands } from './commands.js';
import { rejection_text } from './format.js';

export function UpdateBar({ update }) {
  // A bar that goes away takes its error text with it.
  return update?.ready ? <ReadyBar update={update} /> : null;
}

function ReadyBar({ update }) {
  const [error, setError] = useState('');
  const install = () => page_commands.installUpdate().catch((rejection) => setError(rejection_text(rejection)));
  return (
    <div class="notice update-bar">
      <Download size={18} />
      <span>
        Готова новая версия {update.available}. Установится сама, когда синхронизация закончит.
        {error && (
          <>
            {' '}
            <span class="danger-text">{error}</span>
          </>
        )}
      </span>
      <button type="button" class="primary" disabled={update.installing} onClick={install}>
        {update.installing ? 'Ставим…' : 'Обновить сейчас'}
      </button>
    </div>
  );
}
