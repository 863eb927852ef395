// A dialog over the whole window: the dimmed layer and the box that holds the dialog.
import { useId } from 'preact/hooks';

export function Modal({ title, children }) {
  const headingId = useId();
  return (
    <div class="overlay">
      <div class="modal" role="dialog" aria-modal="true" aria-labelledby={headingId}>
        <h2 id={headingId}>{title}</h2>
        {children}
      </div>
    </div>
  );
}
