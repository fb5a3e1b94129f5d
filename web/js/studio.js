// Studio: the scene designer. A working copy lives in the page; the program owns the stored
// scenes. Its pure model lives in model.js.
import { api, get, post, del, on, state, requestInit, token } from './api.js';
import { h, $, toast, fail, plainError, debounce, modal, closePopovers, layerOpen, fmtValue, ico, fill } from './dom.js';
import { nameControls, holdFocus, releaseFocus, leaveAndComeBack } from './studio-focus.js';
import { listOfValues, valuePicker, symbolPicker, graphicPicker, graphicPicture } from './studio-pickers.js';
import { systemWords } from './platform.js';
import { SCREEN_W, canvasH, layout, renderLCD, scaledLCD, imageURL, frameURL } from './lcd.js';
import {
  widgetLimit, clamp, normalise, cellAt, dragStarted, dragCanvas, dragGrid, resizeCanvas, resizeGrid, splitRule,
  joinRule, freeSpot, firstFreeCell, checkColour, stageScale, narrowStageScale, isLive, sizeHint, zoneKeys, GRAPHIC_PRESETS,
  GRAPHIC_KINDS, setGraphicField, setGraphicKind, defaultIcon, numberField, defaultZones, setKeyColour, zoneMax,
  capTint, clamp01, effectColors, watchStep, healthReason, problemSummary, problemsReport, frameLine, prettyFrame,
  picturesNote, incidentCheck, incidentNote, incidentReport, budgetText, sceneMeta, newWidget, starters,
  templateText,
} from './model.js';

// ---- the page ----

// opened: which opening of a scene the editor shows; saves: the saves started, saving: the last
// one's promise (saves run one after another), savedOk: whether it stored the scene.
const ed = {
  scenes: [], scene: null, saved: '', sel: -1, preview: null, images: [], mirror: true,
  scale: 1, problems: null, railOpen: false, opened: 0, saves: 0, saving: Promise.resolve(true), savedOk: true,
};

// The width at and below which the page is one column (the style sheet's breakpoint).
const ONE_COLUMN = '(max-width: 860px)';
const oneColumn = () => typeof matchMedia === 'function' && matchMedia(ONE_COLUMN).matches;

let root = null;
let els = {};
let unsubs = [];
let keyHandler = null;
let resizeHandler = null;
let lastDisplayKey = '';
let leaveWatched = false;
let valueKeys = [];

const dirty = () => !!ed.scene && JSON.stringify(ed.scene) !== ed.saved;
export const studioHasUnsaved = () => dirty();
export { listOfValues, pickerRows } from './studio-pickers.js';
const H = () => canvasH(ed.scene);
const rowsN = () => ed.scene.grid.rows.length;
const colsN = () => ed.scene.grid.cols.length;
const isGrid = () => ed.scene.layout !== 'canvas';
// The program shows the scene in the editor: edits go to it, also while the pad is away, so
// the pad gets the latest copy when it is back.
const shownScene = () => {
  const m = state.display && state.display.mode;
  return !!(ed.scene && m && m.kind === 'scene' && m.sceneId === ed.scene.id);
};
// Only a pad that is there shows anything: while it is gone no scene is said to be on it.
const padThere = () => !!(state.device && state.device.status === 'connected');
// The program's screen went to the pad whole in the pad's current session: until then (a
// Reconnect, another screen just chosen) what the pad shows is not yet that screen.
const setUp = () => Number(state.display && state.display.setUpAt) > 0;
const onPad = () => shownScene() && padThere() && setUp();

// What the pad feedback remembers: the pictures note last shown, the at of the last incident
// seen (undefined until the first display event), whether the frames view is open.
const fb = { picNote: '', incidentAt: undefined, framesOpen: false };

// One preview covers every reason pending: an edit waits 160 ms and takes over a pending
// values refresh; values wait 250 ms unless an edit's preview is already coming.
let editTimer = null;
let valuesTimer = null;
let previewSent = 0;
let previewShown = 0;

function schedulePreview() {
  clearTimeout(valuesTimer);
  valuesTimer = null;
  clearTimeout(editTimer);
  editTimer = setTimeout(() => refreshPreview(), 160);
}

function valuesPreview() {
  if (editTimer) return;
  clearTimeout(valuesTimer);
  valuesTimer = setTimeout(() => refreshPreview(), 250);
}

async function refreshPreview() {
  clearTimeout(editTimer);
  clearTimeout(valuesTimer);
  editTimer = valuesTimer = null;
  if (!ed.scene) return;
  const id = ed.scene;
  const n = ++previewSent;
  try {
    const p = await post('/api/preview', ed.scene);
    // A slower reply to an older copy never paints over a newer one.
    if (ed.scene !== id || n < previewShown) return;
    previewShown = n;
    ed.preview = p;
    // The stage repaints only the screen's changed output: the overlay, and a drag or click
    // on it, stay.
    drawStage();
    drawResolvedText();
    drawBudget();
    drawFrames();
  } catch { /* the preview keeps the raw texts */ }
}

// Each always sends the working copy of the moment it fires.
const scheduleCheck = debounce(() => runCheck(), 500);
const scheduleMirror = debounce(() => mirror(), 450);

let checkSent = 0;
let checkShown = 0;

async function runCheck() {
  if (!ed.scene) return;
  const s = ed.scene;
  const n = ++checkSent;
  let problems;
  try {
    const r = await post('/api/scenes/check', s);
    problems = (r && r.problems) || [];
  } catch (e) {
    problems = [{ level: 'error', code: 'check_failed', widget: -1, message: e.message, fix: '' }];
  }
  if (ed.scene !== s || n < checkShown) return;
  checkShown = n;
  ed.problems = problems;
  drawProblems();
}

// What the mirror put on the pad: mirrored, the opening whose copy the program may show unsaved
// (and that scene's id); mirrorOut, the last mirror request until it is answered.
let mirrored = null;
let mirrorOut = Promise.resolve();

async function mirror() {
  // A copy the user let go of is never sent again, also by a pause that ends meanwhile.
  if (!ed.scene || !ed.mirror || !shownScene() || ed.scene === letGoOf) return;
  mirrored = { opened: ed.opened, id: ed.scene.id };
  const out = post('/api/show', ed.scene);
  mirrorOut = out.catch(() => {});
  try {
    await out;
    flashPad();
  } catch (e) { toast(e.message, true); }
}

// The working copy the user let go of (Discard), and the request that takes its mirrored copy
// off the pad until it is answered.
let letGoOf = null;
let dropOut = Promise.resolve();

// Unsaved edits are let go of: when the mirror sent them, the program shows the stored scene in
// their place (it does nothing when it shows another screen), after any mirror still on its way.
function letGo() {
  letGoOf = ed.scene;
  const m = mirrored;
  mirrored = null;
  if (!m || m.opened !== ed.opened) return;
  dropOut = mirrorOut.then(() => del('/api/show/' + encodeURIComponent(m.id)))
    .catch((e) => toast(plainError("The pad may still show the edits you discarded.", e.message), true));
}

// The page closes with unsaved edits the mirror sent: they go with it, off the pad too.
function leavePage() {
  const m = mirrored;
  if (!m || !dirty() || m.opened !== ed.opened) return;
  fetch('/api/show/' + encodeURIComponent(m.id), { ...requestInit('DELETE', undefined, token), keepalive: true }).catch(() => {});
}

function changed(redraw = true) {
  // Edited again (its opening failed): the copy is the user's once more.
  if (ed.scene === letGoOf) letGoOf = null;
  drawSaveButton();
  // The rail tells what the scene in the editor now holds, saved or not.
  const meta = els.rail && els.rail.querySelector('.scene-btn[aria-current="true"] .meta');
  if (meta && ed.scene) meta.textContent = sceneMeta(ed.scene);
  if (redraw) drawStage();
  schedulePreview();
  scheduleCheck();
  if (ed.mirror && shownScene()) scheduleMirror();
}

function drawBudget() {
  if (!els.budget) return;
  if (!ed.preview) { els.budget.replaceChildren(h('span', { class: 'muted' }, 'Measuring…')); return; }
  const b = budgetText(ed.preview);
  els.budget.replaceChildren(
    h('span', { class: 'budget-bar' + (b.bad ? ' bad' : '') }, h('span', { style: { width: b.pct + '%' } })),
    h('span', { class: 'budget-text' + (b.bad ? ' err' : '') }, b.text));
}

const copyText = (text, message) => navigator.clipboard.writeText(text).then(() => toast(message), () => toast('Copy failed', true));

function drawFrames() {
  const box = els.frames;
  if (!box) return;
  const p = ed.preview;
  const frames = (p && Array.isArray(p.frames)) ? p.frames : [];
  const sizes = (p && p.sizes) || [];
  box.replaceChildren(h('details', { open: fb.framesOpen, ontoggle: (e) => { fb.framesOpen = e.target.open; } },
    h('summary', {}, 'What gets sent to the pad'),
    p ? null : h('p', { class: 'hint' }, 'Measuring…'),
    frames.map((f, i) => h('div', { class: 'frame' },
      h('div', { class: 'frame-head' }, h('span', { class: 'mono small' }, frameLine(i, sizes[i] ?? String(f).length)),
        h('button', { type: 'button', class: 'btn small', onclick: () => copyText(String(f), 'Copied frame ' + (i + 1)) }, ico('copy'), 'Copy')),
      h('pre', { class: 'mono small' }, prettyFrame(f)))),
    p && p.error ? h('p', { class: 'err' }, String(p.error)) : null));
  nameControls(box, 'frames');
}

function drawProblems() {
  const box = els.problems;
  if (!box) return;
  const list = ed.problems;
  const [cls, summary] = problemSummary(list);
  const details = h('details', { open: ed.problemsOpen, ontoggle: (e) => { ed.problemsOpen = e.target.open; } },
    h('summary', {}, h('span', { class: 'dot' + (cls ? ' ' + cls : list && !list.length ? ' live' : '') }), ' Problems ', h('span', { class: 'muted' }, summary)),
    h('div', { class: 'problem-list' }, (list || []).map((p) => h('div', {
      class: 'problem ' + String(p.level ?? ''),
      onclick: () => { if (p.widget >= 0 && ed.scene && p.widget < ed.scene.widgets.length) select(p.widget); },
    }, h('b', {}, String(p.level ?? '')), ' ', String(p.message ?? ''), p.fix ? h('div', {}, 'Fix: ' + p.fix) : null,
    h('div', { class: 'mono small muted' }, String(p.code ?? '') + (p.widget >= 0 ? ' · widget ' + p.widget : ''))))),
    h('div', { class: 'toolbar' },
      h('button', { type: 'button', class: 'btn', title: 'Copy the guide to building pad screens, with fields, limits and every problem code, to paste into an AI',
        onclick: () => api('GET', '/guide', undefined, true).then(async (r) => {
          if (!r.ok) throw new Error(await r.text());
          await navigator.clipboard.writeText(await r.text());
          toast('Copied the screen guide: paste it into your AI with what you want on the pad');
        }).catch((e) => toast(e.message, true)) }, 'Copy guide for your AI'),
      h('button', { type: 'button', class: 'btn', onclick: () => navigator.clipboard.writeText(problemsReport(ed.scene.name, ed.problems, ed.scene))
        .then(() => toast('Copied: paste it into your AI'), () => toast('Copy failed', true)) }, 'Copy problems and screen JSON')));
  box.hidden = false;
  box.replaceChildren(details);
  nameControls(box, 'problems');
}

