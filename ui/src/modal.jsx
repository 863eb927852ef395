// A dialog over the whole window: the dimmed layer and the box that holds the dialog. Escape
// does what `onDismiss` does (nothing while it is null), the focus stays in the box, and each
// new `step` of the dialog starts on its first control.
import { useId } from 'preact/hooks';
import { useDialogFocus } from './dialog_focus.js';

export function Modal({ title, onDismiss, step, children }) {
  const headingId = useId();
  const { ref, onKeyDown } = useDialogFocus(onDismiss, { trap: true, step });
  return (
    <div class="overlay">
      <div ref={ref} class="modal" role="dialog" aria-modal="true" aria-labelledby={headingId} tabIndex={-1}
        onKeyDown={onKeyDown}>
        <h2 id={headingId}>{title}</h2>
        {children}
      </div>
    </div>
  );
}
