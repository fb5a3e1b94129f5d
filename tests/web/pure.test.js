// Pure helpers of the web UI, run under Node without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

import { fmtValue, humanBytes, humanDuration, ago, placePopover } from '../../web/js/dom.js';
import { tokenFromHash, requestInit } from '../../web/js/api.js';
import { tracks, layout, canvasH, SYMBOLS } from '../../web/js/lcd.js';
import { tabOf, pillOf, ownerOf } from '../../web/js/main.js';
import {
  normalise, widgetLimit, cellAt, dragStarted, dragCanvas, dragGrid, resizeCanvas, resizeGrid,
  splitRule, joinRule, firstFreeCell, freeSpot, checkColour, stageScale, narrowStageScale,
  isLive, sizeHint, zoneKeys, effectColors, setGraphicKind, setGraphicField, numberField, setKeyColour,
  defaultZones, zoneMax, capTint, defaultIcon, GRAPHIC_PRESETS, GRAPHIC_KINDS, sceneMeta,
} from '../../web/js/model.js';
import { pickerRows } from '../../web/js/studio.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');

test('grid arithmetic matches the program to the pixel', () => {
  const v = JSON.parse(readFileSync(path.join(repo, 'tests/testdata/grid_vectors.json'), 'utf8'));
  for (const c of v.tracks) {
    assert.deepEqual(tracks(c.tracks, c.total, c.gap, c.pad), c.want, JSON.stringify(c.tracks));
  }
  for (const c of v.scenes) {
    const got = layout(c.scene).rects.map((r) => [r.x, r.y, r.w, r.h]);
    assert.deepEqual(got, c.rects, JSON.stringify(c.scene.grid));
  }
});

test("the graphic picker offers the graphics table's pickable kinds in its order", () => {
  const t = JSON.parse(readFileSync(path.join(repo, 'tests/testdata/graphic_kinds.json'), 'utf8'));
  assert.deepEqual(GRAPHIC_KINDS.map(([k]) => k), t.kinds.filter((k) => k.pickable).map((k) => k.name));
});

test('preview-only track readings and layouts', () => {
  const cases = [
    [['40px', '*'], 480, 0, 0, [40, 440]],
    [['abc', '*'], 480, 0, 0, [0, 480]],
    [['100', '100', '400'], 480, 10, 10, [100, 100, 400]],
    [['0*', 'x*', '2*'], 400, 0, 0, [100, 100, 200]],
    [[], 480, 0, 0, []],
  ];
  for (const [defs, total, gap, pad, want] of cases) assert.deepEqual(tracks(defs, total, gap, pad), want, defs.join(','));
  // A span past the last column is cut there; no grid means one star cell.
  const wide = layout({ layout: 'grid', fullscreen: true, grid: { cols: ['*', '*'], rows: ['*'], gap: 10, pad: 0 }, widgets: [{ col: 0, col_span: 3 }] });
  assert.deepEqual(wide.rects[0], { x: 0, y: 0, w: 480, h: 320 });
  const bare = layout({ widgets: [{}] });
  assert.deepEqual(bare.rects[0], { x: 0, y: 0, w: 480, h: 200 });
  assert.equal(canvasH({ fullscreen: true }), 320);
  assert.equal(canvasH({}), 200);
  const o = layout({ fullscreen: true, grid: { cols: ['*', '2*', '60'], rows: ['*'], gap: 4, pad: 6 }, widgets: [] });
  assert.deepEqual(o.colX, [6, 143, 414]);
  assert.equal(SYMBOLS.length, 57);
  assert.equal(SYMBOLS[56].name, 'new_line');
});

test('scene rows count their widgets in words', () => {
  assert.equal(sceneMeta({ layout: 'grid', fullscreen: true, widgets: [{}] }), 'Grid · 480 × 320 · 1 widget');
  assert.equal(sceneMeta({ layout: 'canvas', widgets: [] }), 'Canvas · 480 × 200 strip · 0 widgets');
});

