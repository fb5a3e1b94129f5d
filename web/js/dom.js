// The small DOM toolkit every page builds with. Nothing here touches the document at import,
// so Node tests can import the formatting helpers.

export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k === 'class') el.className = v;
    else if (k === 'style' && typeof v === 'object') Object.assign(el.style, v);
    else if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
    else if (k === 'html') el.innerHTML = v; // only ever the icon constants below
    else if (k in el && k !== 'list' && typeof v !== 'string') el[k] = v;
    else el.setAttribute(k, v === true ? '' : String(v));
  }
  append(el, children);
  return el;
}

function append(el, kids) {
  for (const c of kids) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) append(el, c);
    else if (typeof c === 'object' && 'nodeType' in c) el.appendChild(c);
    else el.appendChild(document.createTextNode(String(c)));
  }
}

export const $ = (sel, root) => (root || document).querySelector(sel);

// The colour darkened in steps, keeping its hue, until text in it reads at 4.5:1 on the given
// light surface (the quiet fill by default); on white it is dark enough to carry white text.
export function readableColour(hex, on = '#EEF1F4') {
  const six = (x) => { const t = String(x).replace(/^#/, ''); return t.length === 3 || t.length === 4 ? [...t.slice(0, 3)].map((d) => d + d).join('') : t.slice(0, 6); };
  const rgb = (x) => { const t = six(x); return [0, 2, 4].map((i) => parseInt(t.slice(i, i + 2), 16) || 0); };
  const lum = (c) => {
    const [r, g, b] = c.map((v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const bg = lum(rgb(on));
  const ratio = (c) => { const l = lum(c); return (Math.max(l, bg) + 0.05) / (Math.min(l, bg) + 0.05); };
  let c = rgb(hex);
  for (let k = 0; k < 40 && ratio(c) < 4.5; k++) c = c.map((v) => Math.floor(v * 0.95));
  return '#' + c.map((v) => v.toString(16).padStart(2, '0').toUpperCase()).join('');
}

export function toast(message, bad) {
  const box = document.getElementById('toasts');
  if (!box) return;
  const t = h('div', { class: 'toast' + (bad ? ' bad' : ''), role: bad ? 'alert' : 'status' }, bad ? alertText(message) : String(message));
  box.appendChild(t);
  setTimeout(() => t.remove(), bad ? 6500 : 3200);
}

// A failed request's message as an alert toast; the catch handler of the pages. sentence: what
// failed, in the page's words, before the program's own.
export function fail(e, sentence) {
  const m = e && e.message !== undefined ? e.message : e;
  toast(sentence ? plainError(sentence, m) : m, true);
}

// What an alert says. The program's refusals and the browser's errors are lower-case fragments
// ("pad not connected", "400 Bad Request"): they never stand alone, but follow a sentence of
// the page's own, in brackets. A page's own sentence starts with a capital.
export function alertText(message, sentence = "Studio couldn't do that.") {
  const m = String(message ?? '').trim();
  return /^[A-Z]/.test(m) ? m : plainError(sentence, m);
}

// A failure as people read it: one sentence of what failed and what to do, then the system's
// own words in brackets (they are what a search or a support question needs). Words with
// brackets of their own are quoted instead, so no bracket ends up inside another.
export function plainError(sentence, detail) {
  const d = String(detail ?? '').trim();
  if (!d || d === sentence) return sentence;
  return /[()]/.test(d) ? sentence + ' “' + d + '”' : sentence + ' (' + d + ')';
}

// replaceChildren takes neither arrays nor skipped (null) parts: flatten and drop them first.
export function fill(el, ...kids) {
  el.replaceChildren(...kids.flat(Infinity).filter((k) => k !== null && k !== undefined && k !== false));
}

// A drop-down of [value, label] choices showing value; onchange gets the chosen value.
export function choice(choices, value, onchange, attrs) {
  const sel = h('select', { ...(attrs || {}), onchange: () => onchange(sel.value) },
    choices.map(([v, label]) => h('option', { value: String(v) }, label)));
  sel.value = String(value);
  return sel;
}

// One toast per running job, its text updated in place; it goes when the job says it is done
// (or a while after its last word).
const progress = new Map();
export function progressToast(key, message) {
  const box = document.getElementById('toasts');
  if (!box) return;
  let p = progress.get(key);
  if (!p || !p.el.isConnected) {
    p = { el: h('div', { class: 'toast', role: 'status' }), timer: null };
    progress.set(key, p);
    box.appendChild(p.el);
  }
  p.el.textContent = String(message);
  clearTimeout(p.timer);
  p.timer = setTimeout(() => progressDone(key), 8000);
}
export function progressDone(key) {
  const p = progress.get(key);
  if (!p) return;
  clearTimeout(p.timer);
  p.el.remove();
  progress.delete(key);
}

export function debounce(fn, ms) {
  let timer = null;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => fn(...args), ms);
  };
}

// Open dialogs and popovers, the last opened on top. While any is open the keys are its own:
// Escape closes the topmost and nothing else, Tab stays inside a dialog, and pages ask
// layerOpen() before a shortcut acts on what lies behind.
const layers = [];
export const layerOpen = () => layers.length > 0;

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

// The controls a Tab reaches in box, in order: what the browser would stop on (a summary too).
export const usable = (el) => !!el && el.isConnected && !el.disabled && el.getClientRects().length > 0;
export const tabStops = (box) => [...box.querySelectorAll('button, input, select, textarea, summary, a[href], [tabindex]')]
  .filter((el) => el.tabIndex >= 0 && usable(el));

function onLayerKey(e) {
  const top = layers[layers.length - 1];
  if (!top) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopImmediatePropagation();
    top.close();
    return;
  }
  if (e.key === 'Tab' && top.trap) {
    const f = [...top.el.querySelectorAll(FOCUSABLE)].filter((x) => !x.disabled && x.getClientRects().length);
    if (!f.length) return;
    const a = document.activeElement;
    const out = !top.el.contains(a);
    if (e.shiftKey && (out || a === f[0])) { e.preventDefault(); f[f.length - 1].focus(); }
    else if (!e.shiftKey && (out || a === f[f.length - 1])) { e.preventDefault(); f[0].focus(); }
  }
}

function pushLayer(layer) {
  if (!layers.length) document.addEventListener('keydown', onLayerKey, true);
  layers.push(layer);
}

function dropLayer(layer) {
  const i = layers.indexOf(layer);
  if (i >= 0) layers.splice(i, 1);
  if (!layers.length) document.removeEventListener('keydown', onLayerKey, true);
}

// Focus goes back to where it came from when the layer held it (or nothing holds it now):
// a press elsewhere has put it where the user wanted.
function giveBack(box, to) {
  const a = document.activeElement;
  if (!to || !to.isConnected || !(box.contains(a) || !a || a === document.body)) return;
  to.focus({ preventScroll: true });
}

export function modal({ title, intro, body, actions }) {
  const back = h('div', { class: 'modal-back' });
  const opener = document.activeElement;
  let open = true;
  const close = () => {
    if (!open) return;
    open = false;
    dropLayer(layer);
    giveBack(back, opener);
    back.remove();
  };
  const buttons = (actions || []).map((a) =>
    h('button', {
      type: 'button', class: 'btn' + (a.primary ? ' primary' : '') + (a.danger ? ' danger' : ''),
      onclick: () => { if (!a.onClick || a.onClick() !== false) close(); },
    }, a.label));
  const dialog = h('div', { class: 'modal', role: 'dialog', 'aria-modal': 'true', 'aria-label': title },
    h('div', { class: 'modal-head' }, h('h2', {}, title), intro ? h('p', { class: 'muted' }, intro) : null),
    h('div', { class: 'modal-body' }, body),
    h('div', { class: 'modal-actions' }, buttons));
  back.appendChild(dialog);
  back.addEventListener('mousedown', (e) => { if (e.target === back) close(); });
  const layer = { el: dialog, close, trap: true };
  pushLayer(layer);
  document.body.appendChild(back);
  setTimeout(() => {
    if (!open) return;
    const f = dialog.querySelector('button, input, select, textarea, [tabindex]');
    if (f) f.focus();
  }, 30);
  return { close, dialog };
}

const openPops = new Set();

export function closePopovers() {
  for (const c of [...openPops]) c(true);
}

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// Where a popover of w × want pixels goes in a view of W × H. Without rects to keep clear it
// opens 6 px below the anchor, or above it when it would come within 10 px of the bottom. With
// them (the field it fills, the action row, the header…) it opens below the anchor and those
// rects, else beside them, else above, and never over any of them; it takes the first place
// where it fits whole, else the roomiest, and its height shrinks to the room there.
export function placePopover(a, w, want, W, H, keep) {
  const left0 = Math.max(10, Math.min(a.left, W - 12 - w));
  if (!keep || !keep.length) {
    let top = a.bottom + 6;
    if (top + want > H - 10) top = Math.max(10, a.top - 6 - want);
    return { left: left0, top, height: want };
  }
  const near = keep.filter((r) => r.near).concat([a]);
  const g = {
    left: Math.min(...near.map((r) => r.left)), right: Math.max(...near.map((r) => r.right)),
    top: Math.min(...near.map((r) => r.top)), bottom: Math.max(...near.map((r) => r.bottom)),
  };
  // The lowest top a box spanning [l, l + w) may have: below every kept rect above the group.
  const floor = (l) => Math.max(10, ...keep.filter((r) => r.bottom <= g.top && r.left < l + w && l < r.right).map((r) => r.bottom + 6));
  const spots = [];
  spots.push({ left: left0, top: g.bottom + 6, room: H - 10 - (g.bottom + 6) });
  const besideLeft = g.left - 8 - w;
  if (besideLeft >= 10) { const t = Math.max(floor(besideLeft), Math.min(g.top, H - 10 - want)); spots.push({ left: besideLeft, top: t, room: H - 10 - t }); }
  const besideRight = g.right + 8;
  if (besideRight + w <= W - 10) { const t = Math.max(floor(besideRight), Math.min(g.top, H - 10 - want)); spots.push({ left: besideRight, top: t, room: H - 10 - t }); }
  const ceiling = floor(left0);
  const aboveRoom = g.top - 6 - ceiling;
  spots.push({ left: left0, top: Math.max(ceiling, g.top - 6 - want), room: aboveRoom });
  const clear = spots.filter((p) => p.room > 0 && !keep.some((r) => overlaps(r, { left: p.left, right: p.left + w, top: p.top, bottom: p.top + Math.min(want, p.room) })));
  const pick = clear.find((p) => p.room >= want) || clear.sort((x, y) => y.room - x.room)[0] || spots[0];
  return { left: pick.left, top: pick.top, height: Math.max(0, Math.min(want, pick.room)) };
}

// Scrolls the nearest area that scrolls (a panel, else the page) so el sits near its top; only
// areas that really scroll move, never a body that hides its overflow. Whether anything moved.
function scrollNearTop(el) {
  const top = el.getBoundingClientRect().top;
  for (let p = el.parentElement; p && p !== document.body && p !== document.documentElement; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if ((o === 'auto' || o === 'scroll') && p.scrollHeight > p.clientHeight) {
      const was = p.scrollTop;
      p.scrollTop += top - p.getBoundingClientRect().top - 10;
      if (p.scrollTop !== was) return true;
    }
  }
  const doc = document.scrollingElement;
  if (!doc || getComputedStyle(document.body).overflowY === 'hidden' || doc.scrollHeight <= doc.clientHeight) return false;
  const was = doc.scrollTop;
  doc.scrollTop += top - 10;
  return doc.scrollTop !== was;
}

// keep: elements the box must never cover; the first ones marked near (the field it fills) are
// what it opens beside. returnTo: where the focus goes when the box closes while holding it
// (the field it fills; the anchor when not given).
export function popover(anchor, content, { width = 360, onClose, keep, near, returnTo } = {}) {
  closePopovers();
  const box = h('div', { class: 'pop', style: { width: Math.min(width, window.innerWidth - 22) + 'px' } }, content);
  document.body.appendChild(box);
  const w = box.offsetWidth || width;
  const measured = box.offsetHeight || 440;
  const want = Math.min(440, measured);
  const rectOf = (el, isNear) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, near: isNear }; };
  const place = () => {
    const kept = keep || near ? [...(near || []).map((el) => rectOf(el, true)), ...(keep || []).filter(Boolean).map((el) => rectOf(el, false))]
      .filter((r) => r.right > r.left && r.bottom > r.top) : null;
    const p = placePopover(anchor.getBoundingClientRect(), w, want, window.innerWidth, window.innerHeight, kept);
    box.style.top = p.top + 'px';
    box.style.left = p.left + 'px';
    if (kept) box.style.maxHeight = p.height + 'px';
    return p;
  };
  // No roomy place beside or below a field low in the window: bring the field up first.
  if (place().height < Math.min(want, 240) && near && near.length && scrollNearTop(near[0])) place();
  const onDown = (e) => {
    if (!box.contains(e.target) && !anchor.contains(e.target)) close(true);
  };
  // The box comes last in the page: Shift+Tab from its first entry goes back to what opened it,
  // Tab from its last on to what comes after that, not to the end of the page.
  box.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' || e.defaultPrevented) return;
    const f = tabStops(box);
    const a = document.activeElement;
    if (!f.length || a !== (e.shiftKey ? f[0] : f[f.length - 1])) return;
    const page = tabStops(document).filter((x) => !box.contains(x));
    const to = e.shiftKey ? anchor : page[page.indexOf(anchor) + 1];
    if (!to || !to.isConnected) return;
    e.preventDefault();
    close(true);
    to.focus({ preventScroll: true });
  });
  // Tab past its last entry leaves it: it closes, and the focus goes on from there.
  box.addEventListener('focusout', (e) => {
    if (e.relatedTarget && !box.contains(e.relatedTarget)) close(true);
  });
  // The box is fixed: it follows its anchor when the page under it scrolls.
  const onScroll = (e) => { if (!box.contains(e.target)) place(); };
  let attached = false;
  const timer = setTimeout(() => {
    attached = true;
    document.addEventListener('mousedown', onDown, true);
  }, 0);
  if (keep || near) {
    document.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', place);
  }
  // away: the user pressed or tabbed elsewhere, and the focus goes there.
  function close(away) {
    if (!openPops.has(close)) return;
    clearTimeout(timer);
    if (attached) document.removeEventListener('mousedown', onDown, true);
    document.removeEventListener('scroll', onScroll, true);
    window.removeEventListener('resize', place);
    openPops.delete(close);
    dropLayer(layer);
    if (away !== true) giveBack(box, returnTo || anchor);
    box.remove();
    if (onClose) onClose();
  }
  const layer = { el: box, close: () => close() };
  openPops.add(close);
  pushLayer(layer);
  return close;
}

