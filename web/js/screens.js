// The Screens & knob page: the knob's screen order, automatic rotation, the knob set-up with
// profile pinning, and the shortcuts and pad keys bound to controller actions.
import { state, get, post, on } from './api.js';
import { h, toast, fail, fill, choice, debounce } from './dom.js';

export const ACTIONS = [
  ['next-screen', 'Next screen'],
  ['prev-screen', 'Previous screen'],
  ['nowplaying', 'Now Playing (press again to leave)'],
  ['home', "Pad's own screen"],
  ['dismiss', 'Close the pop-up'],
  ['ai-ack', 'Got it (stop the AI alert)'],
  ['media:play_pause', 'Play / pause'],
  ['media:next', 'Next track'],
  ['media:previous', 'Previous track'],
  ['nav-next', 'Knob 2 right: next screen (NetWatch, picking: next row / scroll)'],
  ['nav-prev', 'Knob 2 left: previous screen (NetWatch, picking: previous row / scroll)'],
  ['nav-select', 'Knob 2 press: NetWatch pick / open / done; Now Playing play / pause'],
  ['studio-screen', "Back to Studio's screen"],
];

// The page's "Reset to defaults" list: Ctrl+Alt+Shift with F12 down to F7.
export const DEFAULT_BINDINGS = [
  ['next-screen', 0x7b], ['prev-screen', 0x7a], ['studio-screen', 0x79],
  ['nav-prev', 0x78], ['nav-next', 0x77], ['nav-select', 0x76],
].map(([action, vk]) => ({ action, kind: 'hotkey', vk, mods: 7, key: 0, state: 0, label: '' }));

export const AUTO_CHOICES = [
  [0, 'Off — only when I press the knob'], [10, 'Every 10 seconds'], [20, 'Every 20 seconds'],
  [30, 'Every 30 seconds'], [60, 'Every minute'], [300, 'Every 5 minutes'],
];

// The rows shown: the stored list, else the program's current rotation.
export function rowsOf(rot) {
  const r = rot || {};
  const stored = Array.isArray(r.rotation) ? r.rotation : [];
  const src = stored.length ? stored : (Array.isArray(r.screens) ? r.screens : []);
  return src.map((s) => ({ kind: String(s.kind ?? ''), id: String(s.id ?? '') }));
}

// Name, colour and description of one row.
export function rowInfo(ref, scenes) {
  if (ref.kind === 'nowplaying') return { name: "Pad's Now Playing", color: '#A78BFA', line: "The pad's own music screen with cover art" };
  if (ref.kind === 'pad') return { name: "Pad's own screen", color: '#94A3B8', line: 'Studio steps aside' };
  const sc = (scenes || []).find((s) => s && s.id === ref.id);
  return { name: sc ? String(sc.name ?? '') : 'Missing scene', color: (sc && sc.accent) || '#22D3EE', line: 'Designed scene' };
}

// The row on the pad: the one naming the same screen as screens[current], not the one at that index.
export function onPadIndex(rows, screens, current) {
  const cur = Array.isArray(screens) && current >= 0 ? screens[current] : null;
  if (!cur) return -1;
  return rows.findIndex((r) => r.kind === cur.kind && (r.kind !== 'scene' || r.id === String(cur.id ?? '')));
}

// The profile choices: 0, then 1..n with n the larger of the pad's profiles (5 unknown) and the setting.
export function profileChoices(profiles, current) {
  const n = Math.max(Number(profiles) > 0 ? Number(profiles) : 5, Number(current) || 0);
  const out = [[0, 'Leave it alone']];
  for (let i = 1; i <= n; i++) out.push([i, 'Profile ' + i]);
  return out;
}