test('value formatting', () => {
  const cases = [
    [1536, 'bytes', '1.5 KB'], [3725, 's', '1h 2m'], [42.26, '%', '42.3 %'], [7, undefined, '7'],
    [true, '', 'yes'], [false, '', 'no'], [null, 'x', ''], [100, 's', '100 s'],
    [2048, 'bytes/s', '2.0 KB/s'], [512, 'bytes', '512 B'], [150 * 1024, 'bytes', '150 KB'],
    [{ a: 1 }, '', '{"a":1}'], [[1, 2], '', '[1,2]'], ['text', '', 'text'],
  ];
  for (const [v, unit, want] of cases) assert.equal(fmtValue(v, unit), want, JSON.stringify(v) + ' ' + unit);
  assert.equal(humanBytes(1024 ** 4 * 3), '3.0 TB');
  for (const [s, want] of [[9, '9s'], [247, '4m 7s'], [3725, '1h 2m'], [190800, '2d 5h']]) assert.equal(humanDuration(s), want);
  for (const [ms, want] of [[1000, 'just now'], [12000, '12 s ago'], [150000, '3 min ago'], [7200000, '2 h ago']]) assert.equal(ago(ms), want);
});

test('token intake and request shapes', () => {
  const hex32 = '0123456789abcdefABCDEF0123456789';
  const cases = [
    ['#token=' + hex32, hex32], ['#studio&token=0123456789abcdef', '0123456789abcdef'],
    ['#token=0123456789abcde', ''], ['#token=xyz0123456789abcdef', ''], ['', ''],
  ];
  for (const [hash, want] of cases) assert.equal(tokenFromHash(hash), want, hash);
  const j = requestInit('POST', {}, 'tok');
  assert.equal(j.headers['X-Vantorel-Token'], 'tok');
  assert.equal(j.headers['Content-Type'], 'application/json');
  assert.equal(j.body, '{}');
  const f = requestInit('POST', new FormData(), 'tok');
  assert.equal(f.headers['Content-Type'], undefined);
  assert.ok(f.body instanceof FormData);
  assert.equal(requestInit('GET', undefined, 'tok').body, undefined);
});

test('routing, pill and owner line', () => {
  for (const [hash, want] of [['#pad?x=1', 'pad'], ['#nosuch', 'studio'], ['', 'studio'], ['#data', 'data'], ['#constructor', 'studio']]) {
    assert.equal(tabOf(hash), want, hash);
  }
  const pills = [
    [false, { status: 'connected' }, ['bad', 'Studio is not responding']],
    [true, { status: 'connected', model: 'Vantorel', firmware: '1.2', port: '/dev/ttyACM0' }, ['live', 'Vantorel · firmware 1.2 · ttyACM0']],
    [true, { status: 'connected', firmware: '1.2', port: 'p', warning: 'x' }, ['warn', 'Pad · firmware 1.2 · p · Vantorel Config is open']],
    [true, { status: 'busy' }, ['warn', 'Pad is busy in another app']],
    [true, { status: 'connecting', port: 'COM3' }, ['warn', 'Connecting to COM3…']],
    [true, { status: 'connecting', port: '/tmp/x/ttyACM0' }, ['warn', 'Connecting to ttyACM0…']],
    [true, { status: 'paused' }, ['', 'Pad released']],
    [true, null, ['', 'Plug in your pad']],
  ];
  for (const [c, d, want] of pills) assert.deepEqual(pillOf(c, d), want, JSON.stringify(d));
  const owners = [
    [{ mode: { kind: 'scene' }, sceneName: 'Desk' }, ['Screen: ', 'Desk']],
    [{ mode: { kind: 'scene' } }, ['Screen: ', 'scene']],
    [{ mode: { kind: 'idle' } }, ["Screen: pad's own", null]],
    [{ mode: { kind: 'external' } }, ['Screen: ', 'plugin']],
    [{ mode: { kind: 'transition' } }, ['Screen: ', 'switching…']],
    [{ mode: { kind: 'weird' } }, null],
  ];
  for (const [d, want] of owners) assert.deepEqual(ownerOf(d), want, JSON.stringify(d));
  // A pad that is not there shows no screen of Studio's: the line says so in the pill's words.
  const desk = { mode: { kind: 'scene' }, sceneName: 'Desk' };
  const away = [
    [desk, { status: 'connected' }, ['Screen: ', 'Desk']],
    [desk, { status: 'searching' }, ['Screen: none (plug in your pad)', null]],
    [desk, { status: 'connecting', port: '/dev/ttyACM0' }, ['Screen: none (connecting to ttyACM0…)', null]],
    [desk, { status: 'busy' }, ['Screen: none (pad is busy in another app)', null]],
    [{ mode: { kind: 'nowplaying' } }, { status: 'paused' }, ['Screen: none (pad released)', null]],
    [desk, {}, ['Screen: ', 'Desk']],
  ];
  for (const [d, dev, want] of away) assert.deepEqual(ownerOf(d, dev), want, JSON.stringify(dev));
});

