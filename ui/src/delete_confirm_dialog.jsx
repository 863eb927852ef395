// The deletion dialog: starts a confirmation on the server and walks it through its factors.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Check, CircleCheck, Info, KeyRound, Mail, ShieldCheck, Smartphone, TriangleAlert } from 'lucide-preact';
import { page_commands } from './commands.js';
import { rejection_text } from './format.js';
import { Modal } from './modal.jsx';
import withdrawal_texts from './withdrawal_texts.json';

export const factor_looks = {
  password: { title: 'Пароль', hint: 'Введите пароль от диска', Icon: KeyRound },
  totp: { title: 'Аутентификатор', hint: 'Введите код из приложения на телефоне', Icon: Smartphone },
  email: { title: 'Почта', hint: 'Мы отправили код на вашу почту', Icon: Mail },
  new_email: { title: 'Новая почта', hint: 'Код на новый адрес', Icon: Mail },
};

// A factor the page does not know is shown under its own name.
export function factor_look(name) {
  return factor_looks[name] ?? { title: name, hint: '', Icon: ShieldCheck };
}

// The first required factor not yet done; null when all are done.
export function active_factor(confirmation) {
  return confirmation?.required.find((name) => !confirmation.done.includes(name)) ?? null;
}

// "a/b.txt" for one path; "5 объекта: a, b, c…" for several.
export function summary_text(paths) {
  if (paths.length === 1) return paths[0];
  return `${paths.length} объекта: ${paths.slice(0, 3).join(', ')}${paths.length > 3 ? '…' : ''}`;
}

// The outcome line of a failed or expired confirmation.
export function cancelled_text(failure) {
  return `Запрос отменён${failure ? `: ${failure}` : ''}. Файлы на диске не тронуты.`;
}

// The core's words for a confirmation it withdrew because of `path`, for each reason: back on
// the computer, deleted or moved on the disk, or changed there.
export function withdrawal_text(reason, path) {
  return withdrawal_texts[reason].replace('{}', () => path);
}

// The outcome line of a confirmation the dialog withdrew because `path` left the pending list,
// which tells no more than that (the core says more when it refuses a code).
export function left_list_text(path) {
  return `«${path}» больше нет среди удалённых на компьютере: его вернули на компьютер или изменили на диске. Удаление отменено.`;
}

// Whether a refused code is the core's withdrawal of the confirmation for one of `paths` (it
// looks at the computer and the disk itself when the code comes, before the page hears of any
// change).
function withdrawn_by_core(rejection, paths) {
  return paths.some((path) => Object.keys(withdrawal_texts).some((reason) => withdrawal_text(reason, path) === rejection));
}