export function mountStudio(el) {
  root = el;
  root.replaceChildren();
  els = {
    rail: h('aside', { class: 'rail', 'aria-label': 'Scenes' }),
    bench: h('section', { class: 'bench', 'aria-label': 'Scene editor' }),
    insp: h('aside', { class: 'insp', 'aria-label': 'Inspector' }),
  };
  // The page's heading for readers; the scene's name is the editable title on the bench.
  root.append(h('div', { class: 'studio' }, h('h1', { class: 'vh' }, 'Studio'), els.rail, els.bench, els.insp));
  // What the pad shows changes with the display's mode and with the pad coming and going.
  const padTags = () => {
    const d = state.display || {};
    const m = d.mode || {};
    const key = [m.kind, m.sceneId, d.sceneName, padThere(), setUp()].join('|');
    if (key === lastDisplayKey) return;
    lastDisplayKey = key;
    updatePadTags();
    drawOwnerBox();
  };
  unsubs.push(on('display', padTags));
  unsubs.push(on('device', padTags));
  unsubs.push(on('display', () => padChecks()));
  unsubs.push(on('values', () => valuesPreview()));
  const resized = debounce(() => drawStage(), 120);
  resizeHandler = resized;
  window.addEventListener('resize', resizeHandler);
  keyHandler = onKey;
  document.addEventListener('keydown', keyHandler);
  // The working copy outlives the tab, so its leaving with the page is watched for good.
  if (!leaveWatched) window.addEventListener('pagehide', leavePage);
  leaveWatched = true;
  holdFocus(root, () => els.stage);
  return start();
}

async function start() {
  const [scenes, images] = await Promise.all([
    get('/api/scenes').catch((e) => { fail(e, "Studio couldn't list the scenes."); return []; }),
    get('/api/images').catch(() => []),
  ]);
  ed.scenes = Array.isArray(scenes) ? scenes : [];
  ed.images = Array.isArray(images) ? images : [];
  drawRail();
  if (ed.scene) {
    // Back on the tab: the working copy and its selection stay.
    drawBench();
    drawInspector();
    return;
  }
  const m = (state.display && state.display.mode) || {};
  const shown = m.kind === 'scene' && ed.scenes.find((s) => s.id === m.sceneId);
  const first = shown || ed.scenes[0];
  if (first) await openScene(first.id, true);
  else { drawBench(); drawInspector(); }
}

export function unmountStudio() {
  for (const u of unsubs) u();
  unsubs = [];
  if (keyHandler) document.removeEventListener('keydown', keyHandler);
  releaseFocus();
  if (resizeHandler) window.removeEventListener('resize', resizeHandler);
  keyHandler = resizeHandler = null;
  closePopovers();
  stopKeyAnimation();
  releaseIconTiles(true);
  root = null;
}

// openNo: the openings started; loading: those whose scene is still on its way.
let openNo = 0;
let loading = 0;

// A scene picked in the list: on one column the list folds up again and the editor comes into view.
async function pickScene(id) {
  // The scene already in the editor is kept as it is, with its edits and its selection: loading
  // it again would throw the edits away, and would land later than what was picked meanwhile.
  const open = ed.scene && ed.scene.id === id;
  if (!open && !(await openScene(id))) return;
  editorIntoView();
}

function editorIntoView() {
  if (!root || !oneColumn()) return;
  ed.railOpen = false;
  drawRail();
  els.bench.scrollIntoView({ block: 'start' });
  const stage = els.stage && els.stage.getBoundingClientRect();
  if (stage && stage.bottom > window.innerHeight) els.stage.scrollIntoView({ block: 'end' });
}

async function openScene(id, noAsk) {
  if (!noAsk && dirty()) {
    if (!confirm('Discard unsaved changes to "' + ed.scene.name + '"?')) return false;
    letGo();
  }
  const mine = ++openNo;
  loading++;
  let s;
  try {
    s = await get('/api/scenes/' + encodeURIComponent(id));
  } catch (e) {
    fail(e, "Studio couldn't open that scene.");
    return false;
  } finally {
    loading--;
  }
  // A scene picked meanwhile wins over this slower load.
  if (mine !== openNo) return false;
  ed.scene = s;
  ed.opened = mine;
  // A press under way goes on telling what becomes of its scene, and a note written while this
  // scene was on its way is still news; a note about the scene before goes.
  if (padNote && !pressesLive && padNote.openNo < mine) padNote = null;
  ed.saved = JSON.stringify(s);
  ed.sel = -1;
  ed.preview = null;
  ed.problems = null;
  drawRail();
  drawBench();
  drawInspector();
  picturesCheck();
  refreshPreview();
  runCheck();
  return true;
}

async function reloadList() {
  try { ed.scenes = await get('/api/scenes') || []; } catch (e) { fail(e, "Studio couldn't list the scenes."); }
}

// ---- rail ----

function drawRail() {
  if (!root) return;
  const scroll = els.rail.scrollTop;
  const n = ed.scenes.length;
  // On one column the list shows only the open scene until asked for the rest (the style sheet
  // hides the others and shows this button only there).
  els.rail.classList.toggle('collapsed', !ed.railOpen);
  fill(els.rail,
    h('div', { class: 'rail-head' }, h('h2', {}, 'Scenes'), h('button', { type: 'button', class: 'btn small', onclick: newSceneDialog }, ico('plus'), 'New')),
    n ? h('div', { class: 'scene-list', id: 'scene-list' }, ed.scenes.map((s) =>
      h('button', { type: 'button', class: 'scene-btn', id: 'scene-row-' + s.id, 'data-id': s.id, 'aria-current': ed.scene && ed.scene.id === s.id ? 'true' : 'false', onclick: () => pickScene(s.id) },
        h('span', { class: 'nm' }, h('span', {}, s.name || 'Untitled scene'), h('span', { class: 'tag live on-pad', hidden: true }, 'On pad')),
        h('span', { class: 'meta' }, sceneMeta(s)))))
      : h('div', { class: 'empty' }, 'No scenes yet. Start one from a template.'),
    n > 1 ? h('button', { type: 'button', class: 'btn small ghost rail-more', id: 'rail-more', 'aria-expanded': String(ed.railOpen), 'aria-controls': 'scene-list',
      onclick: () => { ed.railOpen = !ed.railOpen; drawRail(); } }, ed.railOpen ? 'Show only the open scene' : 'Show all ' + n + ' scenes') : null,
    els.owner = h('div', { class: 'ownerbox' }));
  els.rail.scrollTop = scroll;
  updatePadTags();
  drawOwnerBox();
  nameControls(els.rail, 'rail');
}

function updatePadTags() {
  if (!root) return;
  const m = (state.display && state.display.mode) || {};
  for (const b of els.rail.querySelectorAll('.scene-btn')) {
    b.querySelector('.on-pad').hidden = !(padThere() && setUp() && m.kind === 'scene' && m.sceneId === b.dataset.id);
  }
  if (els.onPadTag) els.onPadTag.hidden = !onPad();
}

async function setMode(mode) {
  try { await post('/api/mode', { mode }); } catch (e) { fail(e, "The pad's screen didn't change."); }
}

function drawOwnerBox() {
  if (!root || !els.owner) return;
  const d = state.display || {};
  const m = d.mode || {};
  const kind = m.kind;
  const choice = (value, title, note, checked, act) =>
    h('label', {}, h('input', { type: 'radio', name: 'owner', id: 'owner-' + value, value, checked, onchange: act }),
      h('span', {}, title, h('small', {}, note)));
  // replaceChildren writes null as the text "null": the parts that do not apply are left out.
  els.owner.replaceChildren(...[
    h('h3', {}, "What the pad's screen shows"),
    choice('scene', 'A designed scene', kind !== 'scene' ? 'Pick a scene and press Show on pad'
      : padThere() ? 'Showing "' + (d.sceneName || '') + '"' : 'Shows "' + (d.sceneName || '') + '" once the pad is back', kind === 'scene', () => showOnPad()),
    choice('nowplaying', 'Now Playing', "The pad's own music screen with cover art", kind === 'nowplaying', () => setMode('nowplaying')),
    choice('off', "Pad's own screen", 'Studio stays out of the way', kind === 'off' || kind === 'idle', () => setMode('off')),
    kind === 'external' ? h('div', {}, h('p', { class: 'hint' }, (m.owner || 'A plugin') + ' is drawing on the screen'),
      h('button', { type: 'button', class: 'btn small', onclick: async () => { try { await post('/api/takeback'); } catch (e) { fail(e, "Studio couldn't take the screen back."); } } }, 'Take the screen back')) : null,
    kind === 'notify' ? h('p', { class: 'hint' }, 'Showing a notification: ' + (d.notification && typeof d.notification === 'object' ? (d.notification.text || d.notification.title || '') : (d.notification || ''))) : null,
  ].filter(Boolean));
  nameControls(els.owner, 'owner');
}

// ---- bench ----

// Saved, the button is off but keeps the focus a press on it gave: a focus that fell to the page
// would hand the next Backspace to the stage.
function drawSaveButton() {
  if (!els.save) return;
  const d = dirty();
  els.save.setAttribute('aria-disabled', String(!d));
  els.save.textContent = d ? 'Save' : 'Saved';
}

let watchNo = 0;
let noteTimer = null;

// The note under the scene's head outlives a redraw of the bench (a save draws it anew): what
// it said about a send under way is still said. Opening another scene clears an older note;
// openNo: the openings started when it was written.
let padNote = null;

function setPadNote(kind, text, actions = []) {
  clearTimeout(noteTimer);
  padNote = { kind, text, actions, openNo };
  drawPadNote();
  if (kind === 'ok') noteTimer = setTimeout(() => { padNote = null; drawPadNote(); }, 5000);
}

