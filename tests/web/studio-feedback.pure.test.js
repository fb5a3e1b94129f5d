// Studio's pad feedback as pure functions, under Node: the frames view's lines, the pictures
// note, when a pad restart deserves a note, and the report it copies.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { frameLine, prettyFrame, picturesNote, incidentCheck, incidentNote, incidentReport } from '../../web/js/model.js';

test('frames view lines', () => {
  assert.equal(frameLine(0, 1234), 'Frame 1: "cus" + 2-byte length + 1234 bytes of JSON');
  assert.equal(frameLine(2, 9), 'Frame 3: "cus" + 2-byte length + 9 bytes of JSON');
  assert.equal(prettyFrame('{"cmd":"start","w":[1,{"a":"x"}]}'), '{\n "cmd": "start",\n "w": [\n  1,\n  {\n   "a": "x"\n  }\n ]\n}');
  assert.equal(prettyFrame('not {json'), 'not {json');
});

test('pictures note: once per reason and scene', () => {
  const off = 'Pictures are off, so this screen shows their text instead. ';
  const cases = [
    // [reason, has pictures, scene, last, offWhy, want last, want note text (start) or null]
    ['', true, 's1', 'off|s1', '', '', null],
    ['off', false, 's1', 'off|s1', '', '', null],
    ['off', true, 's1', '', '', 'off|s1', off + 'Turned off in Pad & settings.'],
    ['off', true, 's1', '', 'The pad restarted twice.', 'off|s1', off + 'The pad restarted twice.'],
    ['off', true, 's1', 'off|s1', '', 'off|s1', null],
    ['off', true, 's2', 'off|s1', '', 'off|s2', off + 'Turned off in Pad & settings.'],
    ['drive', true, 's1', 'off|s1', '', 'drive|s1', "This screen's pictures"],
  ];
  for (const [reason, pics, id, last, why, wantLast, wantText] of cases) {
    const r = picturesNote(reason, pics, id, last, why);
    const label = JSON.stringify([reason, pics, id, last]);
    assert.equal(r.last, wantLast, label);
    if (wantText === null) assert.equal(r.note, null, label);
    else {
      assert.ok(r.note.text.startsWith(wantText), label);
      assert.equal(r.note.kind, 'warn', label);
      assert.equal(r.note.action, reason === 'drive' ? 'reconnect' : 'pictures', label);
    }
  }
});

test('pad restarts: the first one seen counts only when recent', () => {
  const now = 1_800_000_000_000;
  const at = (ago) => ({ at: (now - ago) / 1000 });
  const cases = [
    // [seen, incident, want seen, want note]
    [undefined, null, null, false],
    [undefined, at(121000), (now - 121000) / 1000, false],
    [undefined, at(119000), (now - 119000) / 1000, true],
    [null, null, null, false],
    [null, at(500000), (now - 500000) / 1000, true],
    [(now - 500000) / 1000, at(500000), (now - 500000) / 1000, false],
    [(now - 500000) / 1000, at(3000), (now - 3000) / 1000, true],
  ];
  for (const [seen, inc, wantSeen, wantNote] of cases) {
    assert.deepEqual(incidentCheck(seen, inc, now), { seen: wantSeen, note: wantNote }, JSON.stringify([seen, inc]));
  }
});

test('pad restart note and report', () => {
  const inc = {
    at: 1_800_000_000, kind: 'restart', sceneName: 'Pulse', cause: 'picture_too_big', summary: 'Too big.', fix: 'Smaller.',
    facts: ['1 pictures on the screen', 'the pad was gone for 5s'], studio: 'Pictures are small now.',
    checks: [{ level: 'warning', code: 'picture_shrunk', widget: 2, message: 'Shrunk.', fix: 'Resize.' }, { level: 'error', code: 'x', widget: -1, message: 'Whole.', fix: '' }],
  };
  assert.deepEqual(incidentNote(inc), { kind: 'error', text: 'The pad restarted (or was unplugged) while "Pulse" showed. Too big. Fix: Smaller. Studio: Pictures are small now.' });
  assert.deepEqual(incidentNote({ ...inc, kind: 'away', studio: '' }), { kind: 'warn', text: 'The pad was disconnected while "Pulse" showed. Too big. Fix: Smaller.' });
  assert.equal(incidentReport(inc, (s) => 'at ' + s), [
    'Vantorel pad restart on screen "Pulse" (at 1800000000)',
    'Likely cause (picture_too_big): Too big.',
    'Fix: Smaller.',
    'Studio changed by itself: Pictures are small now.',
    'What was on screen:',
    '- 1 pictures on the screen',
    '- the pad was gone for 5s',
    'Screen check:',
    '- WARNING [picture_shrunk] widget 2: Shrunk. Fix: Resize.',
    '- ERROR [x]: Whole. Fix: ',
    'Guide for building pad screens: GET /api/guide (Vantorel Studio)',
  ].join('\n'));
  assert.equal(incidentReport({ ...inc, kind: 'away', studio: '', checks: [], facts: [] }, () => 'then'), [
    'Vantorel pad disconnect on screen "Pulse" (then)',
    'Likely cause (picture_too_big): Too big.',
    'Fix: Smaller.',
    'What was on screen:',
    'Guide for building pad screens: GET /api/guide (Vantorel Studio)',
  ].join('\n'));
});