export function humanBytes(n) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = Number(n);
  let i = 0;
  while (Math.abs(v) >= 1024 && i < units.length - 1) { v /= 1024; i++; }
  const txt = i === 0 || Math.abs(v) >= 100 ? String(Math.round(v)) : v.toFixed(1);
  return txt + ' ' + units[i];
}

export function humanDuration(seconds) {
  let s = Math.floor(Number(seconds));
  const d = Math.floor(s / 86400); s -= d * 86400;
  const hr = Math.floor(s / 3600); s -= hr * 3600;
  const m = Math.floor(s / 60); s -= m * 60;
  if (d > 0) return `${d}d ${hr}h`;
  if (hr > 0) return `${hr}h ${m}m`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
}

export function fmtValue(value, unit) {
  if (value === true) return 'yes';
  if (value === false) return 'no';
  if (value === null || value === undefined) return '';
  if (typeof value === 'number') {
    if (unit === 'bytes') return humanBytes(value);
    if (unit === 'bytes/s') return humanBytes(value) + '/s';
    if (unit === 's' && value > 120) return humanDuration(value);
    const txt = Number.isInteger(value) ? String(value) : value.toFixed(1);
    return unit ? txt + ' ' + unit : txt;
  }
  // Lists and records read better as JSON than as "[object Object]".
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

export function ago(ms) {
  const s = ms / 1000;
  if (s < 5) return 'just now';
  if (s < 60) return Math.floor(s) + ' s ago';
  if (s < 3600) return Math.round(s / 60) + ' min ago';
  return Math.round(s / 3600) + ' h ago';
}

export async function copy(text, message) {
  try {
    await navigator.clipboard.writeText(text);
    toast(message || (String(text).length <= 40 ? 'Copied ' + text : 'Copied to clipboard'));
  } catch {
    toast('Copy failed', true);
  }
}

const svg = (body, fill) =>
  `<svg viewBox="0 0 16 16" width="1em" height="1em" fill="${fill ? 'currentColor' : 'none'}" stroke="${fill ? 'none' : 'currentColor'}" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

export const icons = {
  refresh: svg('<path d="M13 8a5 5 0 1 1-1.5-3.5"/><path d="M13 2.5V5h-2.5"/>'),
  plus: svg('<path d="M8 3v10M3 8h10"/>'),
  text: svg('<path d="M3 4V3h10v1M8 3v10M6 13h4"/>'),
  image: svg('<rect x="2" y="3" width="12" height="10" rx="1.5"/><circle cx="6" cy="6.5" r="1"/><path d="M2.5 12l4-4 3 3 2-2 2.5 2.5"/>'),
  send: svg('<path d="M2 8l12-5-5 12-2-5z"/>'),
  trash: svg('<path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.7 8.5h5.6l.7-8.5"/>'),
  copy: svg('<rect x="5.5" y="5.5" width="8" height="8" rx="1.2"/><path d="M10.5 5.5V3.2c0-.4-.3-.7-.7-.7H3.2c-.4 0-.7.3-.7.7v6.6c0 .4.3.7.7.7h2.3"/>'),
  play: svg('<path d="M5 3l8 5-8 5z"/>', true),
  pause: svg('<path d="M4 3h3v10H4zM9 3h3v10H9z"/>', true),
  next: svg('<path d="M3 3l7 5-7 5zM11 3h2v10h-2z"/>', true),
  prev: svg('<path d="M13 3L6 8l7 5zM3 3h2v10H3z"/>', true),
  link: svg('<path d="M7 9.5a3 3 0 0 0 4.2 0l2-2a3 3 0 0 0-4.2-4.2l-.8.8"/><path d="M9 6.5a3 3 0 0 0-4.2 0l-2 2a3 3 0 0 0 4.2 4.2l.8-.8"/>'),
  symbol: svg('<path d="M8 2l1.8 3.8 4.2.5-3.1 2.9.8 4.1L8 11.3 4.3 13.3l.8-4.1L2 6.3l4.2-.5z"/>'),
  gauge: svg('<path d="M2.5 11a5.5 5.5 0 1 1 11 0"/><path d="M8 11l3-4"/>'),
  knob: svg('<circle cx="8" cy="8" r="5.5"/><path d="M8 2.5V6"/>'),
  up: svg('<path d="M4 10l4-4 4 4"/>'),
  down: svg('<path d="M4 6l4 4 4-4"/>'),
  spark: svg('<path d="M8 1.5v4M8 10.5v4M1.5 8h4M10.5 8h4M3.5 3.5l2 2M10.5 10.5l2 2M12.5 3.5l-2 2M5.5 10.5l-2 2"/>'),
  pin: svg('<path d="M6 2h4l-.5 4 2.5 2.5H4L6.5 6z"/><path d="M8 8.5V14"/>'),
};

export function ico(name) {
  return h('span', { class: 'ico', 'aria-hidden': 'true', html: icons[name] || '' });
}
