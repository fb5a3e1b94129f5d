// Pure helpers of the Integrations and Plugins pages.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { unreadBadge, mailTag, stateColour } from '../../web/js/integrations.js';
import { readableColour } from '../../web/js/dom.js';
import { roleWord, statusTag, safeHome } from '../../web/js/plugins.js';

test('unread badges, mail tags and agent colours', () => {
  for (const [n, want] of [[0, '0'], [99, '99'], [100, '99+'], [150, '99+'], ['x', '0']]) assert.equal(unreadBadge(n), want, String(n));
  const tags = [
    ['OK · 3 unread', ['3 unread', '']],
    ['OK', ['OK', '']],
    ['login failed', ['Problem', 'login failed']],
    ['', ['', '']],  // not checked yet: no tag, never a green "Problem"
  ];
  for (const [s, want] of tags) assert.deepEqual(mailTag(s), want, s);
  assert.equal(stateColour('Needs you'), '#B86E00');
  assert.equal(stateColour('Dreaming'), '#5E6B7A');
  assert.equal(stateColour('constructor'), '#5E6B7A');
  // Text colours keep their hue and darken only as far as 4.5:1 needs.
  assert.equal(readableColour('#18202B'), '#18202B');
  for (const c of ['#8592A1', '#10A36B', '#B86E00']) {
    const out = readableColour(c);
    assert.notEqual(out, c);
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(out.slice(i, i + 2), 16));
    const [r0, g0, b0] = [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
    assert.ok(Math.abs(r / g - r0 / g0) < 0.1 && Math.abs(b / g - b0 / g0) < 0.1, `${c} → ${out} keeps its hue`);
  }
});

test('plug-in roles, status tags and homepages', () => {
  assert.equal(roleWord('media'), 'Now playing');
  assert.equal(roleWord('mixer'), 'mixer');
  assert.equal(roleWord('toString'), 'toString');
  const tags = [['running', 'Running'], ['starting', 'Starting'], ['exited', 'Stopped by itself'], ['error', "Couldn't start"], ['', 'Off']];
  for (const [s, want] of tags) assert.equal(statusTag(s)[1], want, s);
  for (const [u, ok] of [['https://example.org/x', true], ['http://a.b', true], ['javascript:alert(1)', false], ['file:///etc/passwd', false], ['', false]]) {
    assert.equal(safeHome(u) !== '', ok, u);
  }
});

test('live data: field lines, the number test, intervals, groups and rows', async () => {
  const { parseFieldLines, asNumberOrText, sourceInterval, groupTitle, visibleRows, placeLabel } = await import('../../web/js/livedata.js');
  assert.deepEqual(parseFieldLines('price = data.amount = x\n= nameless\nno equals\n  usd=rates.0.usd  \n'),
    { price: 'data.amount = x', usd: 'rates.0.usd' });
  const nums = [['42', 42], ['-1.5', -1.5], ['4 2', '4 2'], ['', ''], ['0x10', '0x10'], ['Infinity', 'Infinity'], ['1e3', 1000], ['abc', 'abc'], ['.5', 0.5]];
  for (const [t, want] of nums) assert.equal(asNumberOrText(t), want, JSON.stringify(t));
  for (const [t, want] of [['2', 5], ['30', 30], ['x', 60], ['', 60], ['7.9', 7]]) assert.equal(sourceInterval(t), want, t);
  assert.equal(groupTitle('cpu.load'), 'Processor');
  assert.equal(groupTitle('thing.x'), 'thing');
  const rows = [{ key: 'weather.temp', label: 'Temperature', value: 3 }, { key: 'weather.fetch_error', value: '' },
    { key: 'weather.last_error', value: 'timeout' }, { key: 'cpu.load', label: 'CPU load', value: 1 }];
  assert.deepEqual(visibleRows(rows, '').map((r) => r.key), ['weather.temp', 'weather.last_error', 'cpu.load']);
  assert.deepEqual(visibleRows(rows, 'TEMPER').map((r) => r.key), ['weather.temp']);
  assert.equal(placeLabel({ name: 'Sydney', admin1: '', country: 'Australia', latitude: -33.8688, longitude: 151.2093 }), 'Sydney, Australia (-33.87, 151.21)');
  assert.equal(groupTitle('proc.top2.cpu'), 'Busiest and largest apps');
});