export async function mountScreens(view) {
  let rot = { screens: [], rotation: [], autoRotate: 0, current: -1 };
  let scenes = [];
  let binds = { bindings: [], hookError: '' };
  let settings = {};
  let lastKey = null;
  let alive = true;

  const orderPanel = h('section', { class: 'sheet panel screens-order' });
  const knobPanel = h('section', { class: 'sheet panel screens-knob' });
  const bindPanel = h('section', { class: 'sheet panel screens-bindings' });
  view.append(h('div', { class: 'page screens' },
    h('div', { class: 'page-head' }, h('h1', {}, 'Screens & knob'),
      h('p', { class: 'muted' }, "Turning the bottom knob steps through these screens; Studio shows the next screen's name and sweeps the key lights as it goes.")),
    h('div', { class: 'cols' }, h('div', { class: 'stack' }, orderPanel), h('div', { class: 'stack' }, knobPanel, bindPanel))));

  const [r0, s0, b0, set0] = await Promise.allSettled([get('/api/rotation'), get('/api/scenes'), get('/api/bindings'), get('/api/settings')]);
  if (!alive) return () => {};
  if (r0.status === 'fulfilled' && r0.value) rot = r0.value; else if (r0.status === 'rejected') fail(r0.reason);
  if (s0.status === 'fulfilled') scenes = Array.isArray(s0.value) ? s0.value : ((s0.value && s0.value.scenes) || []);
  if (b0.status === 'fulfilled' && b0.value) binds = { bindings: b0.value.bindings || [], hookError: b0.value.hookError || '' };
  if (set0.status === 'fulfilled' && set0.value) settings = set0.value;

  async function saveRotation(rows, auto) {
    try {
      const r = await post('/api/rotation', { rotation: rows, autoRotate: auto });
      if (r) rot = r;
      drawOrder();
      toast('Screens saved');
    } catch (e) { fail(e); }
  }

  function drawOrder() {
    const rows = rowsOf(rot);
    const onPad = onPadIndex(rows, rot.screens, Number(rot.current ?? -1));
    const screens = Array.isArray(rot.screens) ? rot.screens : [];
    const list = rows.map((ref, i) => {
      const info = rowInfo(ref, scenes);
      const show = () => {
        let body;
        if (ref.kind === 'scene') body = { id: ref.id };
        else {
          const s = screens.find((x) => x && x.kind === ref.kind);
          body = { name: s ? String(s.name ?? '') : (ref.kind === 'nowplaying' ? 'Now Playing' : 'Pad home') };
        }
        post('/api/rotation/show', body).catch(fail);
      };
      const swap = (j) => {
        const next = rows.slice();
        [next[i], next[j]] = [next[j], next[i]];
        saveRotation(next, rot.autoRotate || 0);
      };
      return h('div', { class: 'screen-row' + (i === onPad ? ' current' : '') },
        h('span', { class: 'badge', style: { background: info.color } }, String(i + 1)),
        h('div', { class: 'screen-name' }, h('b', {}, info.name), i === onPad ? h('span', { class: 'tag live' }, 'On the pad') : null,
          h('div', { class: 'muted small' }, info.line)),
        h('div', { class: 'row-actions' },
          h('button', { type: 'button', class: 'btn', onclick: show }, 'Show now'),
          h('button', { type: 'button', class: 'btn', title: 'Move up', 'aria-label': 'Move up', disabled: i === 0, onclick: () => swap(i - 1) }, '↑'),
          h('button', { type: 'button', class: 'btn', title: 'Move down', 'aria-label': 'Move down', disabled: i === rows.length - 1, onclick: () => swap(i + 1) }, '↓'),
          h('button', { type: 'button', class: 'btn', title: 'Remove', 'aria-label': 'Remove', disabled: rows.length <= 1, onclick: () => saveRotation(rows.filter((_, k) => k !== i), rot.autoRotate || 0) }, '×')));
    });
    const adds = [['', 'Add a screen…']];
    for (const sc of scenes) {
      if (!rows.some((r) => r.kind === 'scene' && r.id === sc.id)) adds.push(['scene:' + sc.id, String(sc.name ?? '')]);
    }
    if (!rows.some((r) => r.kind === 'nowplaying')) adds.push(['nowplaying:', "Pad's Now Playing (its own music screen)"]);
    if (!rows.some((r) => r.kind === 'pad')) adds.push(['pad:', "Pad's own screen"]);
    const add = choice(adds, '', (v) => {
      if (!v) return;
      const at = v.indexOf(':');
      saveRotation([...rows, { kind: v.slice(0, at), id: v.slice(at + 1) }], rot.autoRotate || 0);
    }, { 'aria-label': 'Add' });
    const autoVal = Number(rot.autoRotate) || 0;
    const autoChoices = AUTO_CHOICES.some(([v]) => v === autoVal) ? AUTO_CHOICES : [...AUTO_CHOICES, [autoVal, 'Every ' + autoVal + ' seconds']];
    const auto = choice(autoChoices, autoVal, (v) => saveRotation(rows, Number(v)), { 'aria-label': 'Switch by itself' });
    const y = window.scrollY;
    fill(orderPanel, 
      h('div', { class: 'panel-head' }, h('h2', {}, 'Screen order'), h('span', { class: 'tag' }, String(rows.length) + (rows.length === 1 ? ' screen' : ' screens')),
        h('button', { type: 'button', class: 'btn', onclick: () => post('/api/rotation/step', { dir: -1 }).catch(fail) }, 'Previous'),
        h('button', { type: 'button', class: 'btn', onclick: () => post('/api/rotation/step', { dir: 1 }).catch(fail) }, 'Next screen')),
      h('div', { class: 'screen-list' }, list),
      h('label', { class: 'field' }, h('span', {}, 'Add'), add),
      h('label', { class: 'field' }, h('span', {}, 'Switch by itself'), auto),
      h('p', { class: 'muted small' }, 'The first showing of a screen with graphics copies its picture frames to the pad (a few seconds); after that, switching is instant.'));
    window.scrollTo(window.scrollX, y);
  }

  function drawKnob() {
    const dev = state.device || {};
    const prof = Number(settings.padProfile) || 0;
    const disp = settings.display || {};
    const pick = choice(profileChoices(dev.profiles, prof), prof, async (v) => {
      try {
        const r = await post('/api/settings', { padProfile: Number(v) });
        if (r && typeof r === 'object') settings = r;
        toast('Saved');
      } catch (e) { fail(e); drawKnob(); }
    }, { 'aria-label': 'Put the pad on a profile when Studio connects' });
    const rows = [
      ['Turn left', 'Ctrl+Alt+Shift+F9', 'Previous screen; on NetWatch while picking: up / scroll'],
      ['Turn right', 'Ctrl+Alt+Shift+F8', 'Next screen; while picking: down / scroll'],
      ['Press', 'Ctrl+Alt+Shift+F7', 'Now Playing play / pause; on NetWatch: pick an app, open it, done'],
    ];
    fill(knobPanel, 
      h('div', { class: 'panel-head' }, h('h2', {}, 'Set up the knob')),
      h('p', { class: 'muted' }, 'Studio uses only the second (bottom) knob. The top knob belongs to the pad: turning it changes the profile, pressing it switches between the pad\'s own screen and Studio\'s.'),
      h('table', { class: 'knob-table' }, h('tbody', {}, rows.map((r) => h('tr', {}, r.map((c, i) => h(i === 1 ? 'td' : 'td', {}, i === 1 ? h('kbd', {}, c) : c)))))),
      h('ol', { class: 'steps' },
        h('li', {}, 'Release the pad on Pad & settings so the maker\'s configuration app (Vantorel Config) can reach it.'),
        h('li', {}, 'Give the bottom knob these three shortcuts on every profile there and save them to the pad.'),
        h('li', {}, 'Quit that app from its tray icon and press "Use the pad again".'),
        h('li', {}, 'On NetWatch: press to pick, turn to choose, press to open, press again when done (picking stops by itself after 20 s).')),
      h('label', { class: 'field' }, h('span', {}, 'Put the pad on a profile when Studio connects'), pick),
      h('p', { class: 'muted small' }, 'Only needed when the knob is set up on one profile.'),
      h('p', { class: 'muted small' }, 'The configuration app\'s plug-in service cannot carry Studio\'s screens (it passes plug-in screens only to the 8-key pads), so Studio talks to the pad over USB itself.'),
      dev.warning ? h('p', { class: 'amber' }, String(dev.warning)) : null,
      disp.transition === false ? h('p', { class: 'amber' }, 'Screen-name animation is off (Pad & settings).') : null);
  }

  async function saveBindings(list) {
    try {
      const r = await post('/api/bindings', { bindings: list });
      if (r) binds = { ...binds, ...r, bindings: r.bindings || list };
      toast('Shortcuts saved');
    } catch (e) { fail(e); }
    drawBindings();
  }

  async function learn(btn, i) {
    btn.textContent = 'Press the knob or key…';
    btn.disabled = true;
    btn.classList.add('learning');
    try {
      const r = await post('/api/learn', { seconds: 20 });
      // The page was left meanwhile: what the learn brings belongs to no page now.
      if (!alive) return;
      const list = binds.bindings.map((b) => ({ ...b }));
      const got = { kind: String(r.kind ?? 'hotkey'), vk: r.vk || 0, mods: r.mods || 0, key: r.key || 0, state: r.state || 0, label: String(r.label ?? '') };
      if (i < 0) list.push({ action: 'next-screen', ...got }); else Object.assign(list[i], got);
      toast('Got it: ' + got.label);
      await saveBindings(list);
    } catch (e) {
      if (!alive) return;
      fail(e);
      btn.textContent = i < 0 ? 'Add by pressing a key' : 'Learn';
      btn.disabled = false;
      btn.classList.remove('learning');
    }
  }

  function drawBindings() {
    const list = binds.bindings || [];
    const hookErr = String(binds.hookError || '');
    const rows = list.map((b, i) => {
      const act = choice(ACTIONS.some(([v]) => v === b.action) ? ACTIONS : [...ACTIONS, [b.action, String(b.action ?? '')]], b.action, (v) => {
        const next = list.map((x) => ({ ...x }));
        next[i].action = v;
        saveBindings(next);
      }, { 'aria-label': 'Action' });
      const lb = h('button', { type: 'button', class: 'btn' }, 'Learn');
      lb.addEventListener('click', () => learn(lb, i));
      // The keys and their buttons on one line, the action on the whole line under them.
      return h('div', { class: 'binding-row', 'data-action': String(b.action ?? '') },
        h('kbd', { class: 'keycap', title: b.kind === 'padkey' ? 'Key event from the pad' : 'Keyboard shortcut' }, b.label ? String(b.label) : '?'),
        lb,
        h('button', { type: 'button', class: 'btn', title: 'Remove', 'aria-label': 'Remove', onclick: () => saveBindings(list.filter((_, k) => k !== i)) }, '×'),
        act, h('p', { class: 'hint whole', hidden: true }));
    });
    const addBtn = h('button', { type: 'button', class: 'btn' }, 'Add by pressing a key');
    addBtn.addEventListener('click', () => learn(addBtn, -1));
    fill(bindPanel, 
      h('div', { class: 'panel-head' }, h('h2', {}, 'Shortcuts & pad keys'),
        hookErr ? h('span', { class: 'tag warn', title: hookErr }, 'Shortcuts unavailable') : h('span', { class: 'tag live' }, 'Listening')),
      hookErr ? h('p', { class: 'amber' }, hookErr) : null,
      h('div', { class: 'binding-list' }, rows),
      h('div', { class: 'row-actions' }, addBtn,
        h('button', { type: 'button', class: 'btn', onclick: () => saveBindings(DEFAULT_BINDINGS.map((b) => ({ ...b }))) }, 'Reset to defaults')));
    showWhole();
  }

  // A phone's line is shorter than some actions' names: the whole name shows under a select
  // that cuts it.
  function showWhole() {
    for (const row of bindPanel.querySelectorAll('.binding-row')) {
      const sel = row.querySelector('select');
      const note = row.querySelector('.whole');
      const text = (sel.selectedOptions[0] && sel.selectedOptions[0].textContent) || '';
      note.textContent = text;
      note.hidden = !cutShort(sel, text);
    }
  }
  const onResize = debounce(showWhole, 150);
  window.addEventListener('resize', onResize);

  drawOrder();
  drawKnob();
  drawBindings();
  lastKey = keyOf(state.display);

  const offDisplay = on('display', async (d) => {
    const k = keyOf(d);
    if (k === lastKey) return;
    lastKey = k;
    try { const r = await get('/api/rotation'); if (alive && r) { rot = r; drawOrder(); } } catch { /* the next event tries again */ }
  });
  const offAction = on('action', (a) => {
    const name = a && a.action;
    for (const row of bindPanel.querySelectorAll('.binding-row')) {
      if (row.dataset.action !== name) continue;
      row.classList.remove('flash');
      void row.offsetWidth;
      row.classList.add('flash');
    }
  });
  const offDevice = on('device', () => { if (!knobPanel.contains(document.activeElement)) drawKnob(); });
  return () => { alive = false; offDisplay(); offAction(); offDevice(); window.removeEventListener('resize', onResize); };
}

// Whether a select shows less than the whole of text: its text box is its width less its
// padding and the arrow.
let measure = null;
function cutShort(sel, text) {
  const cs = getComputedStyle(sel);
  measure ||= document.createElement('canvas').getContext('2d');
  measure.font = cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
  const room = sel.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 24;
  return measure.measureText(text).width > room;
}

function keyOf(d) {
  const m = (d && d.mode) || {};
  return String(m.kind ?? '') + '\u0000' + String(m.sceneId ?? "");
}