const grid = (cols, rows, widgets, extra = {}) => ({ layout: 'grid', fullscreen: true, grid: { cols, rows, gap: 0, pad: 0 }, widgets, ...extra });

test('normalise: limits, clamps and both layouts kept', () => {
  const texts = (n) => Array.from({ length: n }, () => ({ type: 'text' }));
  const cases = [
    [grid(['*'], ['*'], texts(13)), 12, 12],
    [grid(['*'], ['*'], [...texts(14), { type: 'bar' }]), 15, 0],
    [grid(['*'], ['*'], [...texts(17), { type: 'image' }]), 16, 16],
    [{ ...grid(['*'], ['*'], texts(22)), layout: 'canvas' }, 20, 20],
  ];
  for (const [scene, count, cut] of cases) {
    assert.equal(normalise(scene), cut);
    assert.equal(scene.widgets.length, count);
  }
  const s = grid(['*', '*'], ['*', '*', '*'], [{ type: 'text', row: 5, col: 1, row_span: 3, col_span: 4 }, { type: 'text', x: 470, y: 310, w: 100, h: 3 }]);
  normalise(s);
  assert.deepEqual([s.widgets[0].row, s.widgets[0].col, s.widgets[0].row_span, s.widgets[0].col_span], [2, 1, 1, 1]);
  // No size yet: the box comes from the grid cell, so a switch to canvas keeps its place.
  assert.deepEqual([s.widgets[0].x, s.widgets[0].y, s.widgets[0].w, s.widgets[0].h], [240, 212, 240, 108]);
  assert.deepEqual([s.widgets[1].x, s.widgets[1].y, s.widgets[1].w, s.widgets[1].h], [380, 310, 100, 8]);
  const none = { layout: 'grid', widgets: [] };
  normalise(none);
  assert.deepEqual(none.grid, { cols: ['*'], rows: ['*'], gap: 4, pad: 6 });
  assert.equal(widgetLimit(grid(['*'], ['*'], [{ type: 'line' }])), 16);
});

test('drag and resize maths', () => {
  assert.equal(dragStarted(2, 0), false);
  assert.equal(dragStarted(2, 2), false);
  assert.equal(dragStarted(3, 0), true);
  const size = { w: 100, h: 50 };
  const drags = [
    [{ x: 20, y: 20 }, 5, 7, false, { x: 24, y: 28 }],
    [{ x: 20, y: 20 }, 5, 7, true, { x: 25, y: 27 }],
    [{ x: 20, y: 20 }, 900, -90, false, { x: 380, y: 0 }],
  ];
  for (const [start, dx, dy, shift, want] of drags) assert.deepEqual(dragCanvas(start, dx, dy, size, 320, shift), want);
  assert.deepEqual(dragGrid({ row: 2, col: 3 }, { row_span: 1, col_span: 2 }, 3, 4), { row: 2, col: 2 });
  assert.deepEqual(dragGrid({ row: -1, col: 0 }, {}, 3, 4), { row: 0, col: 0 });
  const w = { x: 100, y: 100, w: 50, h: 50 };
  assert.deepEqual(resizeCanvas(w, 'r', { x: 203, y: 0 }, 200, false), { w: 104, h: 50 });
  assert.deepEqual(resizeCanvas(w, 'c', { x: 900, y: 101 }, 200, true), { w: 380, h: 8 });
  assert.deepEqual(resizeGrid({ row: 0, col: 1, row_span: 1, col_span: 1 }, 'r', { row: 0, col: 3 }, 2, 3), { row_span: 1, col_span: 2 });
  assert.deepEqual(resizeGrid({ row: 1, col: 0 }, 'b', { row: 0, col: 0 }, 3, 3), { row_span: 1, col_span: 1 });
  // The cell under a point counts half a gap towards the next track.
  const lay = { colX: [10, 120, 230], rowY: [10, 100] };
  assert.deepEqual(cellAt(lay, 115, 95, 10), { col: 1, row: 1 });
  assert.deepEqual(cellAt(lay, 114, 94, 10), { col: 0, row: 0 });
  assert.deepEqual(cellAt(lay, 0, 0, 10), { col: 0, row: 0 });
});

