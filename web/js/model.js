// Studio's scene model as pure functions: limits, normalising, drag and resize maths, rules,
// graphics and key lights, and the texts of the pad feedback. No page code: Node tests import it.
import { SCREEN_W, canvasH, layout } from './lcd.js';
import { systemWords } from './platform.js';

const SHAPES = ['image', 'graphic', 'bar', 'line'];

export function widgetLimit(scene) {
  if (scene.layout === 'canvas') return 20;
  return (scene.widgets || []).some((w) => SHAPES.includes(w.type)) ? 16 : 12;
}

export const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
const num = (v, d = 0) => (Number.isFinite(Number(v)) && v !== null && v !== '' ? Number(v) : d);

// Brings a scene within the pad's limits. Keeps both the grid and the canvas fields, so a
// switch between the layouts keeps each widget's place in the other one. Returns the limit
// when widgets were cut, else 0.
export function normalise(scene) {
  if (!scene.grid) scene.grid = { cols: ['*'], rows: ['*'], gap: 4, pad: 6 };
  const g = scene.grid;
  if (!Array.isArray(g.cols) || !g.cols.length) g.cols = ['*'];
  if (!Array.isArray(g.rows) || !g.rows.length) g.rows = ['*'];
  if (!Array.isArray(scene.widgets)) scene.widgets = [];
  let cut = 0;
  const limit = widgetLimit(scene);
  if (scene.widgets.length > limit) {
    scene.widgets = scene.widgets.slice(0, limit);
    cut = limit;
  }
  const R = g.rows.length;
  const C = g.cols.length;
  const H = canvasH(scene);
  const gridBoxes = layout({ ...scene, layout: 'grid' });
  scene.widgets.forEach((w) => {
    w.row = clamp(Math.round(num(w.row)), 0, R - 1);
    w.col = clamp(Math.round(num(w.col)), 0, C - 1);
    w.row_span = clamp(Math.round(num(w.row_span, 1)), 1, R - w.row);
    w.col_span = clamp(Math.round(num(w.col_span, 1)), 1, C - w.col);
  });
  const cells = layout({ ...scene, layout: 'grid' }).rects;
  void gridBoxes;
  scene.widgets.forEach((w, i) => {
    if (!(num(w.w) > 0) || !(num(w.h) > 0)) {
      const r = cells[i];
      w.x = r.x; w.y = r.y; w.w = r.w; w.h = r.h;
    }
    w.w = clamp(Math.round(num(w.w)), 8, SCREEN_W);
    w.h = clamp(Math.round(num(w.h)), 8, H);
    w.x = clamp(Math.round(num(w.x)), 0, SCREEN_W - w.w);
    w.y = clamp(Math.round(num(w.y)), 0, H - w.h);
  });
  return cut;
}

// The column (or row) under a position: the last whose origin is at most pos + gap/2.
export function indexAt(origins, pos, gap) {
  let idx = 0;
  origins.forEach((o, i) => { if (o <= pos + gap / 2) idx = i; });
  return idx;
}

export function cellAt(lay, x, y, gap) {
  return { col: indexAt(lay.colX, x, gap), row: indexAt(lay.rowY, y, gap) };
}

export const DRAG_START = 3;
export const dragStarted = (dx, dy) => Math.hypot(dx, dy) >= DRAG_START;

export function dragCanvas(start, dx, dy, size, H, shift) {
  const snap = shift ? 1 : 4;
  return {
    x: clamp(Math.round((start.x + dx) / snap) * snap, 0, SCREEN_W - size.w),
    y: clamp(Math.round((start.y + dy) / snap) * snap, 0, H - size.h),
  };
}

export function dragGrid(cell, w, rows, cols) {
  return {
    row: clamp(cell.row, 0, rows - Math.max(1, w.row_span || 1)),
    col: clamp(cell.col, 0, cols - Math.max(1, w.col_span || 1)),
  };
}

