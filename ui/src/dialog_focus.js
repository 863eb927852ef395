// The keyboard of the page's dialogs, shared by the modal box and the Safe's name forms: Escape
// presses the dialog's dismissing button, the focus starts on its first control and goes back
// where it came from when the dialog closes. A modal dialog also keeps the focus: the page
// behind it is inert while it is open, Tab and Shift+Tab go round its own controls, and when a
// step takes the focused control away (or disables it) the focus moves to the first control of
// what is shown now; so does a control drawn in the step ahead of the focus that the dialog
// placed, unless the user has moved it since.
import { useEffect, useRef } from 'preact/hooks';

const CONTROLS =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

// The controls inside `box` that can take the focus, in the order Tab visits them.
export function controls(box) {
  return [...box.querySelectorAll(CONTROLS)];
}

// Whether `element` is itself such a control.
export function is_control(element) {
  return element.matches(CONTROLS);
}

// The focus ring of a dialog follows the keyboard: the mouse hides it (the root element then
// carries the class `pointer`), a key and every focus move that the dialog makes itself show
// it. The web view marks a focus moved by script as visible only when the one before was, so
// the dialogs do not leave this to :focus-visible.
const root = document.documentElement;
document.addEventListener('pointerdown', () => root.classList.add('pointer'), true);
document.addEventListener('keydown', () => root.classList.remove('pointer'), true);

function move_focus(target) {
  root.classList.remove('pointer');
  target.focus();
}

// Where the focus goes in `box`: its first control, or the box itself when it has none.
function focus_first(box) {
  move_focus(controls(box)[0] ?? box);
}

function focus_last(box) {
  move_focus(controls(box).at(-1) ?? box);
}

// While the modal layer that holds `box` is open, the page behind it is inert: every element
// beside the layer or beside one of its ancestors, up to the body. A click, a script's focus()
// or a key cannot reach it, whatever the web view names the key; a focus that still lands
// outside (on what the page draws meanwhile) comes back to the dialog. A press on the dimmed
// layer around the box moves the focus nowhere: the web view would otherwise give it to the
// body, where keys reach no dialog. Gives back a function that undoes exactly that.
function hold_page(box) {
  const layer = box.parentElement;
  const made = [];
  for (let node = layer; node && node !== document.body; node = node.parentElement) {
    for (const other of node.parentElement?.children ?? []) {
      if (other !== node && !other.hasAttribute('inert')) {
        other.setAttribute('inert', '');
        made.push(other);
      }
    }
  }
  const pull_back = (event) => {
    if (!layer.contains(event.target)) focus_first(box);
  };
  const keep_focus = (event) => {
    if (!box.contains(event.target)) event.preventDefault();
  };
  document.addEventListener('focusin', pull_back);
  layer.addEventListener('mousedown', keep_focus);
  return () => {
    document.removeEventListener('focusin', pull_back);
    layer.removeEventListener('mousedown', keep_focus);
    for (const other of made) other.removeAttribute('inert');
  };
}

// `onDismiss` is what Escape does (null while no button dismisses the dialog); `trap` keeps the
// focus inside; a new `step` (any value naming what the dialog shows) moves the focus to its
// first control. Returns the ref and the key handler for the dialog's outer element, which
// needs tabIndex -1 when a step may show no control, and, for a trapping dialog, the focus
// handlers of the two edge guards that it puts before and after that element.
export function useDialogFocus(onDismiss, { trap, step }) {
  const ref = useRef(null);
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;
  // Taken while the dialog is first drawn, before any of its own controls takes the focus.
  const opener = useRef(undefined);
  if (opener.current === undefined) opener.current = document.activeElement;
  // The control the dialog itself last gave the focus to.
  const placed = useRef(null);
  function place(box) {
    focus_first(box);
    placed.current = document.activeElement;
  }

  useEffect(() => {
    const box = ref.current;
    const restore = trap ? hold_page(box) : () => {};
    return () => {
      restore();
      const back = opener.current;
      const here = document.activeElement;
      const lost = !here || here === document.body || box.contains(here);
      if (lost && back?.isConnected) back.focus();
    };
  }, []);

  useEffect(() => place(ref.current), [step]);

  // Within a step: a focus that left the modal dialog, rests on the box itself or on a control
  // that was disabled moves to the step's first control, and so does a focus still where the
  // dialog placed it once a control is drawn ahead of it (what the dialog was waiting for).
  useEffect(() => {
    const box = ref.current;
    const here = document.activeElement;
    if (!trap || !box) return;
    const lost = !box.contains(here) || here === box || here.disabled;
    const overtaken = here === placed.current && (controls(box)[0] ?? box) !== here;
    if (lost || overtaken) place(box);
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
      move_focus(items[next]);
    }
  }

  // The web view moves the focus onto a guard when it passes the dialog's first or last control
  // on a Tab that the key handler did not take (WebKitGTK names Shift+Tab "Unidentified"): the
  // guard before the box sends it round to the last control, the guard after it to the first.
  const guards = {
    before: () => focus_last(ref.current),
    after: () => focus_first(ref.current),
  };

  return { ref, onKeyDown, guards };
}