test('rule split and join, colours, free cells, stage scale, value picker', () => {
  const rules = [
    ['cpu.load > 80', { key: 'cpu.load', op: '>', value: '80' }],
    ['  gpu-0.temp>=90  ', { key: 'gpu-0.temp', op: '>=', value: '90' }],
    ['media.state = playing', { key: 'media.state', op: '==', value: 'playing' }],
    ['title ~ foo bar ', { key: 'title', op: '~', value: 'foo bar' }],
    ['flag', { key: 'flag', op: '>', value: '' }],
  ];
  for (const [text, want] of rules) assert.deepEqual(splitRule(text), want, text);
  assert.equal(joinRule('cpu.load', '>=', '80'), 'cpu.load >= 80');
  assert.equal(joinRule('flag', '>', ''), 'flag >');
  for (const [t, want] of [['22d3ee', '#22D3EE'], [' #abcdef ', '#ABCDEF'], ['', ''], ['#abc', null], ['red', null]]) assert.equal(checkColour(t), want, t);
  const g = grid(['*', '*'], ['*', '*'], [{ row: 0, col: 0, col_span: 2 }, { row: 1, col: 0 }]);
  assert.deepEqual(firstFreeCell(g), { row: 1, col: 1 });
  g.widgets.push({ row: 1, col: 1 });
  assert.equal(firstFreeCell(g), null);
  // New canvas widgets take the first free place, never the spot of the last one.
  const canvas = { widgets: [{ x: 8, y: 8, w: 200, h: 60 }] };
  assert.deepEqual(freeSpot(canvas, 200, 60, 320), { x: 208, y: 8 });
  assert.deepEqual(freeSpot({ widgets: [] }, 200, 60, 320), { x: 8, y: 8 });
  assert.deepEqual(freeSpot({ widgets: [{ x: 0, y: 0, w: 480, h: 320 }] }, 200, 60, 320), { x: 16, y: 16 });
  for (const [w, hh, want] of [[1000, 1000, 1.5], [700, 1000, 1.04], [1200, 700, 0.94], [620, 200, 0.7], [350, 800, 0.31], [300, 200, 0.3]]) assert.equal(stageScale(w, hh), want, `${w}x${hh}`);
  // One column: a 360 px phone's stage gives the screen at least 320 px; a phone turned sideways
  // keeps the screen inside its height; a tablet stops at 1.5.
  for (const [w, hh, want] of [[360, 740, 0.67], [390, 844, 0.73], [740, 360, 0.75], [860, 1200, 1.5], [200, 700, 0.34], [100, 700, 0.3]]) assert.equal(narrowStageScale(w, hh), want, `${w}x${hh}`);
  assert.ok(narrowStageScale(360, 740) * 480 >= 320);
  const rows = pickerRows({ 'net.up': { value: 1, label: 'Upload' }, 'cpu.load': 3, 'x_error': 'e', 'hwmon.last': 1, 'a.b': { value: 2, label: 'CPU fan' } }, 'cpu');
  assert.deepEqual(rows.map((r) => r.key), ['a.b', 'cpu.load']);
});