// Canvas resize from a handle ('r', 'b' or 'c'); p is the pointer in screen pixels.
export function resizeCanvas(w, edge, p, H, shift) {
  const snap = shift ? 1 : 4;
  const out = { w: w.w, h: w.h };
  if (edge === 'r' || edge === 'c') out.w = clamp(Math.round((p.x - w.x) / snap) * snap, 8, SCREEN_W - w.x);
  if (edge === 'b' || edge === 'c') out.h = clamp(Math.round((p.y - w.y) / snap) * snap, 8, H - w.y);
  return out;
}

export function resizeGrid(w, edge, cell, rows, cols) {
  const out = { row_span: w.row_span || 1, col_span: w.col_span || 1 };
  if (edge === 'r') out.col_span = clamp(cell.col - w.col + 1, 1, cols - w.col);
  if (edge === 'b') out.row_span = clamp(cell.row - w.row + 1, 1, rows - w.row);
  return out;
}

export function splitRule(cond) {
  const m = /^\s*([A-Za-z0-9_.-]*)\s*(>=|<=|==|!=|>|<|=|~)?\s*(.*?)\s*$/s.exec(String(cond ?? ''));
  let op = m[2] || '>';
  if (op === '=') op = '==';
  return { key: m[1], op, value: m[3] };
}

export const joinRule = (key, op, value) => `${key} ${op} ${value}`.trim();

// Where a new w × h widget goes on a canvas of height H: the first place, in reading order on an
// 8-pixel raster, that covers no other widget; else a step down and right from the last one, so a
// new widget never hides exactly behind an earlier one.
export function freeSpot(scene, w, h, H) {
  const others = (scene.widgets || []).map((o) => ({ x: o.x || 0, y: o.y || 0, w: o.w || 0, h: o.h || 0 }));
  const overlaps = (x, y) => others.some((o) => x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h);
  for (let y = 8; y + h <= H; y += 8) {
    for (let x = 8; x + w <= 480; x += 8) if (!overlaps(x, y)) return { x, y };
  }
  const last = others[others.length - 1] || { x: 4, y: 4 };
  return { x: Math.min(480 - w, Math.max(0, last.x + 16)), y: Math.min(H - h, Math.max(0, last.y + 16)) };
}

export function firstFreeCell(scene) {
  const g = scene.grid;
  const R = g.rows.length;
  const C = g.cols.length;
  const used = new Set();
  for (const w of scene.widgets || []) {
    for (let r = w.row || 0; r < (w.row || 0) + Math.max(1, w.row_span || 1); r++) {
      for (let c = w.col || 0; c < (w.col || 0) + Math.max(1, w.col_span || 1); c++) used.add(r + ',' + c);
    }
  }
  for (let r = 0; r < R; r++) {
    for (let c = 0; c < C; c++) if (!used.has(r + ',' + c)) return { row: r, col: c };
  }
  return null;
}

// A typed colour: '' clears, null is not a colour, else the upper-case #RRGGBB.
export function checkColour(text) {
  let t = String(text ?? '').trim();
  if (!t) return '';
  if (!t.startsWith('#')) t = '#' + t;
  return /^#[0-9a-fA-F]{6}$/.test(t) ? t.toUpperCase() : null;
}

export function stageScale(benchW, benchH) {
  const wTerm = (benchW - 200) / 480;
  const hTerm = Math.max(0.7, (benchH - 300 - 100) / 320);
  const k = Math.max(0.7, Math.min(1.5, wTerm, hTerm));
  // On a phone the pad is drawn smaller rather than pushing the page sideways.
  const fit = Math.floor(Math.max(0.3, wTerm) * 100) / 100;
  return Math.min(Math.round(k * 100) / 100, fit);
}

// The pad's edges around its screen on one column: the stage's side padding, the body's and the
// bezel's (the style sheet's narrow-window rules), in pixels across.
export const NARROW_EDGES = 36;

