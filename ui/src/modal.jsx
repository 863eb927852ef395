// A dialog over the whole window: the dimmed layer and the box that holds the dialog. Escape
// does what `onDismiss` does (nothing while it is null), the focus stays in the box, and each
// new `step` of the dialog starts on its first control.
import { useId } from 'preact/hooks';
import { useDialogFocus } from './dialog_focus.js';

export function Modal({ title, onDismiss, step, children }) {
  const headingId = useId();
  const { ref, onKeyDown, guards } = useDialogFocus(onDismiss, { trap: true, step });
  return (
    <div class="overlay">
      <span class="focus-guard" tabIndex={0} aria-hidden="true" onFocus={guards.before} />
      <div ref={ref} class="modal" role="dialog" aria-modal="true" aria-labelledby={headingId} tabIndex={-1}
        onKeyDown={onKeyDown}>
        <h2 id={headingId}>{title}</h2>
        {children}
      </div>
      <span class="focus-guard" tabIndex={0} aria-hidden="true" onFocus={guards.after} />
    </div>
  );
}