test('graphic rules: live graphics, size hints, fields and kinds', () => {
  const live = [
    [{ kind: 'number', min: 0, max: 1000 }, true],
    [{ kind: 'number', min: 0, max: 100 }, false],
    [{ kind: 'number', max: 100, decimals: 1 }, true],
    [{ kind: 'number', min: -500 }, true],
    [{ kind: 'number', max: 400 }, false],
    [{ kind: 'number', format: 'rate' }, true],
    [{ kind: 'number', format: '02', max: 23 }, false],
    [{ kind: 'spark' }, true],
    [{ kind: 'gauge', max: 5000, decimals: 2 }, false],
    [undefined, false],
  ];
  for (const [g, want] of live) assert.equal(isLive(g), want, JSON.stringify(g));

  const hints = [
    [400, 300, 0, 'graphic', 320, 240, 'This cell is 400 × 300. To keep the pad safe Studio draws the graphic at 320 × 240 (change the limit on Pad & settings).'],
    [320, 240, undefined, 'picture', 320, 240, "Studio draws the picture at 320 × 240 and copies it to the pad's USB drive once."],
    [320, 240, 25600, 'graphic', 185, 139, null],
    [480, 320, 200000, 'picture', 480, 320, null],
  ];
  for (const [w, h2, limit, what, ww, wh, text] of hints) {
    const got = sizeHint(w, h2, limit, what);
    assert.deepEqual([got.w, got.h], [ww, wh], `${w}x${h2} ${limit}`);
    if (text) assert.equal(got.text, text);
  }

  for (const [text, want] of [['1, 2 13 x', [1, 2]], ['12,0,7', [12, 7]], ['  3   4,,5 ', [3, 4, 5]], ['1.5 -2 +3', []], ['', []]]) {
    assert.deepEqual(zoneKeys(text), want, text);
  }

  // Emptied fields leave the object; numbers are rounded and held in range as asked.
  const g = { kind: 'gauge', unit: '%', warn: 75 };
  setGraphicField(g, 'unit', '');
  setGraphicField(g, 'warn', numberField(''));
  setGraphicField(g, 'decimals', numberField('2.6', { min: 0, max: 3, round: true }));
  setGraphicField(g, 'window', numberField('5', { min: 10, max: 600, round: true }));
  setGraphicField(g, 'max', numberField('abc'));
  assert.deepEqual(g, { kind: 'gauge', decimals: 3, window: 10 });

  // A status graphic gets the agent states and ai.state unless bound; its states stay its own.
  const st = setGraphicKind({ kind: 'gauge' }, 'state');
  assert.equal(st.bind, 'ai.state');
  assert.deepEqual(st.states.map((s) => s.match), ['Needs you', 'Working', 'Thinking', 'Done', 'Idle', '*']);
  st.states[0].label = 'changed';
  assert.equal(GRAPHIC_PRESETS[7].graphic.states[0].label, 'Needs you');
  assert.equal(setGraphicKind({ bind: 'my.state' }, 'state').bind, 'my.state');
  const kept = [{ match: 'x', label: 'X' }];
  assert.equal(setGraphicKind({ states: kept }, 'state').states, kept);
  assert.equal(setGraphicKind({}, 'ring').states, undefined);
  assert.deepEqual([defaultIcon({ kind: 'dial' }), defaultIcon({ kind: 'badge' }), defaultIcon({ kind: 'icon', icon: 'moon' })], ['cpu', 'chat', 'moon']);
  assert.deepEqual(GRAPHIC_PRESETS.map((p) => p.graphic.kind),
    ['dial', 'pulse', 'gauge', 'ring', 'bar', 'number', 'spark', 'state', 'badge', 'number', 'label', 'icon']);
});

