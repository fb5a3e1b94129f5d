// Start-up, the hash router, the status pill and the owner line.
import { init, state, loadState, connectEvents, on } from './api.js';
import { h, $, toast, progressToast, progressDone, popover } from './dom.js';
import { systemWords } from './platform.js';

// Page modules load when first opened, so one missing page never takes the others down.
const TABS = {
  studio: ['./studio.js', 'mountStudio'],
  screens: ['./screens.js', 'mountScreens'],
  notes: ['./notes.js', 'mountNotes'],
  desk: ['./desk.js', 'mountDesk'],
  integrations: ['./integrations.js', 'mountIntegrations'],
  data: ['./livedata.js', 'mountData'],
  plugins: ['./plugins.js', 'mountPlugins'],
  pad: ['./pad.js', 'mountPad'],
  api: ['./apipage.js', 'mountApi'],
};

export function tabOf(hash) {
  const t = String(hash || '').replace(/^#/, '').split('?')[0];
  return Object.hasOwn(TABS, t) ? t : 'studio';
}

// A port as the pill names it: the device's own name, not its folders (the title has the path).
export function portName(port) {
  const p = String(port ?? '');
  return p.slice(p.lastIndexOf('/') + 1);
}

export function pillOf(connected, dev) {
  if (!connected) return ['bad', 'Studio is not responding'];
  const d = dev || {};
  switch (d.status) {
    case 'connected': {
      let t = (d.model || 'Pad') + ' · firmware ' + (d.firmware ?? '') + ' · ' + portName(d.port);
      if (d.warning) t += ' · Vantorel Config is open';
      return [d.warning ? 'warn' : 'live', t];
    }
    case 'busy': return ['warn', 'Pad is busy in another app'];
    case 'connecting': return ['warn', 'Connecting to ' + portName(d.port) + '…'];
    case 'paused': return ['', 'Pad released'];
    default: return ['', 'Plug in your pad'];
  }
}

// The owner line as [prefix, bold name], or null for nothing. A pad that is not there shows
// none of Studio's screens: the line says so in the pill's words instead of naming one.
export function ownerOf(display, dev) {
  if (dev && dev.status && dev.status !== 'connected') {
    const t = pillOf(true, dev)[1];
    return ['Screen: none (' + t.charAt(0).toLowerCase() + t.slice(1) + ')', null];
  }
  const m = (display && display.mode) || {};
  switch (m.kind) {
    case 'scene': return ['Screen: ', display.sceneName || 'scene'];
    case 'nowplaying': return ['Screen: ', 'Now Playing'];
    case 'off': case 'idle': return ['Screen: pad\'s own', null];
    case 'external': return ['Screen: ', m.owner || 'plugin'];
    case 'notify': return ['Screen: ', 'pop-up'];
    case 'transition': return ['Screen: ', 'switching…'];
    default: return null;
  }
}

let current = null;
let cleanup = null;
let studio = null;
let routeSeq = 0;

// Where the header shows the pill's dot alone (the style sheet's breakpoint).
const DOT_ONLY = '(max-width: 720px)';
let pillNote = null;
let pillClose = null;

function drawPill() {
  const [cls, text] = pillOf(state.connected, state.device);
  const pill = $('#pill');
  pill.querySelector('.dot').className = 'dot' + (cls ? ' ' + cls : '');
  pill.querySelector('.pill-text').textContent = text;
  // Its name says what the words are about, also where only the dot shows.
  pill.setAttribute('aria-label', 'Pad status: ' + text);
  const port = state.device && state.device.port;
  pill.title = port ? String(port) : '';
  if (pillNote) pillNote.textContent = text;
}

// A press on the pill opens Pad & settings; where only its dot shows, the first press reads
// out its words, with the way on to that page.
function pillPressed() {
  const pill = $('#pill');
  if (!matchMedia(DOT_ONLY).matches) { location.hash = '#pad'; return; }
  if (pillClose) { pillClose(); return; }
  pillNote = h('p', { class: 'pill-note', role: 'status' }, pill.querySelector('.pill-text').textContent);
  pill.setAttribute('aria-expanded', 'true');
  pillClose = popover(pill, [pillNote,
    h('a', { class: 'btn small', href: '#pad', onclick: () => pillClose() }, 'Pad & settings')], {
    width: 280,
    onClose: () => { pillNote = null; pillClose = null; pill.setAttribute('aria-expanded', 'false'); },
  });
}

function drawOwner() {
  const o = ownerOf(state.display, state.device);
  const el = $('#owner');
  el.replaceChildren();
  el.title = '';
  if (!o) return;
  el.append(o[0]);
  if (o[1] !== null) el.append(h('b', {}, o[1]));
  // A narrow header cuts the line short; the whole of it stays in the title.
  el.title = el.textContent;
}

async function route() {
  const tab = tabOf(location.hash);
  if (tab === current) return;
  const seq = ++routeSeq;
  if (current === 'studio' && studio) studio.unmountStudio();
  if (cleanup) { try { cleanup(); } catch { /* a page's cleanup never blocks the next page */ } }
  cleanup = null;
  current = tab;
  for (const a of document.querySelectorAll('.tabs a')) {
    a.setAttribute('aria-current', a.dataset.tab === tab ? 'page' : 'false');
  }
  const view = $('#view');
  view.replaceChildren();
  const [path, fn] = TABS[tab];
  let mod;
  try {
    mod = await import(path);
  } catch {
    if (seq === routeSeq) {
      view.append(h('div', { class: 'page' }, h('div', { class: 'empty' }, h('b', {}, 'Not in this build'), h('p', {}, 'This page is not part of this version of Studio yet.'))));
    }
    return;
  }
  if (seq !== routeSeq) return;
  if (tab === 'studio') studio = mod;
  const out = mod[fn](view);
  const keep = (c) => {
    if (typeof c !== 'function') return;
    if (seq === routeSeq) cleanup = c; else { try { c(); } catch { /* ignored */ } }
  };
  if (out && typeof out.then === 'function') out.then(keep, () => {}); else keep(out);
  view.focus({ preventScroll: true });
}

async function start() {
  const view = $('#view');
  if (!init()) {
    view.append(h('div', { class: 'page' }, h('div', { class: 'empty' },
      h('b', {}, 'Open Studio from its tray icon'),
      h('p', {}, 'This page needs the access key that Studio adds to the address when it opens its window. Click the tray icon, or start Studio again.'))));
    return;
  }
  try {
    await loadState();
  } catch (e) {
    view.append(h('div', { class: 'page' }, h('div', { class: 'empty' }, h('b', {}, "Can't reach Studio"), h('p', {}, e.message))));
    return;
  }
  state.connected = true;
  connectEvents();
  on('device', (d) => {
    drawPill();
    drawOwner();
    // Only the program's word that opening the port failed as busy says so: "busy" is set only
    // then, never for a port that is merely slow or gone.
    if (d && d.status === 'busy') toast(systemWords().busyToast, true);
  });
  on('link', drawPill);
  on('display', (d) => {
    drawOwner();
    if (d && d.preparing) progressToast('preparing', d.preparing); else progressDone('preparing');
  });
  drawPill();
  drawOwner();
  $('#pill').addEventListener('click', pillPressed);
  window.addEventListener('hashchange', route);
  window.addEventListener('beforeunload', (e) => {
    if (studio && studio.studioHasUnsaved()) { e.preventDefault(); e.returnValue = ''; }
  });
  route();
}

if (typeof document !== 'undefined') start();