// On one column the screen takes the stage's whole width, less the pad's edges, while the
// window's height still holds it (a phone turned sideways), at most 1.5 and at least 0.3.
export function narrowStageScale(stageW, winH) {
  const w = (stageW - NARROW_EDGES) / 480;
  const hh = Math.max(0.6, (winH - 120) / 320);
  return Math.max(0.3, Math.floor(Math.min(1.5, w, hh) * 100) / 100);
}

// A graphic is live when it changes with every value: it is then drawn once per showing.
export function isLive(g) {
  if (!g) return false;
  if (g.kind === 'spark') return true;
  if (g.kind !== 'number') return false;
  if (['bytes', 'rate', 'duration'].includes(g.format)) return true;
  if ((Number(g.max) || 0) - (Number(g.min) || 0) > 400) return true;
  return Number(g.decimals) > 0;
}

// The size a picture or graphic is drawn at for a w × h box, and the hint saying so.
export function sizeHint(w, h2, limit, what = 'graphic') {
  const lim = Number(limit) > 0 ? Number(limit) : 76800;
  if (w * h2 > lim) {
    const k = Math.sqrt(lim / (w * h2));
    const dw = Math.round(w * k);
    const dh = Math.round(h2 * k);
    return { w: dw, h: dh, text: 'This cell is ' + w + ' × ' + h2 + '. To keep the pad safe Studio draws the ' + what + ' at ' + dw + ' × ' + dh + ' (change the limit on Pad & settings).' };
  }
  return { w, h: h2, text: 'Studio draws the ' + what + ' at ' + w + ' × ' + h2 + " and copies it to the pad's USB drive once." };
}

// Typed key numbers of a light zone: blanks or commas between them, only 1 to 12 kept.
export function zoneKeys(text) {
  return String(text || '').split(/[\s,]+/).filter((x) => /^\d+$/.test(x)).map(Number).filter((n) => n >= 1 && n <= 12);
}

// ---- graphics and key lights: pure parts ----

export const AGENT_STATES = [
  { match: 'Needs you', label: 'Needs you', color: '#FBBF24', icon: 'alert' },
  { match: 'Working', label: 'Working', color: '#F59E66', icon: 'bolt' },
  { match: 'Thinking', label: 'Thinking', color: '#A78BFA', icon: 'spark' },
  { match: 'Done', label: 'Done', color: '#34D399', icon: 'check' },
  { match: 'Idle', label: 'Idle', color: '#94A3B8', icon: 'moon' },
  { match: '*', label: 'No agent', color: '#64748B', icon: 'moon' },
];

// The picker's cards, in the picker's order; the first is what a widget switched to Graphic gets.
export const GRAPHIC_PRESETS = [
  { label: 'Dial', desc: '270° instrument dial with an icon (put the number in a text cell)',
    graphic: { kind: 'dial', bind: 'cpu.load', label: 'CPU', icon: 'cpu', min: 0, max: 100, steps: 50, color: '#22D3EE', color2: '#3B82F6', warn: 75, crit: 92, card: true } },
  { label: 'Pulse trace', desc: 'Scrolling heartbeat that speeds up and heats up with load',
    graphic: { kind: 'pulse', bind: 'cpu.load', label: 'CPU PULSE', steps: 12, color: '#34D399', color2: '#FBBF24', card: true } },
  { label: 'CPU gauge', desc: '270° arc with the value inside',
    graphic: { kind: 'gauge', bind: 'cpu.load', label: 'CPU', unit: '%', min: 0, max: 100, color: '#22D3EE', color2: '#38BDF8', warn: 75, crit: 92, card: true } },
  { label: 'Memory ring', desc: 'Full circle progress',
    graphic: { kind: 'ring', bind: 'mem.percent', label: 'RAM', unit: '%', min: 0, max: 100, color: '#A78BFA', color2: '#818CF8', card: true } },
  { label: 'Progress bar', desc: 'Label, value and a bar',
    graphic: { kind: 'bar', bind: 'disk.percent', label: 'Disk', unit: '%', min: 0, max: 100, color: '#FBBF24', color2: '#F59E0B', card: true } },
  { label: 'Big number', desc: 'A huge value with its unit',
    graphic: { kind: 'number', bind: 'cpu.temp', label: 'CPU temp', unit: '°C', min: 0, max: 110, color: '#F472B6', card: true } },
  { label: 'Live graph', desc: 'History of a value (drawn when the screen shows)',
    graphic: { kind: 'spark', bind: 'cpu.load', label: 'CPU', unit: '%', min: 0, max: 100, window: 120, color: '#22D3EE', card: true } },
  { label: 'AI status', desc: 'Idle / working / needs you / done',
    graphic: { kind: 'state', bind: 'ai.state', label: 'AI STATUS', states: AGENT_STATES, card: true } },
  { label: 'Unread badge', desc: 'App icon with an unread count',
    graphic: { kind: 'badge', bind: 'apps.discord.unread', label: 'Discord', icon: 'chat', color: '#5865F2', min: 0, max: 100, card: true } },
  { label: 'Clock digits', desc: 'Two big digits (pair HH and MM)',
    graphic: { kind: 'number', bind: 'time.hh', min: 0, max: 23, format: '02', textColor: '#F8FAFC' } },
  { label: 'Big text', desc: 'Fixed text in the big font', graphic: { kind: 'label', label: 'HELLO', color: '#F8FAFC' } },
  { label: 'Icon', desc: 'A glowing round icon', graphic: { kind: 'icon', icon: 'spark', color: '#D97757' } },
];