test('key light editing: fixed keys, zones, cap tint', () => {
  const l = {};
  setKeyColour(l, 3, '#ff0000');
  assert.deepEqual(l.keys, ['', '', '', '#FF0000']);
  setKeyColour(l, 0, '#00ff00');
  setKeyColour(l, 3, '');
  assert.deepEqual(l.keys, ['#00FF00', '', '', '']);
  assert.deepEqual(defaultZones('#d6246e').map((z) => [z.keys, z.color, z.bind, z.max]), [
    [[1, 2, 7, 8], '#D6246E', 'cpu.load', 100], [[3, 4, 9, 10], '#F472B6', 'gpu.load', 100], [[5, 6, 11, 12], '#A78BFA', 'mem.percent', 100]]);
  assert.equal(defaultZones('').at(0).color, '#22D3EE');
  for (const [text, want] of [['', 100], ['abc', 100], ['-3', 100], ['0', 100], ['2048', 2048]]) assert.equal(zoneMax(text), want, text);
  assert.deepEqual(capTint([1, 0, 0]), { top: [228, 176, 179], bottom: [220, 127, 131], light: [255, 0, 0] });
});

test('key light effects: the colours the keys show', () => {
  const near = (a, b, what) => a.forEach((x, i) => assert.ok(Math.abs(x - b[i]) < 1e-9, `${what}: ${a} vs ${b}`));
  const at = (leds, t, extra = {}) => effectColors(leds, { t, ...extra }).colors;
  const bright = (c) => c[0] + c[1] + c[2];
  const red = '#FF0000';

  // The comet passes keys 1 to 6 left to right, then 12 down to 7, one key every 0.2 s.
  const order = Array.from({ length: 12 }, (_, n) => {
    const cs = at({ effect: 'comet', color: red }, n * 0.2);
    return cs.indexOf(cs.reduce((a, b) => (bright(b) > bright(a) ? b : a))) + 1;
  });
  assert.deepEqual(order, [1, 2, 3, 4, 5, 6, 12, 11, 10, 9, 8, 7]);
  near(at({ effect: 'comet', color: red }, 0)[5], [0.06, 0, 0], 'comet tail end');

  // Breathe: 59 % at t 0, full a quarter period later; colour falls back to accent, then cyan.
  near(at({ effect: 'breathe', color: red }, 0)[0], [0.59, 0, 0], 'breathe at 0');
  near(at({ effect: 'breathe', color: red }, 0.8)[7], [1, 0, 0], 'breathe at peak');
  near(at({ effect: 'breathe' }, 0.8, { accent: '#0000FF' })[0], [0, 0, 1], 'accent');
  near(at({ effect: 'breathe' }, 0.8)[0], [0.13, 0.83, 0.93], 'default');

  // Wave at t 0: key 1 halfway between the colours; rainbow: key 1 red, key 4 cyan.
  near(at({ effect: 'wave', color: '#000000', color2: '#FFFFFF' }, 0)[0], [0.5, 0.5, 0.5], 'wave');
  near(at({ effect: 'rainbow' }, 0)[0], [1, 0, 0], 'rainbow key 1');
  near(at({ effect: 'rainbow' }, 0)[3], [0, 1, 1], 'rainbow key 4');

  // Meter at 50: three keys per row lit, the rest at 5 %; both rows alike.
  const m = at({ effect: 'meter', color: red, color2: red, bind: 'a+b' }, 0, { values: { a: 30, b: 20, c: 'x' } });
  for (const i of [0, 1, 2, 6, 7, 8]) near(m[i], [1, 0, 0], 'lit ' + i);
  for (const i of [3, 4, 5, 9, 10, 11]) near(m[i], [0.05, 0, 0], 'dark ' + i);
  // Above 80 the hot end runs towards red-orange.
  near(at({ effect: 'meter', color: '#000000', color2: '#000000' }, 0, { values: { 'cpu.load': 100 } })[5], [1, 0.25, 0.2], 'hot');

  // Sparkle stays between its dim floor and the half-white flash.
  for (const c of at({ effect: 'sparkle', color: red }, 1.37)) {
    assert.ok(c[0] >= 0.08 - 1e-9 && c[0] <= 1 && c[1] >= 0 && c[1] <= 0.5, String(c));
  }

  // Sections: steady zones glow at 75 %, bound ones ease towards their level, others stay dark.
  const zones = [{ keys: [1, 13], color: red }, { keys: [2], color: '#00FF00', bind: 'v', max: 100 }];
  let r = effectColors({ effect: 'sections', zones }, { t: 0, values: { v: 25 } });
  near(r.colors[0], [0.75 * 0.94, 0, 0], 'steady');
  near(r.colors[1], [0, (0.16 + 0.84 * 0.5) * (0.94 + 0.06 * Math.sin(1)), 0], 'bound');
  near(r.colors[11], [0, 0, 0], 'outside');
  r = effectColors({ effect: 'sections', zones }, { t: 0, values: { v: 100 }, levels: r.levels });
  near(r.colors[1], [0, (0.16 + 0.84 * 0.625) * (0.94 + 0.06 * Math.sin(1)), 0], 'eased');

  // Brightness: half halves; below 0.05 counts as 0.05; 0 and 1 are full.
  const full = at({ effect: 'rainbow' }, 0.3);
  for (const [b, f] of [[0.5, 0.5], [0.01, 0.05], [0, 1], [1, 1]]) {
    at({ effect: 'rainbow', brightness: b }, 0.3).forEach((c, i) => near(c, full[i].map((x) => x * f), 'brightness ' + b));
  }
  assert.equal(at({ effect: 'disco' }, 0), null);
  assert.equal(at({}, 0), null);
});

