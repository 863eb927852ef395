// The Safe tab: the introduction while the Safe is off, the unlock form while it is closed,
// the browser while it is open. The Safe's state is asked when the tab is shown and every 30 s.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { ExternalLink, Lock, LockKeyhole } from 'lucide-preact';
import { page_commands, quietly } from './commands.js';
import { rejection_text } from './format.js';
import { useFocusOnShow } from './hooks.js';
import { SafeBrowser } from './safe_browser.jsx';

const REFRESH_MS = 30_000;

export function SafeTab() {
  const [safe, setSafe] = useState(null);
  const [error, setError] = useState('');
  // Whether the user has unlocked the Safe here: the browser that follows takes the focus.
  const [unlocked, setUnlocked] = useState(false);

  const refresh = useCallback(() => {
    page_commands.safeState().then(
      (reply) => {
        setSafe(reply);
        setError('');
      },
      (rejection) => setError(rejection_text(rejection)),
    );
  }, []);

  useEffect(() => {
    refresh();
    const timer = setInterval(refresh, REFRESH_MS);
    return () => clearInterval(timer);
  }, [refresh]);

  if (error) return <p class="error">{error}</p>;
  if (!safe) return null;
  if (!safe.enabled) {
    return (
      <div class="card intro">
        <LockKeyhole size={28} class="ok" />
        <h2>«Сейф» с шифрованием</h2>
        <p class="muted">
          Файлы «Сейфа» шифруются на вашем устройстве, и прочитать их можете только вы. Включите «Сейф» в браузере: там
          задаётся фраза и выдаётся ключ восстановления. Потом он откроется и здесь.
        </p>
        <button type="button" class="primary big" onClick={() => quietly(page_commands.openWeb('vault'))}>
          <ExternalLink size={18} /> Включить в браузере
        </button>
      </div>
    );
  }
  if (!safe.open) {
    return (
      <SafeUnlockForm
        onOpen={() => {
          setUnlocked(true);
          refresh();
        }} />
    );
  }
  return <SafeBrowser onLocked={refresh} takeFocus={unlocked} />;
}

export function SafeUnlockForm({ onOpen }) {
  const [secret, setSecret] = useState('');
  const [recovery, setRecovery] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  async function submit(event) {
    event.preventDefault();
    setBusy(true);
    setError('');
    try {
      await page_commands.safeUnlock(secret, recovery);
      setSecret('');
      onOpen();
    } catch (rejection) {
      setError(rejection_text(rejection));
    }
    setBusy(false);
  }

  function switchMode() {
    setRecovery(!recovery);
    setSecret('');
    setError('');
  }

  return (
    <form class="card intro form safe-lock" onSubmit={submit}>
      <Lock size={28} class="ok" />
      <h2>«Сейф» закрыт</h2>
      <p class="muted">Файлы «Сейфа» зашифрованы. Откройте его той же фразой, что и в браузере.</p>
      <label>
        {recovery ? 'Ключ восстановления' : 'Фраза для «Сейфа»'}
        <SecretInput key={recovery} recovery={recovery} value={secret} onChange={setSecret} />
      </label>
      {error && <p class="error">{error}</p>}
      <button type="submit" class="primary big" disabled={busy}>
        {busy ? 'Проверяем…' : 'Открыть'}
      </button>
      <button type="button" class="text small" onClick={switchMode}>
        {recovery ? 'Открыть фразой' : 'Забыли фразу? Ключ восстановления'}
      </button>
    </form>
  );
}

function SecretInput({ recovery, value, onChange }) {
  const ref = useFocusOnShow();
  return (
    <input ref={ref} type={recovery ? 'text' : 'password'} required autocomplete="off" spellcheck={false} value={value}
      onInput={(e) => onChange(e.currentTarget.value)} />
  );
}