export const GRAPHIC_KINDS = [['dial', 'Dial'], ['pulse', 'Pulse trace'], ['gauge', 'Gauge'], ['ring', 'Ring'], ['bar', 'Bar'],
  ['number', 'Big number'], ['spark', 'Graph'], ['state', 'Status'], ['badge', 'Badge'], ['label', 'Big text'], ['icon', 'Icon']];

// A graphic field as typed: an emptied one leaves the object rather than being stored empty.
export function setGraphicField(g, key, v) {
  if (v === '' || v === undefined || v === null || (typeof v === 'number' && !Number.isFinite(v))) delete g[key];
  else g[key] = v;
  return g;
}

// Switching to a status graphic gives it the agent states (and ai.state unless it is bound).
export function setGraphicKind(g, kind) {
  g.kind = kind;
  if (kind === 'state' && !(Array.isArray(g.states) && g.states.length)) {
    g.states = structuredClone(AGENT_STATES);
    if (!g.bind) g.bind = 'ai.state';
  }
  return g;
}

// The icon the chooser marks when the graphic names none.
export const defaultIcon = (g) => (g && g.icon) || (g && g.kind === 'dial' ? 'cpu' : 'chat');

// A typed number field: '' removes it; else the number rounded (when asked) and kept in range.
export function numberField(text, { min = -Infinity, max = Infinity, round = false } = {}) {
  const t = String(text ?? '').trim();
  if (!t) return undefined;
  let n = Number(t);
  if (!Number.isFinite(n)) return undefined;
  if (round) n = Math.round(n);
  return Math.min(max, Math.max(min, n));
}

// The three groups a fresh Sections effect starts with.
export function defaultZones(accent) {
  return [
    { keys: [1, 2, 7, 8], color: (hexRGB(accent) ? String(accent).toUpperCase() : '#22D3EE'), bind: 'cpu.load', max: 100 },
    { keys: [3, 4, 9, 10], color: '#F472B6', bind: 'gpu.load', max: 100 },
    { keys: [5, 6, 11, 12], color: '#A78BFA', bind: 'mem.percent', max: 100 },
  ];
}

// A fixed key colour: the list grows with empty colours up to that key; '' leaves the key alone.
export function setKeyColour(leds, i, colour) {
  const keys = Array.isArray(leds.keys) ? leds.keys.slice(0, 12) : [];
  while (keys.length <= i) keys.push('');
  keys[i] = colour ? String(colour).toUpperCase() : '';
  leds.keys = keys;
  return leds;
}

