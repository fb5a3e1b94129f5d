// Where the keyboard is in the editor while its parts are drawn again. The editor redraws whole
// parts (the rail, the bench, the stage, the inspector, a note) on nearly every change; the
// focus must never fall to the page, where the next Backspace or Delete would reach the stage.
//
// This is the one mechanism for every redraw: a new part only gives its controls ids
// (nameControls) and draws; it keeps no focus mark of its own. The control that has the focus
// is noted with up to NEIGHBOURS controls each side in the tab order. When a redraw draws it
// away, hides it or switches it off, the focus goes to that control drawn anew (same id, with
// its caret), else the nearest neighbour still there (after it, then before it; a Tab under
// way keeps its direction), else the fallback (the stage).
import { layerOpen, tabStops, usable } from './dom.js';

// Every control of a part gets an id of its own made of the part's name and the control's, the
// same each time the same scene and selection are drawn, so the focus finds its way back by id.
export function nameControls(box, part) {
  const taken = new Map();
  for (const el of box.querySelectorAll('button, input, select, textarea, summary, a[href], [tabindex]')) {
    if (el.id) continue;
    const group = el.closest('[role="group"]');
    const own = el.getAttribute('aria-label') || (el.labels && el.labels[0] && el.labels[0].textContent) || el.title || el.textContent;
    const name = ((group && group !== el ? group.getAttribute('aria-label') + ' ' : '') + own + ' ' + el.tagName)
      .toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
    const n = (taken.get(name) || 0) + 1;
    taken.set(name, n);
    el.id = part + '-' + name + (n > 1 ? '-' + n : '');
  }
}

const NEIGHBOURS = 8;

const caretOf = (el) => (el && typeof el.selectionStart === 'number' ? [el.selectionStart, el.selectionEnd, el.selectionDirection] : null);

// The element of that id, focused with the caret it had.
function focusWith(el, caret) {
  el.focus({ preventScroll: true });
  if (document.activeElement !== el) return false;
  if (caret) { try { el.setSelectionRange(...caret); } catch { /* not a text field */ } }
  return true;
}

let root = null;
let fallback = () => null;
let held = null;
let watch = null;
// A Tab leaving a control, until the move is over: the control's change may redraw its part
// mid-move, drawing away the control the focus was going to; the focus then moves on from the
// control's new copy in the Tab's direction.
let tabbing = null;

function noteFocus(e) {
  const el = e.target;
  if (!root || !(el instanceof Element) || !root.contains(el) || !el.id) { held = null; return; }
  const all = tabStops(root);
  const i = all.indexOf(el);
  const ids = (list) => list.map((x) => x.id).filter(Boolean);
  held = {
    el, id: el.id,
    next: i < 0 ? [] : ids(all.slice(i + 1, i + 1 + NEIGHBOURS)),
    prev: i < 0 ? [] : ids(all.slice(Math.max(0, i - NEIGHBOURS), i).reverse()),
  };
}

// A focus that left on purpose (a press on the page, another window) is not brought back. The
// browser also says the focus left when its element is being drawn away: that is told apart
// once the redraw is over.
function leftFocus(e) {
  const was = held;
  if (!was || e.target !== was.el || e.relatedTarget) return;
  queueMicrotask(() => { if (held === was && usable(was.el) && document.activeElement !== was.el) held = null; });
}

function settle() {
  if (!held || !root) return;
  const a = document.activeElement;
  const fell = !a || a === document.body || (a === held.el && !usable(a));
  if (!fell || (a !== held.el && usable(held.el))) return;
  const was = held;
  held = null;
  const t = tabbing && tabbing.id === was.id ? tabbing : null;
  const order = t ? (t.back ? [...was.prev, ...was.next] : [...was.next, ...was.prev]) : [was.id, ...was.next, ...was.prev];
  const caret = caretOf(was.el);
  for (const id of order) {
    const el = document.getElementById(id);
    if (usable(el) && root.contains(el) && focusWith(el, id === was.id ? caret : null)) return;
  }
  const f = fallback();
  if (f && f.isConnected) f.focus({ preventScroll: true });
}

// Past either end of the page's tab order the browser would leave the focus on the page, where
// a Backspace has nothing to act on but the editor: it goes round to the other end instead.
function onTab(e) {
  if (e.key !== 'Tab') return;
  const a = document.activeElement;
  if (root && !layerOpen() && a && a !== document.body) {
    const stops = tabStops(document);
    if (a === (e.shiftKey ? stops[0] : stops.at(-1))) {
      e.preventDefault();
      (e.shiftKey ? stops.at(-1) : stops[0]).focus();
      return;
    }
  }
  const t = a && a.id ? { id: a.id, back: e.shiftKey } : null;
  tabbing = t;
  setTimeout(() => {
    if (tabbing === t) tabbing = null;
    // The move ended on the page (its target was drawn away after the watch had settled): on
    // from the control's new copy.
    const b = document.activeElement;
    if (!t || !root || (b && b !== document.body)) return;
    const from = document.getElementById(t.id);
    const all = tabStops(root);
    const to = from && root.contains(from) ? all[all.indexOf(from) + (t.back ? -1 : 1)] || from : fallback();
    if (to && to.isConnected) to.focus({ preventScroll: true });
  }, 0);
}

// Watches the editor in box; whereTo gives the control the focus goes to when nothing near is left.
export function holdFocus(box, whereTo) {
  releaseFocus();
  root = box;
  fallback = whereTo;
  document.addEventListener('focusin', noteFocus);
  document.addEventListener('focusout', leftFocus);
  document.addEventListener('keydown', onTab, true);
  watch = new MutationObserver(settle);
  watch.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled', 'hidden'] });
}

export function releaseFocus() {
  if (watch) watch.disconnect();
  watch = null;
  held = null;
  root = null;
  document.removeEventListener('focusin', noteFocus);
  document.removeEventListener('focusout', leftFocus);
  document.removeEventListener('keydown', onTab, true);
}

// A typed value applies when its field is left (a stepper, a colour): the field is left and
// taken again, by id and with its caret (the change may have drawn it anew), so that a save
// from the keyboard has what the field shows.
export function leaveAndComeBack() {
  const a = document.activeElement;
  if (!root || !a || !root.contains(a) || !a.matches('input, select')) return;
  const caret = caretOf(a);
  a.blur();
  const el = a.id && document.getElementById(a.id);
  if (el && focusWith(el, caret)) return;
  settle();
}
