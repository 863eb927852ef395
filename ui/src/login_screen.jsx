// The login screen: e-mail and password, then, when the server asks for it, the code step.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ExternalLink } from 'lucide-preact';
import { page_commands, quietly } from './commands.js';
import { rejection_text } from './format.js';
import { useFocusOnShow } from './hooks.js';
import { Logo } from './logo.jsx';
import { DEFAULT_SERVER } from './config.js';

// What a code may hold: digits, Latin letters and "-" (backup codes); the rest is dropped.
// A server that answers a refused code by asking for a code again gets this under the field,
// so that the refusal does not pass unseen.
const CODE_REFUSED = 'Неверный код';

export function keep_code_characters(text) {
  return text.replace(/[^0-9A-Za-z-]/g, '');
}

export function LoginScreen({ status }) {
  const [server, setServer] = useState(() => status.server || DEFAULT_SERVER);
  const [serverShown, setServerShown] = useState(false);
  const [email, setEmail] = useState(() => status.email ?? '');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [codeStep, setCodeStep] = useState(false);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const emailRef = useRef(null);
  const passwordRef = useRef(null);

  // Typing goes somewhere from the start: into the first field that is still empty.
  useEffect(() => {
    const first = [emailRef.current, passwordRef.current].find((field) => field && !field.value);
    first?.focus();
  }, []);

  async function submit(event) {
    event.preventDefault();
    setBusy(true);
    setError('');
    try {
      await page_commands.login(server, email, password, codeStep ? code : null);
    } catch (rejection) {
      if (rejection === 'need_totp' && !codeStep) {
        setCodeStep(true);
      } else {
        setError(rejection === 'need_totp' ? CODE_REFUSED : rejection_text(rejection));
        setCode('');
      }
    }
    setBusy(false);
  }

  function back() {
    setCodeStep(false);
    setCode('');
  }

  return (
    <form class="screen form" onSubmit={submit}>
      <div class="brand">
        <Logo height={34} />
      </div>
      <h1>{codeStep ? 'Код из приложения' : 'Вход'}</h1>
      {status.message && <div class="notice warn">{status.message}</div>}
      {codeStep ? (
        <>
          <p class="muted">Введите шесть цифр из приложения-аутентификатора на телефоне.</p>
          <CodeInput value={code} onChange={setCode} />
          <p class="small muted">Нет телефона? Введите резервный код.</p>
        </>
      ) : (
        <>
          <label>
            Почта
            <input ref={emailRef} type="email" name="email" autocomplete="username" required value={email}
              onInput={(e) => setEmail(e.currentTarget.value)} />
          </label>
          <label>
            Пароль
            <input ref={passwordRef} type="password" name="password" autocomplete="current-password" required value={password}
              onInput={(e) => setPassword(e.currentTarget.value)} />
          </label>
          {serverShown ? (
            <ServerInput value={server} onChange={setServer} />
          ) : (
            <button type="button" class="text small" onClick={() => setServerShown(true)}>
              Другой адрес диска
            </button>
          )}
        </>
      )}
      {error && <p class="error">{error}</p>}
      <button type="submit" class="primary big" disabled={busy || (codeStep && code.trim().length < 6)}>
        {busy ? 'Проверяем…' : 'Войти'}
      </button>
      {codeStep ? (
        <button type="button" class="text" onClick={back}>
          Назад
        </button>
      ) : (
        <button type="button" class="text" onClick={() => quietly(page_commands.openWeb('login'))}>
          Нет аккаунта? Создать на сайте <ExternalLink size={15} />
        </button>
      )}
    </form>
  );
}

// Shown in place of the button "Другой адрес диска", which had the focus: the field takes it.
function ServerInput({ value, onChange }) {
  const ref = useFocusOnShow();
  return (
    <label>
      Адрес диска
      <input ref={ref} type="text" name="server" inputMode="url" required value={value}
        onInput={(e) => onChange(e.currentTarget.value)} />
    </label>
  );
}

function CodeInput({ value, onChange }) {
  const ref = useFocusOnShow();
  return (
    <input ref={ref} class="code" type="text" inputMode="numeric" autocomplete="one-time-code" placeholder="000000"
      aria-label="Код из приложения" value={value}
      onInput={(e) => {
        const kept = keep_code_characters(e.currentTarget.value);
        e.currentTarget.value = kept;
        onChange(kept);
      }} />
  );
}