// "Full at" as typed: empty or not a positive number means 100.
export const zoneMax = (text) => (Number(text) > 0 ? Number(text) : 100);

// A key cap lit by a colour (channels 0..1): the cap's grey gradient mixed with the light,
// keeping 78 % of the cap at the top and 62 % at the bottom.
export function capTint(c) {
  const top = [0xDD, 0xE1, 0xE6];
  const bottom = [0xC7, 0xCD, 0xD4];
  const mix = (cap, keep) => cap.map((x, k) => Math.round(x * keep + c[k] * 255 * (1 - keep)));
  return { top: mix(top, 0.78), bottom: mix(bottom, 0.62), light: c.map((x) => Math.round(clamp01(x) * 255)) };
}

function hexRGB(hex) {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(String(hex || ''));
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16 & 255) / 255, (n >> 8 & 255) / 255, (n & 255) / 255];
}
const mixC = (a, b, f) => a.map((x, i) => x + (b[i] - x) * f);
const scaleC = (a, k) => a.map((x) => x * k);
export const clamp01 = (x) => Math.min(1, Math.max(0, x));

function valueOf(values, keys) {
  let sum = 0;
  for (const k of String(keys || '').split('+')) {
    const v = values ? values[k.trim()] : undefined;
    if (typeof v === 'number' && Number.isFinite(v)) sum += v;
  }
  return sum;
}

function hsv(hue) {
  const h6 = hue * 6;
  const i = Math.floor(h6) % 6;
  const f = h6 - Math.floor(h6);
  const q = 1 - f;
  return [[1, f, 0], [q, 1, 0], [0, 1, f], [0, q, 1], [f, 0, 1], [1, 0, q]][i];
}

// The twelve key colours (channels 0..1) an effect shows at time t (seconds · speed), or null
// for an effect that draws nothing. levels carries the eased zone levels from step to step.
export function effectColors(leds, { accent, values, t, levels } = {}) {
  const l = leds || {};
  const c1 = hexRGB(l.color) || hexRGB(accent) || [0.13, 0.83, 0.93];
  const c2 = hexRGB(l.color2) || hexRGB('#A78BFA');
  const out = [];
  const next = (levels || []).slice();
  const white = [1, 1, 1];
  for (let i = 0; i < 12; i++) {
    const col = i % 6;
    const row = Math.floor(i / 6);
    let c;
    switch (l.effect) {
      case 'breathe': c = scaleC(c1, 0.18 + 0.82 * (0.5 + 0.5 * Math.sin(2 * Math.PI * t / 3.2))); break;
      case 'wave': c = mixC(c1, c2, 0.5 + 0.5 * Math.sin(2 * Math.PI * (col / 6 - 0.22 * t + 0.08 * row))); break;
      case 'rainbow': c = hsv((((col / 6 + row / 12 + 0.15 * t) % 1) + 1) % 1); break;
      case 'comet': {
        const pos = (5 * t) % 12;
        const place = row === 0 ? col : 11 - col;
        const d = (((pos - place) % 12) + 12) % 12;
        const k = Math.max(0, 1 - d / 4);
        c = mixC(scaleC(c1, 0.06), c1, k * k);
        break;
      }
      case 'sparkle': {
        const seed = Math.floor(3 * t) + 7.13 * i;
        const x = Math.sin(12.9898 * seed) * 43758.5453;
        let r = x - Math.trunc(x);
        if (r < 0) r += 1;
        const k = r > 0.78 ? 0.08 + 0.92 * (1 - ((3 * t) % 1)) : 0.08;
        c = mixC(scaleC(c1, 0.08), mixC(c1, white, 0.5), k);
        break;
      }
      case 'meter': {
        const v = valueOf(values, l.bind || 'cpu.load');
        const lit = clamp01(v / 100) * 6;
        const k = clamp01(lit - col);
        const heat = col / 5;
        let cc = mixC(c1, c2, heat);
        if (heat > 0.7 && v > 80) cc = mixC(cc, [1, 0.25, 0.2], (heat - 0.7) / 0.3);
        c = mixC(scaleC(cc, 0.05), cc, k);
        break;
      }
      case 'sections': c = [0, 0, 0]; break;
      default: return { colors: null, levels: next };
    }
    out.push(c);
  }
  if (l.effect === 'sections') {
    (l.zones || []).forEach((z, zi) => {
      let k;
      if (!z.bind) k = 0.75;
      else {
        const max = Number(z.max) > 0 ? Number(z.max) : 100;
        const target = Math.sqrt(clamp01(valueOf(values, z.bind) / max));
        const level = next[zi] === undefined ? target : next[zi] + (target - next[zi]) / 4;
        next[zi] = level;
        k = 0.16 + 0.84 * level;
      }
      k *= 0.94 + 0.06 * Math.sin(2 * Math.PI * t / 2.4 + zi);
      const zc = hexRGB(z.color) || c1;
      for (const key of z.keys || []) if (key >= 1 && key <= 12) out[key - 1] = scaleC(zc, k);
    });
  }
  const b = Number(l.brightness);
  if (b > 0 && b < 1) {
    const f = Math.max(0.05, b);
    for (let i = 0; i < 12; i++) out[i] = scaleC(out[i], f);
  }
  return { colors: out, levels: next };
}

