// Pure helpers of the web UI, run under Node without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

import { fmtValue, humanBytes, humanDuration, ago } from '../../web/js/dom.js';
import { tokenFromHash, requestInit } from '../../web/js/api.js';
import { tracks, layout, canvasH, SYMBOLS } from '../../web/js/lcd.js';
import { tabOf, pillOf, ownerOf } from '../../web/js/main.js';
import {
  normalise, widgetLimit, cellAt, dragStarted, dragCanvas, dragGrid, resizeCanvas, resizeGrid,
  splitRule, joinRule, firstFreeCell, checkColour, stageScale, pickerRows,
} from '../../web/js/studio.js';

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
    [true, { status: 'connected', model: 'Vantorel', firmware: '1.2', port: '/dev/ttyACM0' }, ['live', 'Vantorel · firmware 1.2 · /dev/ttyACM0']],
    [true, { status: 'connected', firmware: '1.2', port: 'p', warning: 'x' }, ['warn', 'Pad · firmware 1.2 · p · Vantorel Config is open']],
    [true, { status: 'busy' }, ['warn', 'Pad is busy in another app']],
    [true, { status: 'connecting', port: 'COM3' }, ['warn', 'Connecting to COM3…']],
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
  for (const [w, hh, want] of [[1000, 1000, 1.5], [700, 1000, 1.04], [300, 200, 0.7], [1200, 700, 0.94]]) assert.equal(stageScale(w, hh), want, `${w}x${hh}`);
  const rows = pickerRows({ 'net.up': { value: 1, label: 'Upload' }, 'cpu.load': 3, 'x_error': 'e', 'hwmon.last': 1, 'a.b': { value: 2, label: 'CPU fan' } }, 'cpu');
  assert.deepEqual(rows.map((r) => r.key), ['a.b', 'cpu.load']);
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