test('outside text never becomes markup', () => {
  const dir = path.join(repo, 'web/js');
  const bad = /innerHTML|outerHTML|insertAdjacentHTML|\bhtml:/;
  for (const f of readdirSync(dir)) {
    const lines = readFileSync(path.join(dir, f), 'utf8').split('\n');
    lines.forEach((line, i) => {
      if (!bad.test(line)) return;
      // dom.js alone sets markup, and only from its icon constants.
      const allowed = f === 'dom.js' && (/el\.innerHTML = v;/.test(line) || /html: icons\[name\]/.test(line));
      assert.ok(allowed, `${f}:${i + 1}: ${line.trim()}`);
    });
  }
});

test('popover places: below, above, beside a field, never over what must stay seen', () => {
  const rect = (left, top, right, bottom, near) => ({ left, top, right, bottom, near });
  const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  // Without rects to keep clear: 6 px below the anchor, or above it near the window's bottom.
  assert.deepEqual(placePopover(rect(100, 100, 180, 130), 360, 300, 1366, 768), { left: 100, top: 136, height: 300 });
  assert.deepEqual(placePopover(rect(100, 600, 180, 630), 360, 300, 1366, 768), { left: 100, top: 294, height: 300 });
  assert.deepEqual(placePopover(rect(1300, 100, 1340, 130), 360, 300, 1366, 768).left, 994);
  const header = rect(0, 0, 1366, 90);
  const actions = rect(250, 100, 1000, 140);
  const cases = [
    // [what, anchor, field, window width, window height, want spot ('below', 'left', 'above')]
    ['room below the field', rect(1040, 250, 1120, 276), rect(1040, 150, 1350, 240, true), 1366, 768, 'below'],
    ['low in the inspector: beside it', rect(1040, 520, 1120, 546), rect(1040, 420, 1350, 510, true), 1366, 768, 'left'],
    ['a phone: below, shorter', rect(20, 400, 100, 426), rect(10, 300, 350, 390, true), 360, 740, 'below'],
    ['a phone, low: above, under the header', rect(20, 680, 100, 706), rect(10, 580, 350, 670, true), 360, 740, 'above'],
  ];
  for (const [what, anchor, field, W, H, want] of cases) {
    const keep = [field, header, actions];
    const p = placePopover(anchor, Math.min(360, W - 22), 440, W, H, keep);
    const box = { left: p.left, right: p.left + Math.min(360, W - 22), top: p.top, bottom: p.top + p.height };
    for (const k of [...keep, anchor]) assert.ok(!meets(box, k), `${what}: covers ${JSON.stringify(k)}`);
    assert.ok(box.top >= 10 && box.bottom <= H - 10 && box.left >= 10 && box.right <= W - 10, `${what}: inside the window ${JSON.stringify(box)}`);
    assert.ok(p.height >= 120, `${what}: ${p.height} px high`);
    const spot = box.top >= field.bottom ? 'below' : box.right <= field.left ? 'left' : box.bottom <= field.top ? 'above' : 'over';
    assert.equal(spot, want, what);
  }
});