// One step of the watch after Show on pad. st: { status, preparing, kind, sceneId, setUpAt,
// id, name, since, kept }; setUpAt is the program's last whole send of the scene in the pad's
// current session, and the sends that count start at since (a Reconnect's press: the session
// before it had the scene too), else 500 ms before t0. kept: why the edits were not sent, when
// the scene goes as last saved. Gives whether to keep waiting, the (possibly later) deadline, a
// note to show and whether the pad's health must be asked (the deadline passed).
export function watchStep(st, now, t0, deadline) {
  const status = st.status;
  if (status && status !== 'connected') {
    if (status === 'connecting' && now - t0 < 15000) {
      return { continue: true, deadline: Math.max(deadline, now + 1000), note: null };
    }
    return { continue: false, deadline, note: { kind: 'warn', text: 'Saved, not shown yet: ' + notShownReason(status) + ' It shows as soon as the pad is connected.', action: 'reconnect' } };
  }
  if (st.preparing) {
    if (now - t0 > 90000) return { continue: false, deadline, note: null, health: true };
    return { continue: true, deadline: Math.max(deadline, now + 4000), note: { kind: 'busy', text: 'Copying pictures to the pad: ' + st.preparing } };
  }
  // Only the scene's own set-up counts: not a frame of the screen before it (the stop of the
  // pad's own screen), nor one of the pad's session before.
  if (st.kind === 'scene' && st.sceneId === st.id && Number(st.setUpAt) >= (st.since ? Number(st.since) : t0 - 500)) {
    if (st.kept) {
      return { continue: false, deadline, note: { kind: 'warn', text: '"' + st.name + '" is on the pad as last saved; its edits were not sent: ' + st.kept } };
    }
    return { continue: false, deadline, note: { kind: 'ok', text: '"' + st.name + '" is on the pad.' } };
  }
  if (now >= deadline) return { continue: false, deadline, note: null, health: true };
  return { continue: true, deadline, note: null };
}

export function notShownReason(status) {
  switch (status) {
    case 'searching': return "Studio can't find the pad: is it plugged in?";
    case 'connecting': return 'Studio is connecting to the pad…';
    case 'busy': return systemWords().heldReason;
    case 'paused': return 'The connection is paused.';
    default: return 'The pad is ' + status + '.';
  }
}

// The reason of an unconfirmed show from the pad's health reply.
export function healthReason(health, t0) {
  if (!health) return '';
  const inc = (health.incidents || []).at(-1);
  if (inc && Number(inc.at) * 1000 >= t0 - 60000) return incidentHead(inc) + ': ' + inc.summary + ' ' + inc.fix;
  if (health.lastError) return String(health.lastError);
  return (health.advice || []).join(' ');
}