test('live data: what the undescribed keys are', async () => {
  const { described, visibleRows } = await import('../../web/js/livedata.js');
  const cases = [
    // [row, want label, want unit]
    [{ key: 'cpu.core.3' }, 'Core 3 load', '%'],
    [{ key: 'cpu.core.12', label: '', unit: '' }, 'Core 12 load', '%'],
    [{ key: 'proc.top2.name' }, '2nd busiest app', ''],
    [{ key: 'proc.top5.cpu' }, '5th busiest app CPU', '%'],
    [{ key: 'proc.mem3.name' }, '3rd largest app', ''],
    [{ key: 'proc.mem4.mem' }, '4th largest app memory', 'bytes'],
    // Not Windows here: a disk, not a drive letter.
    [{ key: 'disk.D.percent' }, 'Disk D used', '%'],
    [{ key: 'disk.C.total' }, 'Disk C size', 'bytes'],
    // The program's own description wins; other keys stay as they come.
    [{ key: 'proc.top1.cpu', label: 'Busiest app CPU', unit: '%' }, 'Busiest app CPU', '%'],
    [{ key: 'cpu.core.1', label: 'Mine', unit: '' }, 'Mine', ''],
    [{ key: 'proc.top6.name' }, '', ''],
    [{ key: 'cpu.core.x' }, '', ''],
  ];
  for (const [row, label, unit] of cases) assert.deepEqual(described(row), { label, unit }, row.key);
  // The filter finds a row by the description it shows.
  assert.deepEqual(visibleRows([{ key: 'cpu.core.0', value: 5 }, { key: 'cpu.load', label: 'CPU load', value: 1 }], 'core 0').map((r) => r.key), ['cpu.core.0']);
});

test('failures in plain words, the system text after them', async () => {
  const { mailProblem } = await import('../../web/js/integrations.js');
  const { plainError } = await import('../../web/js/dom.js');
  assert.equal(plainError('It failed. Try again.', ' raw: why '), 'It failed. Try again. (raw: why)');
  assert.equal(plainError('It failed. Try again.', ''), 'It failed. Try again.');
  assert.equal(plainError('It failed. Try again.', undefined), 'It failed. Try again.');
  // The program's words said once, never a bracket inside the page's own.
  const kept = "the pad's screen is kept on the current screen (turn off 'Keep the screen' in Pad & settings to allow this)";
  assert.equal(plainError("The pad didn't show the message.", kept), "The pad didn't show the message. “" + kept + '”');
  const mail = [
    ['could not connect to imap.example.org: dial tcp: lookup imap.example.org: Name or service not known', "Studio couldn't reach the mail server."],
    ['login failed: AUTHENTICATIONFAILED Invalid credentials', 'The mail server turned the login down.'],
    ['select "Inbx": NO Mailbox does not exist', 'The mail server has no such folder.'],
    ['something odd', 'Checking this account failed.'],
  ];
  for (const [raw, starts] of mail) {
    const out = mailProblem(raw);
    assert.ok(out.startsWith(starts), out);
    assert.ok(out.endsWith('(' + raw + ')'), out);
  }
});