// `start` opens the confirmation (by default a deletion of `paths` on the disk); `onClose`
// removes the dialog. The dialog names and deletes the target it was opened with: paths or a
// start given while it is open change neither what it shows nor what its confirmation deletes.
// `returned` names one of those paths once it has left the pending list (back on the computer,
// or deleted, moved or changed on the disk): the dialog then withdraws a confirmation still
// waiting for factors, as soon as no factor is on its way, sends none after it, and says that
// the path left the list.
export function DeleteConfirmDialog(props) {
  const [{ paths, start }] = useState(() => ({ paths: props.paths, start: props.start }));
  const { onClose, returned } = props;
  const [confirmation, setConfirmation] = useState(null);
  const [code, setCode] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  // Once the confirmation is withdrawn: { text } saying why. It stays so whatever the pending
  // list shows later.
  const [withdrawn, setWithdrawn] = useState(null);
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    (start ?? (() => page_commands.deleteRemote(paths)))().then(setConfirmation, (rejection) =>
      setError(rejection_text(rejection)),
    );
  }, []);

  const factor = active_factor(confirmation);
  const waiting = confirmation?.state === 'pending';
  // A path that left the list ends the asking at once, or, while a factor is on its way, once
  // its reply has come: that reply may have completed the deletion, which is then shown as such.
  const withdrawing = !withdrawn && waiting && !busy && !!returned;
  const withdrawal = withdrawn ?? (withdrawing ? { text: left_list_text(returned) } : null);
  const pending = waiting && !withdrawal;

  useEffect(() => {
    if (!withdrawing) return;
    setWithdrawn(withdrawal);
    page_commands.cancelConfirmation(confirmation.id).catch(() => {});
  }, [withdrawing]);

  async function submit(event) {
    event.preventDefault();
    setBusy(true);
    setError('');
    try {
      setConfirmation(await page_commands.submitFactor(confirmation.id, factor, code));
    } catch (rejection) {
      const text = rejection_text(rejection);
      if (withdrawn_by_core(text, paths)) setWithdrawn({ text });
      else setError(text);
    }
    setCode('');
    setBusy(false);
  }

  function cancel() {
    if (pending) page_commands.cancelConfirmation(confirmation.id).catch(() => {});
    onClose();
  }

  // The step shown, whose first control takes the focus, and what Escape does in it: the
  // step's "Отмена", "Закрыть" or "Готово"; nothing while the confirmation is being opened,
  // which has no button.
  const step = withdrawal ? 'withdrawn' : confirmation ? `${confirmation.state}/${factor}` : error ? 'failed-start' : 'opening';
  const outcome = !!withdrawal || ['completed', 'failed', 'expired'].includes(confirmation?.state);
  const dismiss = pending && factor ? cancel : (pending && !factor) || outcome || (!confirmation && error) ? onClose : null;

  return (
    <Modal title="Удалить на диске" onDismiss={dismiss} step={step}>
      <p class="summary">
        <strong>{summary_text(paths)}</strong>
        <span class="small muted">На диске всё попадёт в корзину на 30 дней и вернётся одной кнопкой.</span>
      </p>
      {confirmation && (
        <ol class="steps">
          {confirmation.required.map((name) => {
            const { title, Icon } = factor_look(name);
            const done = confirmation.done.includes(name);
            return (
              <li key={name} class={done ? 'done' : pending && name === factor ? 'active' : ''}>
                {done ? <Check size={15} /> : <Icon size={15} />}
                {title}
              </li>
            );
          })}
        </ol>
      )}
      {!confirmation && !error && <p class="muted">Отправляем код…</p>}
      {pending && factor && (
        <form class="form" onSubmit={submit}>
          <p class="muted">{factor_look(factor).hint}</p>
          <FactorInput key={factor} factor={factor} value={code} onChange={setCode} />
          {error && <p class="error">{error}</p>}
          <div class="row-actions">
            <button type="button" onClick={cancel}>
              Отмена
            </button>
            <button type="submit" class="danger" disabled={busy || !code.trim()}>
              Подтвердить
            </button>
          </div>
        </form>
      )}
      {pending && !factor && (
        <div class="row-actions">
          <button type="button" onClick={onClose}>
            Закрыть
          </button>
        </div>
      )}
      {confirmation?.state === 'completed' && (
        <div class="outcome">
          <CircleCheck size={48} class="ok" />
          <p>Удалено на диске. Файлы лежат в корзине диска 30 дней.</p>
          <button type="button" class="primary" onClick={onClose}>
            Готово
          </button>
        </div>
      )}
      {withdrawal && (
        <div class="outcome">
          <Info size={48} class="accent" />
          <p>{withdrawal.text}</p>
          <button type="button" onClick={onClose}>
            Закрыть
          </button>
        </div>
      )}
      {(confirmation?.state === 'failed' || confirmation?.state === 'expired') && (
        <div class="outcome">
          <TriangleAlert size={48} class="warn" />
          <p>{cancelled_text(confirmation.failure)}</p>
          <button type="button" onClick={onClose}>
            Закрыть
          </button>
        </div>
      )}
      {!confirmation && error && (
        <>
          <p class="error">{error}</p>
          <div class="row-actions">
            <button type="button" onClick={onClose}>
              Закрыть
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}

// Each factor gets a fresh field; the dialog moves the focus to it.
function FactorInput({ factor, value, onChange }) {
  const password = factor === 'password';
  return (
    <input type={password ? 'password' : 'text'} class={password ? '' : 'code'}
      inputMode={password ? undefined : 'numeric'} autocomplete={password ? 'current-password' : 'one-time-code'}
      aria-label={factor_look(factor).title} value={value} onInput={(e) => onChange(e.currentTarget.value)} />
  );
}