export function problemSummary(problems) {
  if (!problems) return ['', 'Checking…'];
  if (!problems.length) return ['live', 'No problems: it shows on the pad as designed'];
  const n = (lvl) => problems.filter((p) => p.level === lvl).length;
  const parts = [];
  for (const [lvl, word] of [['error', 'error'], ['warning', 'warning'], ['tip', 'tip']]) {
    const c = n(lvl);
    if (c) parts.push(c + ' ' + word + (c > 1 ? 's' : ''));
  }
  const worst = n('error') ? 'bad' : n('warning') ? 'warn' : '';
  return [worst, parts.join(' · ')];
}

const problemLine = (p) =>
  '- ' + String(p.level).toUpperCase() + ' [' + p.code + ']' + (p.widget >= 0 ? ' widget ' + p.widget : '') + ': ' + p.message + ' Fix: ' + (p.fix || '');

export function problemsReport(name, problems, scene) {
  const lines = ['Problems Vantorel Studio found in my pad screen "' + name + '":'];
  for (const p of problems || []) lines.push(problemLine(p));
  lines.push('', 'The screen JSON:', JSON.stringify(scene, null, 2));
  return lines.join('\n');
}

// One line of the frames view: the pad reads "cus", a two-byte length, then the JSON.
export const frameLine = (i, size) => 'Frame ' + (i + 1) + ': "cus" + 2-byte length + ' + size + ' bytes of JSON';

export function prettyFrame(text) {
  try { return JSON.stringify(JSON.parse(text), null, 1); } catch { return String(text); }
}

const DRIVE_NOTE = "This screen's pictures (dials, the monkey, the planet and the like) aren't on the pad: Studio can't see the pad's USB drive, so their text shows instead. " +
  'It switches to pictures by itself once the drive shows up; Desk > Pad background lists the drives it checked.';

// The pictures note for the display's no-pictures reason. last is the reason and scene last
// reported; the answer gives what to remember and the note to show (null for none).
export function picturesNote(reason, hasPictures, sceneId, last, offWhy) {
  if (!reason || !hasPictures) return { last: '', note: null };
  const key = reason + '|' + sceneId;
  if (key === last) return { last, note: null };
  if (reason === 'drive') return { last: key, note: { kind: 'warn', text: DRIVE_NOTE, action: 'reconnect' } };
  return { last: key, note: { kind: 'warn', text: 'Pictures are off, so this screen shows their text instead. ' + (offWhy || 'Turned off in Pad & settings.'), action: 'pictures' } };
}

// Whether the display's last incident deserves a note. seen is the at of the last incident
// this page saw (undefined before the first display event, null when there was none).
export function incidentCheck(seen, inc, nowMs) {
  const at = inc ? inc.at : null;
  if (seen === undefined && (!inc || nowMs - Number(at) * 1000 > 120000)) return { seen: at, note: false };
  if (!inc || at === seen) return { seen, note: false };
  return { seen: at, note: true };
}

// What happened to the pad, in the words of Pad & settings: a pad away for a few seconds looks
// the same as one that restarted.
const incidentHead = (inc) => (inc.kind === 'away' ? 'The pad was disconnected' : 'The pad restarted (or was unplugged)');

export function incidentNote(inc) {
  const name = '"' + (inc.sceneName || '') + '"';
  const head = incidentHead(inc) + ' while ' + name + ' showed.';
  return {
    kind: inc.kind === 'away' ? 'warn' : 'error',
    text: head + ' ' + (inc.summary || '') + ' Fix: ' + (inc.fix || '') + (inc.studio ? ' Studio: ' + inc.studio : ''),
  };
}