function drawPadNote() {
  const n = els.padNote;
  if (!n) return;
  n.hidden = !padNote;
  if (!padNote) { n.replaceChildren(); return; }
  const { kind, text, actions } = padNote;
  n.className = 'padnote ' + kind;
  n.replaceChildren(h('span', { class: 'dot ' + ({ ok: 'live', warn: 'warn', error: 'bad', busy: 'busy' }[kind] || '') }), h('span', { class: 'note-text' }, text),
    ...actions.map(([label, fn]) => h('button', { type: 'button', class: 'btn small', onclick: fn }, label)),
    h('button', { type: 'button', class: 'btn small ghost close', 'aria-label': 'Close', onclick: () => { padNote = null; drawPadNote(); watchNo++; } }, '×'));
  nameControls(n, 'note');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The scene as it is now: what a save started later still stores, whatever is typed meanwhile.
// opened tells the scene from another one opened since, openNo from one whose opening started
// since; saves, the saves started before.
// clean: the scene was stored as it stands.
const snapshot = () => {
  const json = JSON.stringify(ed.scene);
  return { scene: ed.scene, json, clean: json === ed.saved, opened: ed.opened, openNo, saves: ed.saves };
};

// Another scene was opened since at, or its opening has started and not failed yet: the scene
// of at is no longer the user's, so it does not go to the pad.
const movedOn = (at) => ed.opened !== at.opened || (openNo !== at.openNo && loading > 0);
const OPENED = 'another scene was opened meanwhile.';

// Presses under way (a reconnect, a show, its watch): until each has said what became of its
// scene, opening another scene keeps the note.
let pressesLive = 0;

async function underWay(run) {
  pressesLive++;
  try { return await run(); } finally { pressesLive--; }
}

// A send that cannot go as asked is said, never dropped.
function notSent(at, why) {
  setPadNote('warn', '"' + ((at.scene && at.scene.name) || 'Untitled scene') + '" was not sent to the pad: ' + why);
}

// at: the scene as it was when the user asked (Reconnect's press); by default as it is now. A
// save started since (Ctrl+S meanwhile) stores the newer scene: that scene goes, as saved.
// reconnected: when Reconnect was pressed, when the show follows one. The program sends the
// scene it shows again by itself on the pad's new session: the page then asks for the scene
// only when the program shows another one, and counts the frames since the press. A scene of
// the press that was stored as it stood and that the program shows goes so whatever is opened
// meanwhile: its note follows that send rather than say it was not sent.
async function showOnPad(at = snapshot(), reconnected = 0) {
  return underWay(async () => {
    if (!at.scene) return;
    await ed.saving;
    const shows = (id) => {
      const m = (state.display && state.display.mode) || {};
      return m.kind === 'scene' && m.sceneId === id;
    };
    const pressed = JSON.parse(at.json);
    const resentAsPressed = reconnected && at.clean && ed.saves === at.saves && pressed.id && pressed.id !== 'draft' && shows(pressed.id);
    if (!resentAsPressed) {
      if (!ed.scene || movedOn(at)) {
        // The edits of the press were let go of unsent, and the program sends the scene as last
        // saved on the pad's new session (a mirrored copy of them taken off first): the note says
        // that version is on the pad, once it is, and that the edits were not sent.
        if (reconnected && !at.clean && ed.saves === at.saves && pressed.id && pressed.id !== 'draft' && shows(pressed.id)) {
          await dropOut;
          const name = (state.display && state.display.sceneName) || pressed.name || 'Untitled scene';
          watch(Date.now(), pressed.id, name, reconnected, OPENED);
          return;
        }
        notSent(at, OPENED);
        return;
      }
      if (ed.saves !== at.saves) {
        if (!ed.savedOk) { notSent(at, "the scene wasn't saved. Save it, then press Show on pad."); return; }
      } else if (at.json !== ed.saved || !ed.scene.id || ed.scene.id === 'draft') {
        const saved = await save(true, at);
        if (!saved || movedOn(at)) { notSent(at, movedOn(at) ? OPENED : "the scene wasn't saved."); return; }
      }
    }
    // From here on the scene of the press is the one followed, whatever is opened meanwhile.
    const { id, name } = resentAsPressed ? pressed : ed.scene;
    const errors = movedOn(at) ? 0 : (ed.problems || []).filter((p) => p.level === 'error').length;
    if (errors) {
      setPadNote('warn', 'This screen has ' + errors + ' problem' + (errors > 1 ? 's' : '') + " the pad can't show as designed (see Problems below). Sending it anyway.");
    }
    const t0 = Date.now();
    const resent = reconnected && shows(id);
    try {
      if (!resent) await post('/api/scenes/' + encodeURIComponent(id) + '/activate' + (reconnected ? '' : '?again=1'));
    } catch (e) {
      setPadNote('error', plainError("The pad didn't take the screen.", e.message), [['Reconnect and try again', reconnectAndShow]]);
      return;
    }
    if (!movedOn(at)) flashPad();
    watch(t0, id, name, reconnected);
  });
}

// since: the set-ups that count start there (a reconnect's press), else just before t0. kept:
// why the edits were not sent, when the scene goes as last saved.
async function watch(t0, id, name, since = 0, kept = '') {
  return underWay(async () => {
    const mine = ++watchNo;
    setPadNote('busy', 'Sending "' + name + '" to the pad…');
    let deadline = t0 + 9000;
    for (;;) {
      const d = state.display || {};
      const m = d.mode || {};
      const step = watchStep({ status: state.device && state.device.status, preparing: d.preparing, kind: m.kind, sceneId: m.sceneId,
        setUpAt: d.setUpAt, id, name, since, kept }, Date.now(), t0, deadline);
      if (mine !== watchNo) return;
      deadline = step.deadline;
      if (step.note) {
        setPadNote(step.note.kind, step.note.text, step.note.action === 'reconnect' ? [['Reconnect', reconnectAndShow]] : []);
      }
      if (step.health) break;
      if (!step.continue) return;
      await sleep(400);
      if (mine !== watchNo) return;
    }
    let health = null;
    try { health = await get('/api/pad/health'); } catch { health = null; }
    if (mine !== watchNo) return;
    const reason = healthReason(health, t0) || 'It may have missed the screen (a USB hiccup).';
    setPadNote('warn', "The pad didn't confirm \"" + name + '". ' + reason + ' Press Reconnect to send it again.', [['Reconnect and show again', reconnectAndShow]]);
  });
}

// While it runs, Reconnect is off but keeps the focus a press gave it (as Save does), and what
// it shows is the scene as it was at the press: a key pressed meanwhile changes the working
// copy only, never what the quiet save stores.
let reconnecting = false;

function drawReconnect() {
  const b = root && root.querySelector('#reconnect');
  if (b) b.setAttribute('aria-disabled', String(reconnecting));
}

async function reconnectAndShow() {
  if (reconnecting) return;
  reconnecting = true;
  drawReconnect();
  pressesLive++;
  const at = snapshot();
  const mine = ++watchNo;
  setPadNote('busy', 'Reconnecting to the pad…');
  const pressed = Date.now();
  try {
    await post('/api/device/reconnect');
    await sleep(800);
    const end = Date.now() + 15000;
    while (!(state.device && state.device.status === 'connected') && Date.now() < end) {
      if (mine !== watchNo) return;
      await sleep(400);
    }
    if (mine !== watchNo) return;
    if (!(state.device && state.device.status === 'connected')) {
      setPadNote('error', systemWords().notBack, [['Try again', reconnectAndShow]]);
      return;
    }
    await showOnPad(at, pressed);
  } catch (e) {
    setPadNote('error', plainError("Studio couldn't reconnect to the pad.", e.message));
  } finally {
    pressesLive--;
    reconnecting = false;
    drawReconnect();
  }
}

// On every display event: the pictures note, then the note about a pad that went away.
function padChecks() {
  if (!root) return;
  picturesCheck();
  const inc = (state.display && state.display.lastIncident) || null;
  const r = incidentCheck(fb.incidentAt, inc, Date.now());
  fb.incidentAt = r.seen;
  if (!r.note) return;
  const n = incidentNote(inc);
  setPadNote(n.kind, n.text, [['Copy report for your AI', () => copyText(incidentReport(inc), 'Copied the report: paste it into your AI')]]);
}

function picturesCheck() {
  const s = ed.scene;
  const pics = !!s && (s.widgets || []).some((w) => w.type === 'image' || w.type === 'graphic');
  const d = state.display || {};
  const offWhy = state.settings && state.settings.display && state.settings.display.picturesOffWhy;
  const r = picturesNote(d.noPictures, pics, s && s.id, fb.picNote, offWhy);
  fb.picNote = r.last;
  if (!r.note) return;
  setPadNote(r.note.kind, r.note.text, r.note.action === 'reconnect' ? [['Reconnect', reconnectAndShow]] : [['Turn pictures back on', picturesBackOn]]);
}

async function picturesBackOn() {
  try {
    // Only the two fields: the rest of the display settings may have changed behind the page.
    state.settings = await post('/api/settings', { display: { pictures: '', picturesOffWhy: '' } });
  } catch (e) { fail(e, "Pictures are still off."); return; }
  fb.picNote = '';
  setPadNote('ok', 'Pictures are on again.');
  await showOnPad();
}

function flashPad() {
  const b = root && root.querySelector('.bezel');
  if (!b) return;
  b.classList.remove('sent');
  void b.offsetWidth;
  b.classList.add('sent');
}

function seg(options, current, pick, label) {
  return h('div', { class: 'seg', role: 'group', 'aria-label': label },
    options.map(([value, text, tip]) => h('button', { type: 'button', title: tip, 'aria-pressed': String(current === value), onclick: () => pick(value) }, text)));
}

function drawBench() {
  if (!root) return;
  const b = els.bench;
  if (!ed.scene) {
    b.replaceChildren(h('div', { class: 'empty' }, h('span', { class: 'title' }, 'Design what your pad shows'),
      h('p', {}, 'Start from a template: every part stays editable.'),
      h('button', { type: 'button', class: 'btn primary', onclick: newSceneDialog }, 'Choose a template')));
    return;
  }
  const s = ed.scene;
  const title = h('input', { class: 'title', id: 'scene-name', maxLength: 60, value: s.name || '', 'aria-label': 'Scene name',
    oninput: (e) => { s.name = e.target.value; changed(false); } });
  els.onPadTag = h('span', { class: 'tag live', hidden: !onPad() }, 'On the pad now');
  const mirror = h('label', { class: 'switch', title: 'While this scene is on the pad, push every edit to it' },
    h('input', { type: 'checkbox', checked: ed.mirror, onchange: (e) => { ed.mirror = e.target.checked; } }), h('span', { class: 'track' }), 'Mirror edits');
  els.save = h('button', { type: 'button', class: 'btn primary', id: 'save', onclick: () => { if (dirty()) save(); } }, 'Save');
  const layoutSeg = seg([['grid', 'Grid', 'Rows and columns; live values update in place'], ['canvas', 'Canvas', 'Free x/y placement; redraws the whole screen on change']],
    s.layout === 'canvas' ? 'canvas' : 'grid', (v) => { s.layout = v; normaliseNow(); drawBench(); drawInspector(); changed(); }, 'Layout');
  const sizeSeg = seg([[false, 'Strip  480 × 200', "Leave the pad's key strip visible"], [true, 'Full screen  480 × 320', 'Use the whole display']],
    !!s.fullscreen, (v) => { s.fullscreen = v; normaliseNow(); drawBench(); drawInspector(); changed(); }, 'Screen size');
  // The stage takes the focus when what had it goes (a widget deleted, a scene created), so
  // the keyboard stays in the editor.
  els.stage = h('div', { class: 'stage', id: 'stage', tabindex: -1, role: 'group', 'aria-label': 'Pad screen' });
  b.replaceChildren(
    h('div', { class: 'bench-head' }, title, els.onPadTag, mirror,
      h('button', { type: 'button', class: 'btn ghost', title: 'Duplicate scene', 'aria-label': 'Duplicate scene', onclick: duplicateScene }, ico('copy')),
      els.save,
      h('button', { type: 'button', class: 'btn', onclick: () => showOnPad() }, ico('send'), 'Show on pad'),
      h('button', { type: 'button', class: 'btn small ghost', id: 'reconnect', title: 'Not showing? Reconnect to the pad and send this screen again', onclick: reconnectAndShow }, 'Reconnect')),
    els.padNote = h('div', { class: 'padnote', hidden: true }),
    h('div', { class: 'toolbar' }, layoutSeg, sizeSeg,
      // Named apart from the inspector's type switch, whose buttons say the same words.
      h('button', { type: 'button', class: 'btn', 'aria-label': 'Add a text widget', onclick: () => addWidget('text') }, ico('text'), 'Text'),
      h('button', { type: 'button', class: 'btn', 'aria-label': 'Add a picture widget', onclick: () => addWidget('image') }, ico('image'), 'Picture'),
      h('button', { type: 'button', class: 'btn', 'aria-label': 'Add a graphic widget', title: 'Gauges, rings, bars, big numbers, graphs, status cards and unread badges', onclick: (e) => graphicPicker(e.currentTarget, (p) => addWidget('graphic', undefined, { name: p.label, graphic: structuredClone(p.graphic) })) }, ico('gauge'), 'Graphic'),
      els.budget = h('span', { class: 'budget', title: 'The pad accepts at most 2,043 bytes of JSON per message.' })),
    els.problems = h('div', { class: 'problems', hidden: true }),
    els.stage,
    els.frames = h('div', { class: 'frames' }));
  drawSaveButton();
  drawReconnect();
  drawPadNote();
  drawStage();
  drawBudget();
  drawFrames();
  drawProblems();
  nameControls(b, 'bench');
}

function normaliseNow() {
  const cut = normalise(ed.scene);
  if (cut) toast('This layout allows ' + cut + ' widgets', true);
  if (ed.sel >= ed.scene.widgets.length) ed.sel = -1;
}

// What the stage on the page was built from. A redraw that changes neither the scene, the
// selection nor the size (a preview after a live value moved) repaints only the screen, and
// only what changed: rebuilding it all would restart the marquees and swap the widgets under
// the pointer in the middle of a click or a drag.
let stageKey = '';
let lcdKey = '';

function drawStage() {
  if (!root || !ed.scene || !els.stage) return;
  const s = ed.scene;
  const rect = els.bench.getBoundingClientRect();
  const scale = oneColumn() ? narrowStageScale(els.stage.clientWidth, window.innerHeight) : stageScale(rect.width, rect.height || window.innerHeight);
  const resolved = (ed.preview && ed.preview.resolved) || null;
  const key = JSON.stringify([s, ed.sel, scale]);
  if (key === stageKey && els.lcd && els.stage.contains(els.lcd)) {
    const painted = JSON.stringify(resolved);
    if (painted !== lcdKey) {
      renderLCD(els.lcd, s, resolved);
      lcdKey = painted;
    } else {
      refreshLivePictures(els.lcd, resolved);
    }
    return;
  }
  ed.scale = scale;
  const { clip, lcd } = scaledLCD(ed.scale);
  const lay = renderLCD(lcd, s, resolved);
  els.lcd = lcd;
  stageKey = key;
  lcdKey = JSON.stringify(resolved);
  clip.addEventListener('pointerdown', () => pressedStage(-1));
  const overlay = drawOverlay(lay);
  const keyH = Math.round(40 * Math.min(1.2, ed.scale));
  const leds = s.leds || {};
  const keys = h('div', { class: 'keys' }, Array.from({ length: 12 }, (_, i) => {
    const c = leds.on && !leds.effect && leds.keys ? leds.keys[i] : '';
    return h('div', { class: 'key', style: { height: keyH + 'px' } }, c ? h('span', { class: 'glow', style: { background: c } }) : null);
  }));
  els.stage.replaceChildren(h('div', { class: 'device' },
    h('span', { class: 'mark' }, 'VANTOREL'),
    h('div', { class: 'bezel' }, clip, overlay),
    h('div', { class: 'knobs' }, h('div', { class: 'knob' }), h('div', { class: 'knob' })),
    keys));
  startKeyAnimation(keys);
}

// After a widget went or was let go, the keyboard stays on the stage (where Tab reaches the
// other widgets), unless it is on a control of its own.
function keepFocus() {
  const a = document.activeElement;
  if (root && els.stage && els.stage.isConnected && (!a || a === document.body || !a.isConnected)) els.stage.focus({ preventScroll: true });
}

// Live pictures are redrawn under the same name: fetch them again without repainting the rest.
function refreshLivePictures(lcd, resolved) {
  (resolved || []).forEach((r, i) => {
    if (!r || !r.live || !r.image || r.image === 'preview.png') return;
    const box = lcd.querySelector(`.w.pic[data-index="${i}"]`);
    if (box) box.style.backgroundImage = `url("${frameURL(r.image)}")`;
  });
}

function drawOverlay(lay) {
  const s = ed.scene;
  const k = ed.scale;
  const HH = H();
  const g = s.grid;
  const ov = h('div', { class: 'overlay', style: { width: SCREEN_W * k + 'px', height: 320 * k + 'px' } });
  ov.addEventListener('pointerdown', (e) => { if (e.target === ov || e.target.classList.contains('track') || e.target.classList.contains('cell')) pressedStage(-1); });
  const px = (v) => v * k + 'px';
  if (isGrid()) {
    const tip = (word, i, t, size) => word + ' ' + (i + 1) + (String(t).trim().endsWith('*') ? ': share ' + t + ' = ' + size + ' px' : ': fixed ' + size + ' px');
    // A track too small for its figure keeps it in its tooltip, so figures never run into each other.
    lay.cw.forEach((wd, i) => {
      ov.append(h('div', { class: 'track col', title: tip('Column', i, g.cols[i], wd), style: { left: px(lay.colX[i]), top: px(g.pad || 0), width: px(wd), height: px(HH - 2 * (g.pad || 0)) } }));
      if (wd * k >= String(wd).length * 6.5 + 10) ov.append(h('div', { class: 'dim', style: { left: px(lay.colX[i]), top: '-16px', width: px(wd), textAlign: 'center' } }, h('span', {}, String(wd))));
    });
    lay.rh.forEach((ht, i) => {
      ov.append(h('div', { class: 'track row', title: tip('Row', i, g.rows[i], ht), style: { top: px(lay.rowY[i]), left: px(g.pad || 0), height: px(ht), width: px(SCREEN_W - 2 * (g.pad || 0)) } }));
      if (ht * k >= 15) ov.append(h('div', { class: 'dim row-dim', style: { top: px(lay.rowY[i] + ht / 2 - 7), left: '-30px' } }, h('span', {}, String(ht))));
    });
    const covered = new Set();
    for (const w of s.widgets) {
      for (let r = w.row; r < w.row + (w.row_span || 1); r++) for (let c = w.col; c < w.col + (w.col_span || 1); c++) covered.add(r + ',' + c);
    }
    lay.rh.forEach((ht, r) => lay.cw.forEach((wd, c) => {
      if (covered.has(r + ',' + c)) return;
      ov.append(h('div', { class: 'cell', title: 'Double-click to add text here', 'data-cell': r + ',' + c,
        style: { left: px(lay.colX[c]), top: px(lay.rowY[r]), width: px(wd), height: px(ht) },
        ondblclick: () => addWidget('text', { row: r, col: c }) }));
    }));
  } else {
    ov.append(h('div', { class: 'dim', style: { left: '50%', top: '-16px', transform: 'translateX(-50%)' } }, h('span', {}, s.fullscreen ? '480 × 320' : '480 × 200')));
  }
  s.widgets.forEach((w, i) => {
    const r = lay.rects[i];
    const sel = i === ed.sel;
    const label = w.name || (w.graphic && w.graphic.label) || w.text || 'Picture';
    // Tab reaches every widget in order without choosing it: Enter or Space (or a click) selects
    // it, and the widget keys then act on it.
    const hit = h('div', { class: 'hit' + (sel ? ' sel' : ''), id: 'widget-' + i, title: label, 'data-index': i,
      tabindex: 0, role: 'button', 'aria-label': 'Widget ' + (i + 1) + ': ' + label, 'aria-pressed': sel ? 'true' : 'false',
      style: { left: px(r.x), top: px(r.y), width: px(r.w), height: px(r.h) },
      onpointerdown: (e) => startDrag(e, i, lay),
      onkeydown: (e) => {
        if ((e.key !== 'Enter' && e.key !== ' ') || e.ctrlKey || e.metaKey || e.altKey || layerOpen()) return;
        e.preventDefault();
        select(i);
      } });
    if (sel) {
      hit.append(h('span', { class: 'size' }, r.w + ' × ' + r.h));
      const edges = isGrid() ? ['r', 'b'] : ['r', 'b', 'c'];
      for (const ed2 of edges) hit.append(h('span', { class: 'handle ' + ed2, 'data-edge': ed2, onpointerdown: (e) => startResize(e, i, ed2, lay) }));
    }
    ov.append(hit);
  });
  return ov;
}

// Each move redraws the stage: measure against the overlay now on the page, not a detached one.
function pointerPx(e) {
  const ov = root && root.querySelector('.overlay');
  if (!ov) return { x: 0, y: 0 };
  const b = ov.getBoundingClientRect();
  return { x: (e.clientX - b.left) / ed.scale, y: (e.clientY - b.top) / ed.scale };
}

// Follows the pointer that pressed (mouse, touch or pen alike) until it lifts or is cancelled.
function followPointer(e, move, done) {
  const onMove = (ev) => { if (ev.pointerId === e.pointerId) move(ev); };
  const onUp = (ev) => {
    if (ev.pointerId !== e.pointerId) return;
    document.removeEventListener('pointermove', onMove);
    document.removeEventListener('pointerup', onUp);
    document.removeEventListener('pointercancel', onUp);
    done();
  };
  document.addEventListener('pointermove', onMove);
  document.addEventListener('pointerup', onUp);
  document.addEventListener('pointercancel', onUp);
}

function startDrag(e, i, lay) {
  if (e.button !== 0 || !e.isPrimary) return;
  e.preventDefault();
  e.stopPropagation();
  pressedStage(i);
  const w = ed.scene.widgets[i];
  const x0 = e.clientX;
  const y0 = e.clientY;
  const start = { x: w.x, y: w.y };
  let moved = false;
  followPointer(e, (ev) => {
    const dx = (ev.clientX - x0) / ed.scale;
    const dy = (ev.clientY - y0) / ed.scale;
    if (!moved && !dragStarted(ev.clientX - x0, ev.clientY - y0)) return;
    moved = true;
    if (isGrid()) {
      const p = pointerPx(ev);
      Object.assign(w, dragGrid(cellAt(lay, p.x, p.y, ed.scene.grid.gap || 0), w, rowsN(), colsN()));
    } else {
      Object.assign(w, dragCanvas(start, dx, dy, w, H(), ev.shiftKey));
    }
    drawStage();
  }, () => { if (moved) { drawInspector(); changed(); } });
}

function startResize(e, i, edge, lay) {
  if (e.button !== 0 || !e.isPrimary) return;
  e.preventDefault();
  e.stopPropagation();
  const w = ed.scene.widgets[i];
  followPointer(e, (ev) => {
    const p = pointerPx(ev);
    if (isGrid()) Object.assign(w, resizeGrid(w, edge, cellAt(lay, p.x, p.y, ed.scene.grid.gap || 0), rowsN(), colsN()));
    else Object.assign(w, resizeCanvas(w, edge, p, H(), ev.shiftKey));
    drawStage();
  }, () => { drawInspector(); changed(); });
}

function select(i) {
  if (ed.sel === i) return;
  ed.sel = i;
  drawStage();
  drawInspector();
}

// A press on the stage leaves any field first (its change applies), selects what was pressed and
// puts the focus there, so the editor's keys act on it.
function pressedStage(i) {
  if (!els.stage) return;
  els.stage.focus({ preventScroll: true });
  select(i);
  const hit = i >= 0 && els.stage.querySelector(`.hit[data-index="${i}"]`);
  (hit || els.stage).focus({ preventScroll: true });
}

// ---- widgets ----

function addWidget(type, cell, init) {
  const s = ed.scene;
  if (!s) return;
  const limit = widgetLimit({ ...s, widgets: [...s.widgets, { type }] });
  if (s.widgets.length >= limit) {
    toast('The pad shows at most ' + limit + ' widgets in ' + (isGrid() ? 'grid' : 'canvas') + ' mode', true);
    return;
  }
  const w = Object.assign(newWidget(type), init);
  if (isGrid()) {
    const free = cell || firstFreeCell(s);
    if (free) Object.assign(w, free);
    else toast('Every cell is used, so the new widget overlaps cell 1. Add a row or column under Layout.');
  } else if (!init || init.x === undefined) {
    Object.assign(w, freeSpot(s, w.w, w.h, H()));
  }
  appendWidget(w);
  // Its text selected, so what is typed replaces "New text".
  if (type === 'text') setTimeout(() => { const t = $('#w-text'); if (t) { t.focus(); t.select(); } }, 50);
}

function appendWidget(w) {
  const onStage = !!els.stage && els.stage.contains(document.activeElement);
  ed.scene.widgets.push(w);
  ed.sel = ed.scene.widgets.length - 1;
  normaliseNow();
  drawStage();
  drawInspector();
  changed(false);
  // Made from the stage (Ctrl+D): the keys go on with the new widget, the one now chosen.
  const hit = onStage && els.stage.querySelector(`.hit[data-index="${ed.sel}"]`);
  if (hit) hit.focus({ preventScroll: true });
}

function removeWidget() {
  ed.scene.widgets.splice(ed.sel, 1);
  ed.sel = -1;
  drawStage();
  drawInspector();
  changed(false);
  keepFocus();
}

function duplicateWidget() {
  const s = ed.scene;
  if (s.widgets.length >= widgetLimit(s)) { toast('No room for another widget', true); return; }
  const src = s.widgets[ed.sel];
  const w = structuredClone(src);
  w.name = (src.name || 'Widget') + ' copy';
  if (!isGrid()) { w.x += 12; w.y += 12; }
  appendWidget(w);
}

function onKey(e) {
  if (!ed.scene || !root || e.defaultPrevented) return;
  const mod = e.ctrlKey || e.metaKey;
  // A picker, popover or dialog on top owns every key: nothing behind it acts, not even a
  // save, which would rebuild the editor under it.
  if (layerOpen()) {
    if (mod && (e.key === 's' || e.key === 'S')) {
      e.preventDefault();
      toast('Not saved: close the ' + (document.querySelector('.modal-back') ? 'dialog' : 'picker') + ' first (Esc)');
    }
    return;
  }
  if (mod && (e.key === 's' || e.key === 'S')) {
    e.preventDefault();
    leaveAndComeBack();
    save();
    return;
  }
  const a = document.activeElement;
  if (a && (a.matches('input, textarea, select') || a.isContentEditable)) return;
  if (ed.sel < 0) return;
  if (e.key === 'Escape') { select(-1); keepFocus(); return; }
  // The widget's keys act only where the widget is: on the stage or on the selected widget, never
  // on a focus that fell to the page. A button, a link, a list row or another widget (reached by
  // Tab, not chosen) keeps its keys, which never delete.
  if (!a || !els.stage || !els.stage.contains(a)) return;
  const on = a.closest('.hit');
  if (on && Number(on.dataset.index) !== ed.sel) return;
  const w = ed.scene.widgets[ed.sel];
  if (e.key === 'Delete' || e.key === 'Backspace') { e.preventDefault(); removeWidget(); return; }
  if (mod && (e.key === 'd' || e.key === 'D')) { e.preventDefault(); duplicateWidget(); return; }
  const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  if (!arrows[e.key]) return;
  e.preventDefault();
  const [dx, dy] = arrows[e.key];
  if (isGrid()) { w.col += dx; w.row += dy; } else {
    const step = e.shiftKey ? 10 : 1;
    w.x += dx * step; w.y += dy * step;
  }
  normaliseNow();
  drawInspector();
  changed();
}

// ---- inspector ----

function field(label, control, extra) {
  // A control without a name of its own is named by its label.
  if (typeof label === 'string' && control instanceof Element && /^(SELECT|INPUT|TEXTAREA)$/.test(control.tagName) &&
      !control.hasAttribute('aria-label')) control.setAttribute('aria-label', label);
  return h('div', { class: 'field' }, h('span', { class: 'lbl' }, label), control, extra || null);
}

function stepper(label, value, min, max, apply, id) {
  const input = h('input', { type: 'text', inputMode: 'numeric', value: String(value), id, 'aria-label': label });
  const set = (v) => {
    const n = clamp(Math.round(Number.isFinite(v) ? v : min), min, max);
    input.value = String(n);
    apply(n);
  };
  input.addEventListener('change', () => {
    const v = parseFloat(input.value);
    set(Number.isNaN(v) ? min : v);
  });
  return field(label, h('div', { class: 'stepper' },
    h('button', { type: 'button', 'aria-label': label + ' down', onclick: () => set((parseFloat(input.value) || 0) - 1) }, '−'),
    input,
    h('button', { type: 'button', 'aria-label': label + ' up', onclick: () => set((parseFloat(input.value) || 0) + 1) }, '+')));
}

function colourField(label, value, shown, emptyOk, apply) {
  const hex = h('input', { type: 'text', class: 'hex', maxLength: 7, value: value || '', placeholder: emptyOk ? 'none' : '#FFFFFF', 'aria-label': label });
  const pick = h('input', { type: 'color', value: value || shown || '#FFFFFF', 'aria-label': label + ' picker' });
  pick.addEventListener('input', () => { hex.value = pick.value.toUpperCase(); apply(pick.value.toUpperCase()); });
  hex.addEventListener('change', () => {
    const c = checkColour(hex.value);
    if (c === null) { toast('Use a colour like #22D3EE', true); hex.value = value || ''; return; }
    if (c === '' && !emptyOk) { hex.value = value || ''; return; }
    hex.value = c;
    if (c) pick.value = c;
    value = c;
    apply(c);
  });
  return field(label, h('div', { class: 'color' }, pick, hex));
}

function setField(obj, key, v) {
  if (v === '' || v === undefined || v === null) delete obj[key]; else obj[key] = v;
}

function drawInspector() {
  if (!root) return;
  const box = els.insp;
  releaseIconTiles();
  box.replaceChildren();
  if (!ed.scene) return;
  if (ed.sel >= 0 && ed.scene.widgets[ed.sel]) box.append(...widgetInspector(ed.scene.widgets[ed.sel], ed.sel));
  else box.append(...sceneSettings());
  nameControls(box, 'insp');
}

const TYPE_WORD = { text: 'Text', image: 'Picture', graphic: 'Graphic', bar: 'Bar', line: 'Line' };

function widgetInspector(w, i) {
  const s = ed.scene;
  const head = h('h2', {}, (w.name || TYPE_WORD[w.type] || 'Text') + ' ' + (i + 1));
  const out = [
    h('div', { class: 'insp-head' }, head,
      h('button', { type: 'button', class: 'btn small ghost', title: 'Duplicate (Ctrl+D)', 'aria-label': 'Duplicate widget', onclick: duplicateWidget }, ico('copy')),
      h('button', { type: 'button', class: 'btn small ghost danger', title: 'Delete (Del)', 'aria-label': 'Delete widget', onclick: removeWidget }, ico('trash'))),
    field('Name in the editor', h('input', { type: 'text', value: w.name || '', placeholder: 'e.g. CPU tile', id: 'w-name',
      oninput: (e) => { setField(w, 'name', e.target.value); head.textContent = (w.name || TYPE_WORD[w.type] || 'Text') + ' ' + (i + 1); changed(); } })),
    seg([['text', 'Text'], ['image', 'Picture'], ['graphic', 'Graphic']], w.type === 'image' || w.type === 'graphic' ? w.type : 'text', (v) => {
      w.type = v;
      if (v === 'image' && !w.fit) w.fit = 'contain';
      if (v === 'graphic' && !w.graphic) w.graphic = structuredClone(GRAPHIC_PRESETS[0].graphic);
      normaliseNow();
      drawInspector();
      changed();
    }, 'Widget type'),
  ];
  if (w.type === 'bar') {
    out.push(h('div', { class: 'section' }, h('h3', {}, 'Bar'),
      field('Height from (a value from 0 to 1)', h('input', { type: 'text', class: 'mono', value: w.fill || '', placeholder: 'net.bar.0', oninput: (e) => { setField(w, 'fill', e.target.value.trim()); changed(); } })),
      h('p', { class: 'hint' }, 'A bar is one plain box that fills its cell from the bottom in the background colour: almost free for the pad.')));
  }
  if (w.type === 'graphic') out.push(...graphicSections(w));
  if (w.type === 'text' || !w.type) {
    const ta = h('textarea', { class: 'mono', id: 'w-text', rows: 3, spellcheck: false, 'aria-label': 'Text',
      oninput: (e) => { setField(w, 'text', e.target.value); changed(); } }, w.text || '');
    const insert = (t) => {
      const a = ta.selectionStart ?? ta.value.length;
      const b = ta.selectionEnd ?? a;
      ta.value = ta.value.slice(0, a) + t + ta.value.slice(b);
      ta.selectionStart = ta.selectionEnd = a + t.length;
      setField(w, 'text', ta.value);
      ta.focus();
      changed();
    };
    els.resolved = h('div', { class: 'logbox', 'aria-label': 'The pad shows' });
    out.push(h('div', { class: 'section' }, h('h3', {}, 'Text'), ta,
      h('div', { class: 'toolbar' },
        h('button', { type: 'button', class: 'btn small', onclick: (e) => valuePicker(e.currentTarget, (k) => insert('{{' + k + '}}'), ta) }, ico('gauge'), 'Live value'),
        h('button', { type: 'button', class: 'btn small', onclick: (e) => symbolPicker(e.currentTarget, (n) => insert('{' + n + '}'), ta) }, ico('symbol'), 'Symbol')),
      h('p', { class: 'hint' }, 'Live values look like {{cpu.load|pct}}. Filters: round, pct, bytes, rate, duration, uptime, mmss, bar:10, upper, trunc:20, default:text.'),
      field('The pad shows', els.resolved)));
    drawResolvedText();
  } else {
    els.resolved = null;
  }
  if (w.type === 'image') out.push(pictureSection(w));
  const pos = h('div', { class: 'section' }, h('h3', {}, 'Position'));
  if (isGrid()) {
    pos.append(h('div', { class: 'row2' },
      stepper('Row', w.row + 1, 1, rowsN(), (v) => { w.row = v - 1; normaliseNow(); drawInspector(); changed(); }),
      stepper('Column', w.col + 1, 1, colsN(), (v) => { w.col = v - 1; normaliseNow(); drawInspector(); changed(); }),
      stepper('Rows tall', w.row_span || 1, 1, rowsN() - w.row, (v) => { w.row_span = v; normaliseNow(); changed(); }),
      stepper('Columns wide', w.col_span || 1, 1, colsN() - w.col, (v) => { w.col_span = v; normaliseNow(); changed(); })),
    h('p', { class: 'hint' }, 'Drag it on the screen to move it; drag the handles to span cells.'));
  } else {
    pos.append(h('div', { class: 'row2' },
      stepper('X', w.x, 0, 472, (v) => { w.x = v; normaliseNow(); changed(); }),
      stepper('Y', w.y, 0, H() - 8, (v) => { w.y = v; normaliseNow(); changed(); }),
      stepper('Width', w.w, 8, 480, (v) => { w.w = v; normaliseNow(); changed(); }),
      stepper('Height', w.h, 8, H(), (v) => { w.h = v; normaliseNow(); changed(); })),
    h('p', { class: 'hint' }, 'Arrow keys nudge by 1 px, Shift+arrow by 10.'));
  }
  out.push(pos);
  if (w.type === 'graphic') {
    out.push(h('div', { class: 'section' }, h('p', { class: 'hint' }, 'Graphics change colour by themselves: set Warn and Critical above to turn them amber and red.')));
  }
  if (w.type !== 'graphic') {
    const look = h('div', { class: 'section' }, h('h3', {}, 'Look'));
    if (w.type === 'text' || !w.type) {
      look.append(h('div', { class: 'row2' },
        colourField('Text colour', w.fg, '#FFFFFF', false, (c) => { setField(w, 'fg', c); changed(); }),
        colourField('Background', w.bg, '#000000', true, (c) => { setField(w, 'bg', c); changed(); })),
      field('Alignment', seg([['LEFT', 'Left'], ['CENTER', 'Centre'], ['RIGHT', 'Right']], String(w.align || 'LEFT').toUpperCase(), (v) => { w.align = v; drawInspector(); changed(); }, 'Alignment')),
      field('When text is too long', h('select', { onchange: (e) => { w.long_mode = e.target.value; changed(); } },
        [['WRAP', 'Wrap onto more lines'], ['SCROLL_CIRCULAR', 'Scroll round (ticker)'], ['SCROLL', 'Scroll back and forth'], ['DOT', 'Cut off with …'], ['CLIP', 'Cut off']]
          .map(([v, t]) => h('option', { value: v, selected: String(w.long_mode || 'WRAP').toUpperCase() === v }, t)))));
    } else {
      look.append(colourField('Background', w.bg, '#000000', true, (c) => { setField(w, 'bg', c); changed(); }));
    }
    look.append(h('div', { class: 'row2' },
      stepper('Border', w.border || 0, 0, 20, (v) => { setField(w, 'border', v || undefined); drawInspector(); changed(); }),
      stepper('Corner radius', w.border_radius || 0, 0, 60, (v) => { setField(w, 'border_radius', v || undefined); changed(); })));
    if ((w.border || 0) > 0) look.append(colourField('Border colour', w.border_color, '#FFFFFF', true, (c) => { setField(w, 'border_color', c); changed(); }));
    if ((w.type === 'text' || !w.type) && isGrid()) {
      look.append(h('label', { class: 'switch' }, h('input', { type: 'checkbox', checked: !!w.log, onchange: (e) => { setField(w, 'log', e.target.checked || undefined); changed(); } }),
        h('span', { class: 'track' }), 'Add each new value as a line (message log)'));
    }
    out.push(look);
  }
  out.push(rulesSection(w));
  void s;
  return out;
}

function drawResolvedText() {
  if (!els.resolved || ed.sel < 0) return;
  const r = ed.preview && ed.preview.resolved && ed.preview.resolved[ed.sel];
  els.resolved.textContent = r ? fmtValue(r.text) : '';
}

function pictureSection(w) {
  const grid = h('div', { class: 'pics' });
  const draw = () => {
    grid.replaceChildren(...(ed.images.length ? ed.images.map((p) =>
      h('button', { type: 'button', class: p.name === w.image ? 'on' : '', title: p.name + ' · ' + p.w + ' × ' + p.h,
        style: { backgroundImage: `url("${imageURL(p.name)}")` },
        onclick: () => { w.image = p.name; draw(); changed(); } })) : [h('p', { class: 'hint' }, 'No pictures yet.')]));
  };
  draw();
  const file = h('input', { type: 'file', accept: 'image/png,image/jpeg,image/gif', hidden: true, onchange: async (e) => {
    const f = e.target.files[0];
    if (!f) return;
    const fd = new FormData();
    fd.append('file', f);
    try {
      const r = await api('POST', '/api/images', fd);
      ed.images = await get('/api/images') || [];
      const name = (r && r.name) || f.name;
      w.image = name;
      draw();
      changed();
      toast('Added ' + name);
    } catch (err) { toast(err.message, true); }
    e.target.value = '';
  } });
  return h('div', { class: 'section' }, h('h3', {}, 'Picture'), grid,
    h('div', { class: 'toolbar' }, h('button', { type: 'button', class: 'btn small', onclick: () => file.click() }, ico('plus'), 'Add picture'), file),
    field('Fit', seg([['contain', 'Fit'], ['cover', 'Fill'], ['stretch', 'Stretch']], w.fit || 'contain', (v) => { w.fit = v; drawInspector(); changed(); }, 'Fit')),
    sizeHintNote(ed.sel, 'picture'));
}

const OPS = [['>', '>'], ['>=', '≥'], ['<', '<'], ['<=', '≤'], ['==', '='], ['!=', '≠'], ['~', 'contains']];

async function refreshValueKeys() {
  try {
    const v = await get('/api/values');
    valueKeys = Object.keys(listOfValues(v).reduce((m, e) => (m[e.key] = 1, m), {})).sort();
  } catch { /* suggestions stay as they were */ }
  const dl = $('#value-keys');
  if (dl) dl.replaceChildren(...valueKeys.map((k) => h('option', { value: k })));
}

function rulesSection(w) {
  refreshValueKeys();
  const sec = h('div', { class: 'section' }, h('h3', {}, 'When…'),
    h('p', { class: 'hint' }, 'The look can change while a condition holds.'),
    h('datalist', { id: 'value-keys' }, valueKeys.map((k) => h('option', { value: k }))));
  (w.rules || []).forEach((rule, ri) => {
    const p = splitRule(rule.if);
    const write = () => { rule.if = joinRule(p.key, p.op, p.value); changed(); };
    sec.append(h('div', { class: 'rule-ed' },
      h('div', { class: 'cond' },
        h('input', { type: 'text', class: 'mono', value: p.key, list: 'value-keys', 'aria-label': 'Value key', oninput: (e) => { p.key = e.target.value.trim(); write(); } }),
        h('select', { 'aria-label': 'Comparison', onchange: (e) => { p.op = e.target.value; write(); } }, OPS.map(([v, t]) => h('option', { value: v, selected: p.op === v }, t))),
        h('input', { type: 'text', value: p.value, 'aria-label': 'Compared with', oninput: (e) => { p.value = e.target.value; write(); } })),
      h('div', { class: 'row2' },
        colourField('Text', rule.fg, '#FFFFFF', true, (c) => { setField(rule, 'fg', c); changed(); }),
        colourField('Background', rule.bg, '#000000', true, (c) => { setField(rule, 'bg', c); changed(); })),
      field('Replace text (optional)', h('input', { type: 'text', value: rule.text || '', oninput: (e) => { setField(rule, 'text', e.target.value); changed(); } })),
      h('button', { type: 'button', class: 'btn small danger', onclick: () => { w.rules.splice(ri, 1); if (!w.rules.length) delete w.rules; drawInspector(); changed(); } }, 'Remove condition')));
  });
  sec.append(h('button', { type: 'button', class: 'btn small', onclick: () => { (w.rules ||= []).push({ if: 'cpu.load > 80', bg: '#7F1D1D' }); drawInspector(); changed(); } }, ico('plus'), 'Add condition'));
  return sec;
}

// ---- graphics and key lights ----

let gfxMeta = null;
// The graphics vocabulary, asked once per page load (again only after a failure).
function loadGfxMeta() {
  if (!gfxMeta) {
    gfxMeta = get('/api/gfx/meta').catch((e) => {
      gfxMeta = null;
      toast(e.message, true);
      return { icons: [] };
    });
  }
  return gfxMeta;
}

// Icon tiles live as long as the inspector keeps showing an icon chooser.
const ICON_KINDS = ['badge', 'icon', 'dial'];
const iconTiles = new Map();

function releaseIconTiles(force) {
  const w = ed.scene && ed.sel >= 0 ? ed.scene.widgets[ed.sel] : null;
  if (!force && w && w.type === 'graphic' && w.graphic && ICON_KINDS.includes(w.graphic.kind)) return;
  for (const u of iconTiles.values()) URL.revokeObjectURL(u);
  iconTiles.clear();
}

function iconTile(name) {
  const img = h('img', { alt: '', width: 32, height: 32 });
  if (iconTiles.has(name)) { img.src = iconTiles.get(name); return img; }
  graphicPicture({ kind: 'icon', icon: name, color: '#334155' }, 64, 64).then((u) => {
    if (!root || iconTiles.has(name) || !img.isConnected) { URL.revokeObjectURL(u); if (iconTiles.has(name)) img.src = iconTiles.get(name); return; }
    iconTiles.set(name, u);
    img.src = u;
  }, () => {});
  return img;
}

function iconChooser(g) {
  const grid = h('div', { class: 'icon-grid' });
  loadGfxMeta().then((meta) => {
    const draw = () => {
      const cur = defaultIcon(g);
      grid.replaceChildren(...(meta.icons || []).map((name) => h('button', { type: 'button', class: name === cur ? 'on' : '', id: 'icon-' + name, title: name, 'aria-label': 'Icon ' + name,
        'aria-pressed': String(name === cur), onclick: () => { g.icon = name; draw(); changed(); } }, iconTile(name))));
    };
    draw();
  });
  return h('div', { class: 'section' }, h('h3', {}, 'Icon'), grid);
}

function widgetBox(i) {
  const r = layout(ed.scene).rects[i];
  return r || { w: 0, h: 0 };
}

function sizeHintNote(i, what) {
  const b = widgetBox(i);
  const d = (state.settings && state.settings.display) || {};
  return h('p', { class: 'hint size-hint' }, sizeHint(b.w, b.h, d.pictureLimit, what).text);
}

function textIn(label, value, apply, attrs = {}) {
  return field(label, h('input', { type: 'text', value: value ?? '', 'aria-label': label, ...attrs, oninput: (e) => apply(e.target.value) }));
}

// A number field of a graphic: an emptied field leaves the object; the shown value stands in
// for an unset one.
function graphicNumber(g, key, label, { shown, min, max, step, round, placeholder } = {}) {
  const input = h('input', { type: 'number', value: g[key] ?? shown ?? '', min, max, step, placeholder, 'aria-label': label });
  input.addEventListener('input', () => { setGraphicField(g, key, numberField(input.value, { min, max, round })); drawLiveNote(g); changed(); });
  input.addEventListener('change', () => { input.value = g[key] ?? ''; });
  return field(label, input);
}

const liveNote = (g) => (isLive(g)
  ? 'This graphic changes with every value, so Studio draws it once each time the screen is shown and leaves it still. Copying files while the pad shows them is what made it crash.'
  : 'Studio draws every frame once and copies them all to the pad before the screen shows. After that, value changes and animation just switch frames — nothing is copied while it is on screen.');

function drawLiveNote(g) {
  const n = els.insp && els.insp.querySelector('.live-note');
  if (n) n.textContent = liveNote(g);
}

const FORMATS = [['', 'Number'], ['02', 'Two digits (clock)'], ['bytes', 'Bytes (KB, MB…)'], ['rate', 'Speed (KB/s, MB/s…)'], ['duration', 'Duration']];

function graphicSections(w) {
  const g = w.graphic || (w.graphic = structuredClone(GRAPHIC_PRESETS[0].graphic));
  const k = g.kind;
  refreshValueKeys();
  const out = [];
  const sec = h('div', { class: 'section' }, h('h3', {}, 'Graphic'),
    field('Kind', h('select', { 'aria-label': 'Kind', onchange: (e) => { setGraphicKind(g, e.target.value); drawInspector(); changed(); } },
      GRAPHIC_KINDS.map(([v, t]) => h('option', { value: v, selected: k === v }, t)))));
  if (k !== 'label' && k !== 'icon') {
    const bind = h('input', { type: 'text', class: 'mono', value: g.bind || '', list: 'value-keys', 'aria-label': k === 'state' ? 'Shows the state of' : 'Live value',
      oninput: (e) => { setGraphicField(g, 'bind', e.target.value.trim()); changed(); } });
    sec.append(field(k === 'state' ? 'Shows the state of' : 'Live value', h('div', { class: 'with-btn' }, bind,
      h('button', { type: 'button', class: 'btn small', title: 'Pick a live value', 'aria-label': 'Pick a live value',
        onclick: (e) => valuePicker(e.currentTarget, (key) => { bind.value = key; g.bind = key; changed(); }, bind) }, ico('gauge')))));
  }
  if (k === 'spark') sec.append(textIn('Second line (optional)', g.bind2, (v) => { setGraphicField(g, 'bind2', v.trim()); changed(); }, { class: 'mono', list: 'value-keys' }));
  if (k !== 'icon') sec.append(textIn(k === 'label' ? 'Text' : 'Label', g.label, (v) => { setGraphicField(g, 'label', v); changed(); }));
  const thresholds = () => h('div', { class: 'row2' },
    graphicNumber(g, 'warn', 'Warn at (amber)', { placeholder: 'off' }),
    graphicNumber(g, 'crit', 'Critical at (red)', { placeholder: 'off' }));
  if (k === 'dial') {
    sec.append(h('div', { class: 'row2' }, graphicNumber(g, 'min', 'Min', { shown: 0 }), graphicNumber(g, 'max', 'Max', { shown: 100 })), thresholds());
  }
  if (['gauge', 'ring', 'bar', 'number', 'spark'].includes(k)) {
    sec.append(h('div', { class: 'row2' },
      textIn('Unit', g.unit, (v) => { setGraphicField(g, 'unit', v); changed(); }, { placeholder: '%' }),
      field('Format', h('select', { 'aria-label': 'Format', onchange: (e) => { setGraphicField(g, 'format', e.target.value); drawInspector(); changed(); } },
        FORMATS.map(([v, t]) => h('option', { value: v, selected: (g.format || '') === v }, t))))),
    h('div', { class: 'row2' },
      graphicNumber(g, 'min', 'Min', { shown: 0 }),
      graphicNumber(g, 'max', 'Max', { shown: k === 'spark' ? 0 : 100 }),
      graphicNumber(g, 'decimals', 'Decimals', { min: 0, max: 3, round: true }),
      k === 'spark'
        ? graphicNumber(g, 'window', 'Seconds shown', { shown: 60, min: 10, max: 600, step: 10, round: true })
        : graphicNumber(g, 'fontSize', 'Text size (0 = auto)', { min: 0, max: 200, step: 2 })));
    if (k !== 'spark') sec.append(thresholds());
  }
  if (k === 'label') sec.append(graphicNumber(g, 'fontSize', 'Text size (0 = fit)', { min: 0, max: 200 }));
  if (k === 'number') {
    sec.append(field('Alignment', seg([['left', 'Left'], ['center', 'Centre'], ['right', 'Right']], g.align, (v) => { g.align = v; drawInspector(); changed(); }, 'Alignment')));
  }
  out.push(sec);

  if (k !== 'state') {
    const look = h('div', { class: 'section' }, h('h3', {}, 'Look'));
    const second = ['gauge', 'ring', 'bar', 'spark', 'badge', 'dial', 'pulse'].includes(k)
      ? ['color2', { badge: 'Bubble', spark: 'Second line', pulse: 'Busy colour' }[k] || 'Gradient to']
      : ['textColor', 'Text colour'];
    look.append(h('div', { class: 'row2' },
      colourField(k === 'badge' ? 'App colour' : 'Colour', g.color, '#FFFFFF', true, (c) => { setGraphicField(g, 'color', c); changed(); }),
      colourField(second[1], g[second[0]], '#FFFFFF', true, (c) => { setGraphicField(g, second[0], c); changed(); })));
    if (k !== 'label' && k !== 'icon') {
      look.append(h('label', { class: 'switch' }, h('input', { type: 'checkbox', checked: !!g.card, onchange: (e) => { setGraphicField(g, 'card', e.target.checked || undefined); changed(); } }),
        h('span', { class: 'track' }), 'Draw it on a card'));
    }
    out.push(look);
  }

  if (ICON_KINDS.includes(k)) out.push(iconChooser(g));

  if (k === 'state') {
    const st = h('div', { class: 'section states' }, h('h3', {}, 'States'),
      h('p', { class: 'hint' }, 'Each state is one picture. "*" matches anything else.'));
    (g.states || []).forEach((s, si) => {
      const iconSel = h('select', { 'aria-label': 'Icon', onchange: (e) => { s.icon = e.target.value; changed(); } }, h('option', { value: s.icon || 'dot' }, s.icon || 'dot'));
      loadGfxMeta().then((meta) => {
        const names = meta.icons && meta.icons.length ? meta.icons : [s.icon || 'dot'];
        iconSel.replaceChildren(...names.map((n) => h('option', { value: n, selected: n === (s.icon || 'dot') }, n)));
      });
      st.append(h('div', { class: 'state-row' },
        h('input', { type: 'text', value: s.match ?? '', 'aria-label': 'Value to match', oninput: (e) => { s.match = e.target.value; changed(); } }),
        h('input', { type: 'text', value: s.label ?? '', 'aria-label': 'State label', oninput: (e) => { s.label = e.target.value; changed(); } }),
        colourField('Colour', checkColour(s.color) ? s.color : '#94A3B8', '#94A3B8', false, (c) => { s.color = c; changed(); }),
        iconSel,
        h('button', { type: 'button', class: 'btn small ghost', 'aria-label': 'Remove state', onclick: () => { g.states.splice(si, 1); drawInspector(); changed(); } }, '×')));
    });
    st.append(h('button', { type: 'button', class: 'btn small', onclick: () => {
      (g.states ||= []).push({ match: 'Value', label: 'Value', color: '#22D3EE', icon: 'dot' });
      drawInspector();
      changed();
    } }, ico('plus'), 'Add state'));
    out.push(st);
  }

  out.push(h('div', { class: 'section' }, h('h3', {}, 'How it updates'),
    h('p', { class: 'hint live-note' }, liveNote(g)),
    sizeHintNote(ed.sel, 'graphic')));
  return out;
}

const EFFECTS = [['', 'Fixed colours (set below)'], ['rainbow', 'Rainbow'], ['sections', 'Sections: a colour per key group'], ['breathe', 'Breathe'],
  ['wave', 'Colour wave'], ['meter', 'Level meter (follows a value)'], ['comet', 'Comet'], ['sparkle', 'Sparkle']];
const SPEEDS = [[0.4, 'Slow'], [0.7, 'Relaxed'], [1, 'Normal'], [1.6, 'Fast']];
const hexOf = (c) => '#' + c.map((x) => Math.round(clamp01(x) * 255).toString(16).padStart(2, '0')).join('').toUpperCase();

function keyLightsSection() {
  const s = ed.scene;
  const l = s.leds || {};
  const all = () => { drawInspector(); changed(); };
  const sec = h('div', { class: 'section keylights' }, h('h3', {}, 'Key lights'),
    h('label', { class: 'switch' }, h('input', { type: 'checkbox', checked: !!l.on, 'aria-label': 'Light the keys while this scene shows',
      onchange: (e) => { s.leds ||= {}; s.leds.on = e.target.checked; all(); } }), h('span', { class: 'track' }), 'Light the keys while this scene shows'));
  if (!l.on) return sec;
  const fx = l.effect || '';
  sec.append(field('Animation', h('select', { 'aria-label': 'Animation', onchange: (e) => {
    setField(l, 'effect', e.target.value);
    if (l.effect === 'sections' && !(l.zones && l.zones.length)) l.zones = defaultZones(s.accent);
    all();
  } }, EFFECTS.map(([v, t]) => h('option', { value: v, selected: fx === v }, t)))));
  if (['breathe', 'wave', 'meter', 'comet', 'sparkle'].includes(fx)) {
    const row = h('div', { class: 'row2' }, colourField('Colour', l.color || s.accent || '#22D3EE', '#22D3EE', true, (c) => { setField(l, 'color', c); changed(false); }));
    if (fx === 'wave' || fx === 'meter') row.append(colourField('Second colour', l.color2 || '#A78BFA', '#A78BFA', true, (c) => { setField(l, 'color2', c); changed(false); }));
    sec.append(row);
  }
  if (fx === 'sections' || fx === 'meter') {
    refreshValueKeys();
    sec.append(h('datalist', { id: 'value-keys' }, valueKeys.map((k) => h('option', { value: k }))));
  }
  if (fx === 'sections') {
    (l.zones || []).forEach((z, zi) => {
      const keys = h('input', { type: 'text', class: 'mono', value: (z.keys || []).join(' '), 'aria-label': 'Keys',
        oninput: (e) => { z.keys = zoneKeys(e.target.value); changed(false); } });
      keys.addEventListener('change', () => { keys.value = z.keys.join(' '); });
      sec.append(h('div', { class: 'zone-row' },
        colourField('Colour', z.color, '#60A5FA', false, (c) => { z.color = c; changed(false); }),
        field('Keys', keys),
        textIn('Brighter with', z.bind, (v) => { setField(z, 'bind', v.trim()); changed(false); }, { class: 'mono', list: 'value-keys', placeholder: 'steady glow' }),
        textIn('Full at', z.max ?? 100, (v) => { z.max = zoneMax(v); changed(false); }, { inputMode: 'decimal' }),
        h('button', { type: 'button', class: 'btn small ghost', 'aria-label': 'Remove group', onclick: () => { l.zones.splice(zi, 1); drawInspector(); changed(false); } }, '×')));
    });
    sec.append(h('button', { type: 'button', class: 'btn small', onclick: () => {
      (l.zones ||= []).push({ keys: [], color: '#60A5FA', max: 100 });
      drawInspector();
      changed(false);
    } }, ico('plus'), 'Add a group'));
  }
  if (fx === 'meter') {
    sec.append(textIn('Follows (0–100)', l.bind || 'cpu.load', (v) => { setField(l, 'bind', v.trim()); changed(false); }, { class: 'mono', list: 'value-keys' }));
  }
  if (fx) {
    const pct = Math.round((Number(l.brightness) > 0 ? Number(l.brightness) : 1) * 100);
    const shown = h('span', { class: 'muted' }, pct + ' %');
    sec.append(h('div', { class: 'row2' },
      field('Speed', h('select', { 'aria-label': 'Speed', onchange: (e) => { l.speed = Number(e.target.value); changed(false); } },
        SPEEDS.map(([v, t]) => h('option', { value: String(v), selected: (Number(l.speed) || 1) === v }, t)))),
      field('Brightness', h('div', { class: 'slider' }, h('input', { type: 'range', min: 10, max: 100, step: 5, value: pct, 'aria-label': 'Brightness',
        oninput: (e) => { l.brightness = Number(e.target.value) / 100; shown.textContent = e.target.value + ' %'; changed(false); } }), shown))));
  }
  const d = state.settings && state.settings.display;
  if (d && !d.screenLights) {
    sec.append(h('p', { class: 'hint warn' }, '"Key lights follow the screen" is off in Pad & settings, so the pad\'s keys stay as they are: the preview only shows what they would do.'));
  }
  if (!fx) {
    const cells = Array.from({ length: 12 }, (_, i) => {
      const c = (l.keys || [])[i] || '';
      const cell = h('label', { class: 'keycell' + (c ? '' : ' unset'), title: 'Key ' + (i + 1), style: { background: c || '' } });
      const pick = h('input', { type: 'color', value: c || '#000000', 'aria-label': 'Key ' + (i + 1) + ' colour' });
      const paint = () => {
        const now = (l.keys || [])[i] || '';
        cell.classList.toggle('unset', !now);
        cell.style.background = now;
      };
      pick.addEventListener('input', () => { setKeyColour(l, i, pick.value); paint(); changed(); });
      cell.addEventListener('contextmenu', (e) => { e.preventDefault(); setKeyColour(l, i, ''); paint(); changed(); });
      cell.append(pick);
      return cell;
    });
    sec.append(h('div', { class: 'keycells' }, cells),
      h('p', { class: 'hint' }, 'Striped = leave as the pad has it. Black = off. Right-click a key to clear it.'));
  }
  return sec;
}

// The key animation: the stage's keys follow the effect until they leave the page.
let keyTimer = null;

function stopKeyAnimation() {
  clearInterval(keyTimer);
  keyTimer = null;
}

function paintKey(key, c) {
  let glow = key.querySelector('.glow');
  if (!c) { if (glow) glow.remove(); key.style.background = ''; key.style.boxShadow = ''; return; }
  if (!glow) { glow = h('span', { class: 'glow' }); key.append(glow); }
  const t = capTint(c);
  const rgb = (a) => 'rgb(' + a.join(', ') + ')';
  glow.style.background = rgb(t.light);
  key.style.background = 'linear-gradient(' + rgb(t.top) + ', ' + rgb(t.bottom) + ')';
  key.style.boxShadow = '0 2px 4px rgba(0, 0, 0, .3), 0 6px 14px rgba(' + t.light.join(', ') + ', .45)';
  key.dataset.light = hexOf(c);
}

function startKeyAnimation(keysEl) {
  stopKeyAnimation();
  const first = ed.scene && ed.scene.leds;
  if (!first || !first.on || !first.effect) return;
  const t0 = Date.now();
  let levels = [];
  const step = () => {
    const l = ed.scene && ed.scene.leds;
    if (!keysEl.isConnected || !l || !l.on || !l.effect) { stopKeyAnimation(); return; }
    const speed = Number(l.speed) > 0 ? Number(l.speed) : 1;
    const r = effectColors(l, { accent: ed.scene.accent, values: state.values, t: ((Date.now() - t0) / 1000) * speed, levels });
    levels = r.levels;
    keysEl.querySelectorAll('.key').forEach((key, i) => paintKey(key, r.colors ? r.colors[i] : null));
  };
  step();
  keyTimer = setInterval(step, 120);
}

function sceneSettings() {
  const s = ed.scene;
  const out = [
    h('div', { class: 'insp-head' }, h('h2', {}, 'Scene settings')),
    h('p', { class: 'hint' }, 'Click a widget on the screen to edit it. Double-click an empty cell to add text here.'),
  ];
  if (isGrid()) {
    const g = s.grid;
    const trackList = (key, word) => g[key].map((t, i) => h('div', { class: 'track-row' },
      h('span', {}, word + ' ' + (i + 1)),
      h('input', { type: 'text', value: t, title: '"*" shares the free space, "2*" takes a double share, "40" is 40 pixels', 'aria-label': word + ' ' + (i + 1),
        onchange: (e) => { g[key][i] = e.target.value.trim() || '*'; e.target.value = g[key][i]; normaliseNow(); changed(); } }),
      h('button', { type: 'button', class: 'btn small ghost', disabled: g[key].length <= 1, 'aria-label': 'Remove ' + word.toLowerCase() + ' ' + (i + 1),
        onclick: () => { g[key].splice(i, 1); normaliseNow(); drawInspector(); changed(); } }, ico('trash'))));
    out.push(h('div', { class: 'section' }, h('h3', {}, 'Layout'),
      h('p', { class: 'hint' }, '"*" shares the free space, "2*" a double share, "40" is 40 pixels; up to 8 each.'),
      ...trackList('cols', 'Column'), ...trackList('rows', 'Row'),
      h('div', { class: 'toolbar' },
        h('button', { type: 'button', class: 'btn small', disabled: g.cols.length >= 8, onclick: () => { g.cols.push('*'); normaliseNow(); drawInspector(); changed(); } }, ico('plus'), 'Add column'),
        h('button', { type: 'button', class: 'btn small', disabled: g.rows.length >= 8, onclick: () => { g.rows.push('*'); normaliseNow(); drawInspector(); changed(); } }, ico('plus'), 'Add row')),
      h('div', { class: 'row2' },
        stepper('Gap', g.gap || 0, 0, 40, (v) => { g.gap = v; normaliseNow(); changed(); }),
        stepper('Outer padding', g.pad || 0, 0, 60, (v) => { g.pad = v; normaliseNow(); changed(); }))));
  }
  const refresh = s.refresh || 1;
  out.push(h('div', { class: 'section' }, h('h3', {}, 'Live updates'),
    field('Send changed values at most', h('select', { onchange: (e) => { s.refresh = Number(e.target.value); changed(false); } },
      [[0.5, 'Twice a second'], [1, 'Every second'], [2, 'Every 2 seconds'], [5, 'Every 5 seconds'], [15, 'Every 15 seconds'], [60, 'Every minute']]
        .map(([v, t]) => h('option', { value: String(v), selected: refresh === v }, t)))),
    h('p', { class: 'hint' }, isGrid() ? 'Only widgets whose text changed are sent.' : 'The whole screen redraws on any change, so keep live values few.')));
  out.push(h('div', { class: 'section' }, h('h3', {}, 'Screen'),
    colourField('Background behind pictures', s.background || '#000000', '#000000', true, (c) => { setField(s, 'background', c); changed(); }),
    h('p', { class: 'hint' }, 'Pictures are flattened onto this colour.'),
    colourField('Accent (switch animation)', s.accent || '#22D3EE', '#22D3EE', true, (c) => { setField(s, 'accent', c); changed(false); })));
  out.push(keyLightsSection());
  out.push(h('div', { class: 'section' }, h('h3', {}, 'Notes'),
    h('textarea', { placeholder: 'What this scene is for', 'aria-label': 'Notes', oninput: (e) => { setField(s, 'notes', e.target.value); changed(false); } }, s.notes || '')));
  out.push(h('div', { class: 'section' }, h('button', { type: 'button', class: 'btn danger', onclick: deleteScene }, ico('trash'), 'Delete scene')));
  return out;
}

// ---- save, duplicate, delete, new ----

// at: the scene as it was when the save was asked for (see snapshot); what is typed after that
// stays in the working copy, unsaved.
function save(quiet, at = snapshot()) {
  ed.saves++;
  const run = ed.saving.then(() => store(quiet, at));
  ed.saving = run.catch(() => false);
  return run;
}

async function store(quiet, at) {
  const s = ed.scene;
  if (!s || ed.opened !== at.opened) return false;
  const body = JSON.parse(at.json);
  if (!String(body.name || '').trim()) {
    body.name = 'Untitled scene';
    if (!String(s.name || '').trim()) s.name = body.name;
  }
  const sent = JSON.stringify(body);
  let r;
  try { r = await post('/api/scenes', body); } catch (e) { ed.savedOk = false; fail(e, "The scene wasn't saved."); return false; }
  ed.savedOk = true;
  const { problems, ...stored } = r || {};
  await reloadList();
  if (ed.scene !== s) {
    // Another scene was opened meanwhile: it stays; callers don't act on it.
    drawRail();
    if (!quiet) toast('Saved "' + stored.name + '"');
    return false;
  }
  ed.problems = problems || null;
  ed.saved = JSON.stringify(stored);
  if (JSON.stringify(s) === sent) {
    ed.scene = stored;
  } else {
    // Typed on while the save was under way: those edits stay in the working copy, still unsaved.
    s.id = stored.id;
  }
  if (ed.sel >= ed.scene.widgets.length) ed.sel = -1;
  drawRail();
  drawBench();
  drawInspector();
  refreshPreview();
  if (!quiet) toast('Saved "' + stored.name + '"');
  return true;
}

async function duplicateScene() {
  if (!(await save(true))) return;
  try {
    const copy = await post('/api/scenes/' + encodeURIComponent(ed.scene.id) + '/duplicate');
    await reloadList();
    await openScene(copy.id, true);
  } catch (e) { toast(e.message, true); }
}

async function deleteScene() {
  const s = ed.scene;
  if (!confirm('Delete "' + s.name + '"? This can\'t be undone.')) return;
  try { await del('/api/scenes/' + encodeURIComponent(s.id)); } catch (e) { fail(e, "The scene wasn't deleted."); return; }
  ed.scene = null;
  ed.opened = ++openNo;
  padNote = null;
  ed.saved = '';
  ed.sel = -1;
  await reloadList();
  if (ed.scenes.length) await openScene(ed.scenes[0].id, true);
  else { drawRail(); drawBench(); drawInspector(); }
}

async function newSceneDialog() {
  let templates = [];
  try { templates = await get('/api/templates') || []; } catch (e) { fail(e, "Studio couldn't list its templates."); }
  const all = [...(Array.isArray(templates) ? templates : []), ...starters()];
  const grid = h('div', { class: 'tpl-grid' });
  const dlg = modal({ title: 'New scene', intro: 'Pick a starting point. Everything stays editable.', body: grid, actions: [{ label: 'Cancel' }] });
  for (const t of all) {
    const { clip, lcd } = scaledLCD(0.57);
    clip.classList.add('thumb');
    const scene = structuredClone(t);
    normalise(scene);
    renderLCD(lcd, scene, null, { animate: false });
    post('/api/preview', scene).then((p) => { if (p && p.resolved) renderLCD(lcd, scene, p.resolved, { animate: false }); }).catch(() => {});
    grid.append(h('button', { type: 'button', class: 'tpl', onclick: () => { dlg.close(); createFrom(t); } },
      clip, h('b', {}, t.name || t.id), h('span', {}, templateText(t))));
  }
}

async function createFrom(t) {
  if (dirty()) {
    if (!confirm('Discard unsaved changes to "' + ed.scene.name + '"?')) return;
    letGo();
  }
  const s = structuredClone(t);
  delete s._desc;
  s.id = '';
  if (ed.scenes.some((x) => x.name === s.name)) s.name += ' 2';
  try {
    const r = await post('/api/scenes', s);
    await reloadList();
    if (!(await openScene(r.id, true))) return;
  } catch (e) { toast(e.message, true); return; }
  // The new scene is where the work goes on: in view, and the keyboard on its stage.
  editorIntoView();
  if (root && els.stage) els.stage.focus({ preventScroll: true });
}