test('API page: the masked key and examples on the current address', async () => {
  const { maskKey, examples } = await import('../../web/js/apipage.js');
  assert.equal(maskKey('0123456789abcdef0123'), '012345…0123');
  assert.equal(maskKey(''), '…');
  assert.equal(maskKey(undefined), '…');
  for (const [, code] of examples('http://127.0.0.1:47913')) assert.match(code, /http:\/\/127\.0\.0\.1:47913\/api\//);
});

test('the watch after Show on pad', async () => {
  const { watchStep, healthReason, problemSummary, budgetText } = await import('../../web/js/model.js');
  const t0 = 1_000_000;
  const base = { status: 'connected', kind: 'scene', sceneId: 's1', id: 's1', name: 'Clock', setUpAt: 0 };
  const cases = [
    // [state, now, deadline, continue, deadline after, note kind, health]
    [{ ...base, status: 'connecting' }, t0 + 10000, t0 + 9000, true, t0 + 11000, null, undefined],
    [{ ...base, status: 'connecting' }, t0 + 16000, t0 + 17000, false, t0 + 17000, 'warn', undefined],
    [{ ...base, status: 'searching' }, t0 + 400, t0 + 9000, false, t0 + 9000, 'warn', undefined],
    [{ ...base, setUpAt: t0 - 400 }, t0 + 400, t0 + 9000, false, t0 + 9000, 'ok', undefined],
    [{ ...base, setUpAt: t0 - 600 }, t0 + 400, t0 + 9000, true, t0 + 9000, null, undefined],
    [{ ...base, setUpAt: t0 - 600 }, t0 + 9000, t0 + 9000, false, t0 + 9000, null, true],
    [{ ...base, preparing: '3 of 5' }, t0 + 30000, t0 + 9000, true, t0 + 34000, 'busy', undefined],
    [{ ...base, preparing: '3 of 5' }, t0 + 90001, t0 + 94000, false, t0 + 94000, null, true],
    [{ ...base, sceneId: 'other', setUpAt: t0 }, t0 + 400, t0 + 9000, true, t0 + 9000, null, undefined],
    // After a Reconnect the set-ups since its press count, and only those: the new session's.
    [{ ...base, since: t0 - 3000, setUpAt: t0 - 2000 }, t0 + 400, t0 + 9000, false, t0 + 9000, 'ok', undefined],
    [{ ...base, since: t0 - 3000, setUpAt: t0 - 3001 }, t0 + 400, t0 + 9000, true, t0 + 9000, null, undefined],
    [{ ...base, since: t0 + 100, setUpAt: t0 - 400 }, t0 + 400, t0 + 9000, true, t0 + 9000, null, undefined],
    // A frame is no proof: only the scene's own set-up in this session is (none yet after a
    // Reconnect, or with the stop of the pad's own screen as the last frame).
    [{ ...base, since: t0 - 3000, lastFrameAt: t0, setUpAt: undefined }, t0 + 400, t0 + 9000, true, t0 + 9000, null, undefined],
    [{ ...base, lastFrameAt: t0 }, t0 + 400, t0 + 9000, true, t0 + 9000, null, undefined],
    // Edits let go of unsent: the scene as last saved is on the pad, and the note says so.
    [{ ...base, since: t0 - 3000, setUpAt: t0 - 2000, kept: 'another scene was opened meanwhile.' }, t0 + 400, t0 + 9000, false, t0 + 9000, 'warn', undefined],
  ];
  for (const [st, now, dl, cont, dlAfter, kind, health] of cases) {
    const r = watchStep(st, now, t0, dl);
    const what = JSON.stringify([st.status, st.setUpAt - t0, now - t0]);
    assert.equal(r.continue, cont, what);
    assert.equal(r.deadline, dlAfter, what);
    assert.equal(r.note ? r.note.kind : null, kind, what);
    assert.equal(r.health, health, what);
  }
  assert.equal(watchStep({ ...base, status: 'searching' }, t0, t0, t0 + 9000).note.text,
    "Saved, not shown yet: Studio can't find the pad: is it plugged in? It shows as soon as the pad is connected.");
  assert.equal(watchStep({ ...base, setUpAt: t0 }, t0, t0, t0 + 9000).note.text, '"Clock" is on the pad.');
  assert.equal(watchStep({ ...base, setUpAt: t0, kept: 'another scene was opened meanwhile.' }, t0, t0, t0 + 9000).note.text,
    '"Clock" is on the pad as last saved; its edits were not sent: another scene was opened meanwhile.');

  const t0s = t0;
  assert.equal(healthReason({ incidents: [{ at: (t0s - 30000) / 1000, kind: 'restart', summary: 'Out of memory.', fix: 'Fewer pictures.' }], lastError: 'x' }, t0s), 'The pad restarted (or was unplugged): Out of memory. Fewer pictures.');
  assert.equal(healthReason({ incidents: [{ at: (t0s - 30000) / 1000, kind: 'away', summary: 'Gone for 2m0s.', fix: 'Another port.' }] }, t0s), 'The pad was disconnected: Gone for 2m0s. Another port.');
  assert.equal(healthReason({ incidents: [{ at: (t0s - 70000) / 1000, summary: 'a', fix: 'b' }], lastError: 'write failed' }, t0s), 'write failed');
  assert.equal(healthReason({ advice: ['One.', 'Two.'] }, t0s), 'One. Two.');
  assert.equal(healthReason(null, t0s), '');

  assert.deepEqual(problemSummary(null), ['', 'Checking…']);
  assert.deepEqual(problemSummary([]), ['live', 'No problems: it shows on the pad as designed']);
  assert.deepEqual(problemSummary([{ level: 'error' }, { level: 'warning' }, { level: 'warning' }, { level: 'tip' }]), ['bad', '1 error · 2 warnings · 1 tip']);
  assert.equal(budgetText({ sizes: [1234, 80], limit: 2043 }).text, '1,234 of 2,043 bytes · sent as 2 frames');
  assert.deepEqual(budgetText({ sizes: [3000], limit: 2043, error: 'layout frame is too large' }), { pct: 100, bad: true, text: 'layout frame is too large' });
});

test('graphics and key lights', async () => {
  const { isLive, sizeHint, zoneKeys, effectColors } = await import('../../web/js/model.js');
  const live = [
    [{ kind: 'number', min: 0, max: 1000 }, true], [{ kind: 'number', max: 100 }, false], [{ kind: 'number', max: 100, decimals: 1 }, true],
    [{ kind: 'number', format: 'rate' }, true], [{ kind: 'spark' }, true], [{ kind: 'gauge', max: 5000 }, false],
  ];
  for (const [g, want] of live) assert.equal(isLive(g), want, JSON.stringify(g));
  const big = sizeHint(400, 300);
  assert.deepEqual([big.w, big.h], [320, 240]);
  assert.match(big.text, /draws the graphic at 320 × 240/);
  assert.deepEqual([sizeHint(200, 100).w, sizeHint(200, 100).h], [200, 100]);
  assert.deepEqual(zoneKeys('1, 2 13 x'), [1, 2]);

  const near = (a, b) => a.every((x, i) => Math.abs(x - b[i]) < 1e-9);
  const full = effectColors({ effect: 'breathe', color: '#FF0000' }, { t: 0.8 }).colors;
  const half = effectColors({ effect: 'breathe', color: '#FF0000', brightness: 0.5 }, { t: 0.8 }).colors;
  assert.ok(near(half[0], full[0].map((x) => x / 2)));
  const tiny = effectColors({ effect: 'breathe', color: '#FF0000', brightness: 0.01 }, { t: 0.8 }).colors;
  assert.ok(near(tiny[0], full[0].map((x) => x * 0.05)));
  for (const b of [0, 1]) assert.ok(near(effectColors({ effect: 'breathe', color: '#FF0000', brightness: b }, { t: 0.8 }).colors[0], full[0]));
  // breathe at t = 0.8 is at its brightest: 0.18 + 0.82.
  assert.ok(near(full[0], [1, 0, 0]));
  // Rainbow at t 0: key 0 is red; comet at t 0 lights key 1 fully; meter at 50 lights three columns.
  assert.ok(near(effectColors({ effect: 'rainbow' }, { t: 0 }).colors[0], [1, 0, 0]));
  assert.ok(near(effectColors({ effect: 'comet', color: '#00FF00' }, { t: 0 }).colors[0], [0, 1, 0]));
  const meter = effectColors({ effect: 'meter', color: '#0000FF', color2: '#0000FF' }, { t: 0, values: { 'cpu.load': 50 } }).colors;
  assert.ok(near(meter[2], [0, 0, 1]) && near(meter[3], [0, 0, 0.05]) && near(meter[8], [0, 0, 1]));
  // Sections: a steady zone glows at 0.75 · flicker; keys outside every zone stay black.
  const sec = effectColors({ effect: 'sections', zones: [{ keys: [1], color: '#FFFFFF' }] }, { t: 0 });
  assert.ok(near(sec.colors[0], [0.75 * 0.94, 0.75 * 0.94, 0.75 * 0.94]));
  assert.ok(near(sec.colors[1], [0, 0, 0]));
  assert.equal(effectColors({ effect: 'disco' }, { t: 0 }).colors, null);
  assert.equal(effectColors({}, { t: 0 }).colors, null);
});

test('note lines and ages', async () => {
  const { typedLine, noteAge } = await import('../../web/js/notes.js');
  const lines = [['- milk', { kind: 'bullet', text: 'milk' }], ['* eggs', { kind: 'bullet', text: 'eggs' }], ['[] call', { kind: 'check', text: 'call' }],
    ['[ ] call', { kind: 'check', text: 'call' }], ['-milk', null], ['x - y', null], ['[x] done', null]];
  for (const [t, want] of lines) assert.deepEqual(typedLine(t), want, t);
  const now = Date.parse('2026-06-15T12:00:00Z');
  const ages = [[now - 10e3, 'just now'], [now - 44e3, 'just now'], [now - 10 * 60e3, '10 min ago'], [now - 3 * 3600e3, '3 h ago'],
    [now - 86400e3, '1 day ago'], [now - 3 * 86400e3, '3 days ago'], ['garbage', '']];
  for (const [at, want] of ages) assert.equal(noteAge(at, now), want, String(at));
  assert.match(noteAge(now - 30 * 86400e3, now), /^on /);
  assert.match(noteAge(Date.parse('2024-01-02T12:00:00Z'), now), /2024/);
  assert.equal(noteAge(Math.floor((now - 120e3) / 1000), now), '2 min ago', 'Unix seconds');
});

test('pad page: log colours, log lines, cover sizes, drops and key states', async () => {
  const { logClass, splitLogLine, coverSizeOf, coverSizeSave, dropsInHour, keyStateOf } = await import('../../web/js/pad.js');
  const colours = [
    ['display: could not copy a.png', 'red'], ['pad lab: Failed answer', 'red'], ['panic', 'red'], ['file Not Found', 'red'],
    ['pad lab: pictures-canvas asked', 'yellow'], ['display: screen 2', 'blue'], ['copying b.png', 'blue'], ['removed 3 files', 'blue'],
    ['settings: saved', ''],
  ];
  for (const [m, want] of colours) assert.equal(logClass(m), want, m);
  assert.deepEqual(splitLogLine('2026/12/14 18:34:04 display: screen'), ['2026/12/14', '18:34:04', 'display: screen']);
  assert.deepEqual(splitLogLine('18:34:04.120 pad lab'), ['', '18:34:04.120', 'pad lab']);
  assert.deepEqual(splitLogLine('plain words'), ['', '', 'plain words']);
  const shown = [[{}, 200], [{ smallCovers: true, coverSize: 140 }, 88], [{ coverSize: 140 }, 140], [{ coverSize: 200 }, 200], [{ coverSize: 0 }, 200]];
  for (const [d, want] of shown) assert.equal(coverSizeOf(d), want, JSON.stringify(d));
  assert.deepEqual(coverSizeSave('140'), { smallCovers: false, coverSize: 140, coversWhy: '' });
  assert.deepEqual(coverSizeSave('200'), { smallCovers: false, coverSize: 0, coversWhy: '' });
  assert.deepEqual(coverSizeSave(88), { smallCovers: true, coverSize: 0, coversWhy: '' });
  assert.equal(dropsInHour([1000, 9000, 9500, 20000], 10000), 2);
  assert.equal(dropsInHour(null, 10000), 0);
  for (const [t, want] of [['12', ''], ['12.1', '12.1'], [' 3.0 ', '3.0'], ['3.1.2', ''], ['a.1', ''], ['', '']]) assert.equal(keyStateOf(t), want, t);
});

test('pad page: the clean-up promises wipes when you are away only where idle time is known, and nothing before it is known', async () => {
  const { cleanupWords } = await import('../../web/js/pad.js');
  const { saverWords } = await import('../../web/js/desk.js');
  const { AWAY_UNSEEN } = await import('../../web/js/platform.js');
  assert.equal(cleanupWords(true).flashFree, 'Flash-free: never while you use the PC');
  assert.match(cleanupWords(true).hint, /wipes the screen only when nobody has used the PC for a few minutes; a restart while flash-free/);
  // Not known yet (GET /api/saver on its way): no promise either way.
  const asking = cleanupWords(undefined);
  assert.equal(asking.flashFree, 'Flash-free');
  assert.doesNotMatch(asking.flashFree + asking.hint, /while you use|nobody has used|do not happen here/);
  assert.match(asking.hint, /drop its oldest ones itself\. A restart while flash-free/);
  const unknown = cleanupWords(false);
  assert.equal(unknown.flashFree, 'Flash-free: no wipes');
  assert.doesNotMatch(unknown.flashFree + unknown.hint, /while you use|nobody has used/);
  assert.match(unknown.hint, /Its wipes when you are away do not happen here: Studio cannot tell on this desktop when you step away\. A restart while flash-free/);
  // The Desk page gives the same reason in the same words.
  assert.ok(saverWords(false).away.endsWith(': ' + AWAY_UNSEEN));
  assert.ok(unknown.hint.includes(': ' + AWAY_UNSEEN + ' '));
});

test('screens: rows, names, the row on the pad, profile choices and defaults', async () => {
  const { rowsOf, rowInfo, onPadIndex, profileChoices, DEFAULT_BINDINGS } = await import('../../web/js/screens.js');
  const screens = [{ kind: 'scene', id: 'a', name: 'A' }, { kind: 'nowplaying', id: '', name: 'Now Playing' }, { kind: 'pad', id: '', name: 'Pad home' }];
  assert.deepEqual(rowsOf({ screens, rotation: [] }), [{ kind: 'scene', id: 'a' }, { kind: 'nowplaying', id: '' }, { kind: 'pad', id: '' }]);
  const stored = [{ kind: 'scene', id: 'gone' }, { kind: 'pad', id: '' }, { kind: 'scene', id: 'a' }];
  assert.deepEqual(rowsOf({ screens, rotation: stored }), stored);
  const scenes = [{ id: 'a', name: 'Alpha', accent: '#FF0000' }, { id: 'b', name: 'Beta' }];
  const infos = [
    [{ kind: 'scene', id: 'a' }, 'Alpha', '#FF0000'],
    [{ kind: 'scene', id: 'b' }, 'Beta', '#22D3EE'],
    [{ kind: 'scene', id: 'gone' }, 'Missing scene', '#22D3EE'],
    [{ kind: 'nowplaying', id: '' }, "Pad's Now Playing", '#A78BFA'],
    [{ kind: 'pad', id: '' }, "Pad's own screen", '#94A3B8'],
  ];
  for (const [ref, name, color] of infos) assert.deepEqual([rowInfo(ref, scenes).name, rowInfo(ref, scenes).color], [name, color], ref.id || ref.kind);
  // The stored list leaves a different order than the program's: the mark follows the screen.
  for (const [current, want] of [[0, 2], [1, -1], [2, 1], [-1, -1], [9, -1]]) assert.equal(onPadIndex(stored, screens, current), want, String(current));
  assert.equal(profileChoices(undefined, 0).length, 6);
  assert.deepEqual(profileChoices(3, 7).at(-1), [7, 'Profile 7']);
  assert.deepEqual(profileChoices(8, 2)[0], [0, 'Leave it alone']);
  assert.deepEqual(DEFAULT_BINDINGS.map((b) => [b.action, b.vk, b.mods]), [
    ['next-screen', 0x7b, 7], ['prev-screen', 0x7a, 7], ['studio-screen', 0x79, 7], ['nav-prev', 0x78, 7], ['nav-next', 0x77, 7], ['nav-select', 0x76, 7]]);
});

test('desk: the timer button, fitting pictures, saver names', async () => {
  const { mainButton, fitRect, saverName, sentenceCase } = await import('../../web/js/desk.js');
  for (const [st, want] of [['Done', 'Stop the alarm'], ['Running', 'Pause'], ['Paused', 'Carry on'], ['Ready', 'Start'], [undefined, 'Start']]) assert.equal(mainButton(st)[0], want, String(st));
  // A 1200 x 200 panorama on 480 x 320: the whole picture leaves bands above and below; filling crops the sides.
  assert.deepEqual(fitRect(1200, 200, 480, 320, 'contain'), { x: 0, y: 120, w: 480, h: 80 });
  assert.deepEqual(fitRect(1200, 200, 480, 320, 'cover'), { x: -720, y: 0, w: 1920, h: 320 });
  assert.deepEqual(fitRect(480, 320, 480, 320, 'cover'), { x: 0, y: 0, w: 480, h: 320 });
  assert.equal(saverName('saver-rain'), 'Digital Rain');
  assert.equal(saverName('toString'), 'toString');
  assert.equal(sentenceCase('DO NOT DISTURB'), 'Do not disturb');
});
