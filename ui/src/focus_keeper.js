// When the control that has the focus goes away with what the page stops showing (a restored
// pending row, a source no longer copied, the introduction that the first source replaces),
// the focus moves to the nearest control left in its place instead of falling to the body,
// where keys reach nothing: the first control after the part that went, within the closest
// container still shown, else the first control of the nearest part before it. The dialogs
// place their own focus and are left to it; a screen that places the focus itself does so
// after this.
import { controls, is_control } from './dialog_focus.js';

// The first control in `node` or `node` itself that Tab reaches: not behind a modal dialog and
// not one of a dialog's edge guards.
function first_control(node) {
  if (node.nodeType !== Node.ELEMENT_NODE) return null;
  const reachable = (item) => is_control(item) && item.tabIndex >= 0 && !item.closest('[inert], [aria-hidden="true"]');
  return [node, ...controls(node)].find(reachable) ?? null;
}

// The nearest control to the place `at` among the children of `parent`, searching outwards
// from `parent` up to the body.
function nearest_control(parent, at) {
  let after = at;
  let before = at;
  for (let node = parent; node; ) {
    const kids = [...node.childNodes];
    const found = [...kids.slice(after), ...kids.slice(0, before).reverse()].map(first_control).find(Boolean);
    if (found) return found;
    if (node === document.body) return null;
    const above = node.parentNode;
    before = [...above.childNodes].indexOf(node);
    after = before + 1;
    node = above;
  }
  return null;
}

// The removal among `records` that took `gone` out of the page, followed up through removals
// of its container; gives back where it was: the container still shown and the index there.
function place_of(records, gone) {
  for (let node = gone, left = records.length; left > 0; left -= 1) {
    const record = records.find((r) => [...r.removedNodes].some((removed) => removed.contains(node)));
    if (!record) return null;
    if (record.target.isConnected) {
      const kids = [...record.target.childNodes];
      const next = kids.indexOf(record.nextSibling);
      const previous = kids.indexOf(record.previousSibling);
      return { parent: record.target, at: next >= 0 ? next : previous >= 0 ? previous + 1 : kids.length };
    }
    node = record.target;
  }
  return null;
}

// Installs the keeper on the page's document, once.
let installed = false;
export function keep_focus_in_place() {
  if (installed) return;
  installed = true;
  let last = null;
  document.addEventListener('focusin', (event) => {
    last = event.target;
  });
  new MutationObserver((records) => {
    const here = document.activeElement;
    if (!last || last.isConnected || (here && here !== document.body)) return;
    const place = place_of(records, last);
    last = null;
    if (!place || place.parent.closest('[role="dialog"]')) return;
    nearest_control(place.parent, place.at)?.focus();
  }).observe(document.body, { childList: true, subtree: true });
}
