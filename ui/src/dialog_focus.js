// The keyboard of the page's dialogs, shared by the modal box and the Safe's name forms: Escape
// presses the dialog's dismissing button, the focus starts on its first control and goes back
// where it came from when the dialog closes. A modal dialog also keeps the focus: Tab and
// Shift+Tab go round its own controls, and when a step takes the focused control away (or
// disables it) the focus moves to the first control of what is shown now.
import { useEffect, useRef } from 'preact/hooks';

const CONTROLS =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

function controls(box) {
  return [...box.querySelectorAll(CONTROLS)];
}

// Where the focus goes in `box`: its first control, or the box itself when it has none.
function focus_first(box) {
  (controls(box)[0] ?? box).focus();
}

// `onDismiss` is what Escape does (null while no button dismisses the dialog); `trap` keeps the
// focus inside; a new `step` (any value naming what the dialog shows) moves the focus to its
// first control. Returns the ref and the key handler for the dialog's outer element, which
// needs tabIndex -1 when a step may show no control.
export function useDialogFocus(onDismiss, { trap, step }) {
  const ref = useRef(null);
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;
  // Taken while the dialog is first drawn, before any of its own controls takes the focus.
  const opener = useRef(undefined);
  if (opener.current === undefined) opener.current = document.activeElement;

  useEffect(() => {
    const box = ref.current;
    return () => {
      const back = opener.current;
      const here = document.activeElement;
      const lost = !here || here === document.body || box.contains(here);
      if (lost && back?.isConnected) back.focus();
    };
  }, []);

  useEffect(() => focus_first(ref.current), [step]);

  // Within a step: a focus that left the modal dialog, rests on the box itself or on a control
  // that was disabled moves to the step's first control.
  useEffect(() => {
    const box = ref.current;
    const here = document.activeElement;
    if (trap && box && (!box.contains(here) || here === box || here.disabled)) focus_first(box);
  });

  function onKeyDown(event) {
    if (event.key === 'Escape') {
      if (!dismiss.current) return;
      event.preventDefault();
      event.stopPropagation();
      dismiss.current();
    } else if (event.key === 'Tab' && trap) {
      event.preventDefault();
      const items = controls(ref.current);
      if (items.length === 0) return;
      const at = items.indexOf(document.activeElement);
      const step = event.shiftKey ? -1 : 1;
      const next = at < 0 ? (event.shiftKey ? items.length - 1 : 0) : (at + step + items.length) % items.length;
      items[next].focus();
    }
  }

  return { ref, onKeyDown };
}