export function incidentReport(inc, when = (at) => new Date(at * 1000).toLocaleString()) {
  const lines = ['Vantorel pad ' + (inc.kind === 'away' ? 'disconnect' : 'restart') + ' on screen "' + (inc.sceneName || '') + '" (' + when(Number(inc.at)) + ')',
    'Likely cause (' + inc.cause + '): ' + inc.summary,
    'Fix: ' + inc.fix];
  if (inc.studio) lines.push('Studio changed by itself: ' + inc.studio);
  lines.push('What was on screen:');
  for (const f of inc.facts || []) lines.push('- ' + f);
  if ((inc.checks || []).length) {
    lines.push('Screen check:');
    for (const p of inc.checks) lines.push(problemLine(p));
  }
  lines.push('Guide for building pad screens: GET /api/guide (Vantorel Studio)');
  return lines.join('\n');
}

export function budgetText(preview) {
  const sizes = (preview && preview.sizes) || [];
  const limit = (preview && preview.limit) || 2043;
  const biggest = sizes.length ? Math.max(...sizes) : 0;
  const pct = Math.min(100, (biggest / limit) * 100);
  if (preview && preview.error) return { pct, bad: true, text: String(preview.error) };
  let text = biggest.toLocaleString('en-US') + ' of ' + limit.toLocaleString('en-US') + ' bytes';
  if (sizes.length > 1) text += ' · sent as ' + sizes.length + ' frames';
  return { pct, bad: false, text };
}

export function sceneMeta(s) {
  return (s.layout === 'canvas' ? 'Canvas' : 'Grid') + ' · ' +
    (s.fullscreen ? '480 × 320' : '480 × 200 strip') + ' · ' + widgetCount((s.widgets || []).length);
}

export function widgetCount(n) {
  return n === 1 ? '1 widget' : n + ' widgets';
}

export function newWidget(type) {
  const w = { type, name: '', text: type === 'text' ? 'New text' : '', fg: '#E2E8F0', align: 'CENTER', long_mode: 'WRAP', row: 0, col: 0, x: 20, y: 20, w: 200, h: 60 };
  if (type === 'image') { delete w.fg; delete w.align; delete w.long_mode; w.fit = 'contain'; }
  if (type === 'graphic') { delete w.fg; delete w.align; delete w.long_mode; delete w.text; }
  return w;
}

export function starters() {
  return [
    { id: '', name: 'New grid scene', layout: 'grid', fullscreen: true, grid: { cols: ['*', '*'], rows: ['*', '*'], gap: 6, pad: 8 },
      widgets: [{ type: 'text', text: '{{time.hhmm}}', row: 0, col: 0, col_span: 2, fg: '#F8FAFC', align: 'CENTER', long_mode: 'WRAP' }],
      refresh: 1, _desc: 'Empty 2 × 2 grid with a clock' },
    { id: '', name: 'New canvas scene', layout: 'canvas', fullscreen: true, grid: { cols: ['*'], rows: ['*'], gap: 0, pad: 0 },
      widgets: [{ type: 'text', text: 'Hello', x: 40, y: 40, w: 400, h: 80, fg: '#F8FAFC', bg: '#1E293B', align: 'CENTER', long_mode: 'WRAP', border_radius: 12 }],
      refresh: 2, _desc: 'Free placement, for static screens' },
  ];
}

const TEMPLATE_TEXT = {
  'system-monitor': 'CPU, memory, disk and network at a glance',
  'clock-weather': 'The time, the date and the weather outside',
  'now-playing-strip': 'What plays now, above the key strip',
  'notification-board': 'The latest messages as they arrive',
  'stream-status': 'Live, viewers and the stream clock',
  'hello-canvas': 'A friendly greeting on a free canvas',
  pulse: 'A calm pulse of your system',
  'big-clock': 'One large clock, readable across the room',
  'ai-desk': 'What your AI tools are doing',
  inbox: 'Unread mail and chat at a glance',
  network: 'Traffic up and down with graphs',
  'deep-system': 'Temperatures, fans and every core',
};

export function templateText(t) {
  const name = t._desc ? null : (t.template ? String(t.template).split('@')[0] : t.id);
  return t._desc || TEMPLATE_TEXT[name] || '';
}
