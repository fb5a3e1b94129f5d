// Studio's feedback while editing, in Chromium against the real program and the fake pad. The
// page clock drives the debounces.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { World, ARTIFACTS, until } from './harness.js';

let w;
before(async () => {
  w = new World();
  await w.startStudio();
  await w.browser();
  await w.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: w.base });
});
after(async () => { if (w) await w.close(); });

// The clock belongs to the whole browser: a case that held it lets time flow again.
// Its time is set back to the real one, which the program's times are compared with. Earlier
// pages close, so their event streams don't use up the browser's connections to the program.
async function freshPage(world = w) {
  for (const p of world.context ? world.context.pages() : []) await p.close();
  const page = await world.page();
  await page.clock.resume().catch(() => {});
  await page.clock.setSystemTime(Date.now()).catch(() => {});
  return page;
}

// The bodies of the page's POSTs to preview, check and show, as they leave the browser.
function recordCalls(page) {
  const calls = { preview: [], check: [], show: [] };
  const paths = { '/api/preview': 'preview', '/api/scenes/check': 'check', '/api/show': 'show' };
  page.on('request', (r) => {
    const k = paths[new URL(r.url()).pathname];
    if (r.method() === 'POST' && k) calls[k].push(r.postDataJSON());
  });
  return calls;
}

async function openScene(page, id) {
  await page.goto(w.base + '/#token=' + w.token);
  await page.waitForSelector('.scene-btn');
  await page.click(`.scene-btn[data-id="${id}"]`);
  await page.waitForFunction((sid) => document.querySelector(`.scene-btn[data-id="${sid}"]`)?.getAttribute('aria-current') === 'true', id);
  await page.waitForSelector('.budget .budget-text');
}

const noteText = (page) => page.evaluate(() => {
  const n = document.querySelector('.padnote');
  return n && !n.hidden ? n.textContent : '';
});

// Waits for a pad note that passes ok(text); a timeout names the note and the pad's state.
async function noteWhere(page, ok, what, limitMs = 20000) {
  try {
    return await until(async () => ok(await noteText(page)), what, limitMs);
  } catch (e) {
    const st = await w.api('GET', '/api/state').catch(() => ({}));
    throw new Error(e.message + ' (note: ' + JSON.stringify(await noteText(page)) + ', pad: ' + st.device?.status + ', display: ' + JSON.stringify(st.display) + ')');
  }
}

test('five keystrokes give one preview, one check and one mirror of the latest copy', async () => {
  // The value name carries markup: the check's warning quotes it and it must stay text.
  const scene = { id: '', name: 'Feed', fullscreen: true, widgets: [{ type: 'text', text: 'Hi {{<b>bold</b>}}' }] };
  const s = await w.api('POST', '/api/scenes', scene);
  await w.api('POST', '/api/scenes/' + s.id + '/activate');
  const page = await freshPage();
  await page.clock.install();
  const calls = recordCalls(page);
  // The page opens the scene on the pad by itself.
  await page.goto(w.base + '/#token=' + w.token);
  await page.waitForFunction(() => document.querySelector('#scene-name')?.value === 'Feed');
  await page.waitForSelector('.budget .budget-text');
  await until(() => page.evaluate(() => !document.querySelector('.bench-head .tag.live').hidden), 'the on-pad tag');
  await until(() => calls.check.length === 1, 'the opening check');
  // From here on only the page clock fires the debounces; live values keep arriving meanwhile.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  for (const k of Object.keys(calls)) calls[k].length = 0;

  await page.click('#scene-name');
  await page.keyboard.press('End');
  for (const ch of 'abcde') { await page.keyboard.type(ch); await page.clock.runFor(20); }
  await page.clock.runFor(1000);
  // A values refresh of the copy before the typing may still be on its way when the record
  // starts; it is not one of the keystrokes'.
  const typed = (k) => calls[k].filter((c) => c.name !== 'Feed');
  await until(() => typed('preview').length && typed('check').length && typed('show').length, 'one of each');
  assert.deepEqual([typed('preview').length, typed('check').length, typed('show').length], [1, 1, 1]);
  for (const k of Object.keys(calls)) assert.equal(typed(k)[0].name, 'Feedabcde', k);
  // More page time sends no second check or mirror.
  await page.clock.runFor(1000);
  assert.deepEqual([typed('check').length, typed('show').length], [1, 1]);

  await until(async () => /1 warning/.test(await page.textContent('.problems summary')), 'the check result');
  assert.match(await page.textContent('.problems'), /uses the value "<b>bold<\/b>"/);
  assert.equal(await page.locator('.problems b:has-text("bold")').count(), 0);
  const real = await w.api('POST', '/api/preview', { ...scene, name: 'Feedabcde' });
  await until(async () => (await page.textContent('.budget-text')) === real.sizes[0].toLocaleString('en-US') + ' of 2,043 bytes', 'the budget');
  await page.clock.resume();
  assert.deepEqual(page.errors, []);
});

test('Show on pad of an unsaved copy saves before it activates, then the watch confirms', async () => {
  const s = await w.api('POST', '/api/scenes', { id: '', name: 'Second', fullscreen: true, widgets: [{ type: 'text', text: 'two' }] });
  const page = await freshPage();
  const order = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (r.method() === 'POST' && (u.pathname === '/api/scenes' || u.pathname.endsWith('/activate'))) order.push(u.pathname);
  });
  await openScene(page, s.id);
  await page.fill('#scene-name', 'Second!');
  await page.click('button:has-text("Show on pad")');
  await until(() => order.length === 2, 'save and activate');
  assert.deepEqual(order, ['/api/scenes', '/api/scenes/' + s.id + '/activate']);
  await noteWhere(page, (t) => t.includes('"Second!" is on the pad.'), 'the watch to confirm');
  assert.equal((await w.api('GET', '/api/scenes/' + s.id)).name, 'Second!');
  // The owner box lists only what applies: no "null" text left by parts that do not.
  assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /null/);
  assert.deepEqual(page.errors, []);
});

test('one Show on pad of a picture scene keeps one progress toast, gone when the copying ends', async () => {
  const rings = ['a', 'b', 'c', 'd', 'e', 'f'].map((k, i) => ({ type: 'graphic', row: Math.floor(i / 3), col: i % 3,
    graphic: { kind: 'ring', bind: 'custom.toast_' + k, min: 0, max: 100, label: 'T' + k } }));
  const s = await w.api('POST', '/api/scenes', { id: '', name: 'Many rings', layout: 'grid', fullscreen: true,
    grid: { cols: ['*', '*', '*'], rows: ['*', '*'], gap: 4, pad: 6 }, widgets: rings });
  const page = await freshPage();
  await openScene(page, s.id);
  await page.evaluate(() => {
    window.mostCopying = 0;
    const count = () => [...document.querySelectorAll('#toasts .toast')].filter((t) => t.textContent.startsWith('Copying')).length;
    new MutationObserver(() => { window.mostCopying = Math.max(window.mostCopying, count()); })
      .observe(document.getElementById('toasts'), { childList: true, subtree: true, characterData: true });
  });
  await page.click('button:has-text("Show on pad")');
  // The 612 ring pictures take seconds to copy: the toast comes, counts up in place and goes.
  await until(() => page.evaluate(() => window.mostCopying > 0), 'the progress toast', 30000);
  await until(() => page.evaluate(() => ![...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent.startsWith('Copying'))), 'the progress toast to go', 30000);
  assert.equal(await page.evaluate(() => window.mostCopying), 1);
  assert.deepEqual(page.errors, []);
});

test("a show the pad doesn't confirm ends with the reason from the pad's health", async () => {
  // A program of its own, not told where the pad's drive is, so its health gives the drive advice.
  const v = new World();
  try {
    await v.startStudio(undefined, { drive: false });
    await until(async () => (await v.api('GET', '/api/pad/health')).connected, 'the pad');
    const health = await v.api('GET', '/api/pad/health');
    const advice = "Studio can't find the pad's USB drive, so pictures can't be copied: screens show as text until it's found.";
    assert.deepEqual(health.advice, [advice]);
    assert.equal(health.lastError, '');
    await v.api('POST', '/api/scenes', { id: '', name: 'Unseen', fullscreen: true, widgets: [] });

    const page = await v.page();
    // The page's clock runs a day ahead: every frame the program reports looks older than the
    // show, so the watch reaches its deadline and asks the pad's health.
    await page.clock.install({ time: Date.now() + 86400000 });
    const asked = [];
    page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/pad/health') asked.push(r.method()); });
    await page.goto(v.base + '/#token=' + v.token);
    await page.waitForSelector('#scene-name');
    await page.click('.scene-btn:has-text("Unseen")');
    await until(async () => (await page.inputValue('#scene-name')) === 'Unseen', 'the scene to open');
    await page.click('button:has-text("Show on pad")');
    await until(async () => /Sending "Unseen" to the pad/.test(await page.textContent('.padnote')), 'the watch');
    for (let i = 0; i < 30 && !asked.length; i++) await page.clock.runFor(400);
    await until(async () => /didn't confirm/.test(await page.textContent('.padnote')), 'the health note');
    assert.deepEqual(asked, ['GET']);
    assert.equal(await page.textContent('.padnote .note-text'), 'The pad didn\'t confirm "Unseen". ' + advice + ' Press Reconnect to send it again.');
    assert.ok(await page.isVisible('.padnote button:has-text("Reconnect and show again")'));
    assert.deepEqual(page.errors, []);
  } finally {
    await v.close();
  }
});

test('the frames view lists what the pad gets; pictures come through the frames route', async () => {
  const s = await w.api('POST', '/api/scenes', {
    id: '', name: 'Frames', layout: 'grid', fullscreen: true, grid: { cols: ['*', '*'], rows: ['*'], gap: 4, pad: 6 },
    widgets: [{ type: 'text', text: 'Load', row: 0, col: 0 }, { type: 'graphic', row: 0, col: 1, graphic: { kind: 'ring', bind: 'custom.load', min: 0, max: 100 } }],
  });
  const page = await freshPage();
  await openScene(page, s.id);
  const real = await w.api('POST', '/api/preview', s);
  assert.ok(real.frames.length >= 1 && !real.error);
  // A grid with a graphic goes to the pad as canvas panels: a clearing start, one panel each.
  assert.equal(real.frames[0], '{"cmd":"start","fullscreen":true,"clear_canvas":true}');
  assert.equal(real.frames.length, 3);

  // Collapsed at first; opened it stays open across the next preview.
  assert.equal(await page.evaluate(() => document.querySelector('.frames details').open), false);
  await page.click('.frames summary');
  const lines = await page.locator('.frame-head > span').allTextContents();
  assert.deepEqual(lines, real.sizes.map((n, i) => `Frame ${i + 1}: "cus" + 2-byte length + ${n} bytes of JSON`));
  const shown = await page.locator('.frame pre').allTextContents();
  assert.deepEqual(shown, real.frames.map((f) => JSON.stringify(JSON.parse(f), null, 1)));
  await page.click('.frame-head button');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), real.frames[0]);
  await page.evaluate(() => { document.querySelector('.frame pre').dataset.old = '1'; });
  await page.fill('#scene-name', 'Frames 2');
  await until(() => page.evaluate(() => { const p = document.querySelector('.frame pre'); return p && !p.dataset.old; }), 'the redrawn frames');
  assert.equal(await page.evaluate(() => document.querySelector('.frames details').open), true);

  // The stage draws the graphic from the program's picture cache.
  const url = await until(() => page.evaluate(() => {
    const m = /url\("([^"]+)"\)/.exec(document.querySelector('.lcd .w.pic')?.style.backgroundImage || '');
    return m && m[1];
  }), 'the graphic on the stage');
  assert.match(url, /^\/api\/frames\/[^/?]+\.png\?token=/);
  const got = await page.evaluate(async (u) => { const r = await fetch(u); return [r.status, r.headers.get('content-type')]; }, url);
  assert.deepEqual(got, [200, 'image/png']);
  assert.deepEqual(page.errors, []);
});

test('a layout frame over the limit shows its error in the budget and under the frames', async () => {
  const scene = { id: '', name: 'Heavy', layout: 'grid', fullscreen: true, grid: { cols: ['*', '*', '*', '*'], rows: ['*', '*', '*', '*'], gap: 2, pad: 2 }, widgets: [] };
  for (let i = 0; i < 16; i++) {
    scene.widgets.push({ type: 'text', text: 'x', row: Math.floor(i / 4), col: i % 4, align: 'CENTER', long_mode: 'SCROLL_CIRCULAR',
      border: 2, border_radius: 8, fg: '#FFFFFF', bg: '#101010', border_color: '#ABCDEF' });
  }
  const s = await w.api('POST', '/api/scenes', scene);
  const page = await freshPage();
  await openScene(page, s.id);
  const real = await w.api('POST', '/api/preview', s);
  assert.match(real.error, /scene layout is \d+ bytes; the pad accepts 2043/);
  assert.equal(await page.textContent('.budget-text'), real.error);
  assert.equal(await page.evaluate(() => document.querySelector('.budget-bar').classList.contains('bad')), true);
  await page.click('.frames summary');
  assert.equal(await page.textContent('.frames .err'), real.error);
  assert.equal(await page.locator('.frame').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('pictures turned off: the note says why and turns them back on without touching the rest', async () => {
  const why = 'The pad restarted twice with pictures on <screen>.';
  const before = (await w.api('GET', '/api/settings')).display;
  await w.api('POST', '/api/settings', { display: { pictures: 'off', picturesOffWhy: why } });
  const s = await w.api('POST', '/api/scenes', { id: '', name: 'Dial', fullscreen: true, widgets: [{ type: 'graphic', graphic: { kind: 'ring', bind: 'custom.load' } }] });
  await until(async () => (await w.api('GET', '/api/state')).display.noPictures === 'off', 'the engine to drop pictures');
  const page = await freshPage();
  await openScene(page, s.id);
  await noteWhere(page, (t) => t.includes('Pictures are off, so this screen shows their text instead. ' + why), 'the pictures note');
  const posts = [];
  // Previews follow the live values at any time; they change nothing.
  page.on('request', (r) => { if (r.method() === 'POST' && new URL(r.url()).pathname !== '/api/preview') posts.push([new URL(r.url()).pathname, r.postData()]); });
  await page.click('.padnote button:has-text("Turn pictures back on")');
  // Only the two fields go out, then the scene is shown again.
  await until(() => posts.some(([p]) => p.endsWith('/activate')), 'the show');
  assert.deepEqual(posts.slice(0, 2), [['/api/settings', '{"display":{"pictures":"","picturesOffWhy":""}}'], ['/api/scenes/' + s.id + '/activate', '{}']]);
  const after = (await w.api('GET', '/api/settings')).display;
  assert.equal(after.pictures || '', '');
  assert.equal(after.picturesOffWhy || '', '');
  for (const k of ['heartbeat', 'pictureLimit', 'pictureFormat', 'nowPlaying']) assert.deepEqual(after[k], before[k], k);
  await until(async () => (await w.api('GET', '/api/state')).display.mode.sceneId === s.id, 'the scene on the pad', 30000);
  await until(async () => !(await w.api('GET', '/api/state')).display.noPictures, 'pictures back on', 30000);
  assert.deepEqual(page.errors, []);
});

test('without the pad drive the note says pictures wait for it', async () => {
  const v = new World();
  try {
    await v.startStudio(undefined, { drive: false });
    const s = await v.api('POST', '/api/scenes', { id: '', name: 'No drive', fullscreen: true, widgets: [{ type: 'graphic', graphic: { kind: 'ring', bind: 'custom.load' } }] });
    await v.api('POST', '/api/scenes/' + s.id + '/activate');
    await until(async () => (await v.api('GET', '/api/state')).display.noPictures === 'drive', 'the engine to miss the drive');
    const page = await v.page();
    await page.goto(v.base + '/#token=' + v.token);
    await page.waitForSelector('#scene-name');
    await until(async () => /Studio can't see the pad's USB drive/.test(await noteText(page)), 'the drive note', 20000);
    assert.equal(await page.locator('.padnote button:has-text("Reconnect")').count(), 1);
    assert.deepEqual(page.errors, []);
  } finally {
    await v.close();
  }
});

// A gate the test opens when the order it sets up asks for it.
function gate() {
  let open;
  const shut = new Promise((r) => { open = r; });
  return { shut, open };
}

// Holds each of the page's requests that match (GETs only with get) at two gates: out, before it
// goes to the program, and back, before its answer reaches the page. seen resolves once one is
// held, gone once one went out.
async function hold(page, match, { get = false } = {}) {
  const seen = gate();
  const gone = gate();
  const out = gate();
  const back = gate();
  await page.route((u) => match(u), async (route) => {
    if (get && route.request().method() !== 'GET') { await route.fallback(); return; }
    seen.open();
    await out.shut;
    const res = await route.fetch();
    gone.open();
    await back.shut;
    await route.fulfill({ response: res });
  });
  return { seen: seen.shut, gone: gone.shut, out: out.open, back: back.open, release() { out.open(); back.open(); } };
}

// Every note the page shows, as it shows it, kept in window.notes.
const keepNotes = (page) => page.evaluate(() => {
  window.notes = [];
  new MutationObserver(() => {
    const n = document.querySelector('.padnote');
    const t = n && !n.hidden ? n.textContent : '';
    if (t && window.notes.at(-1) !== t) window.notes.push(t);
  }).observe(document.querySelector('.bench'), { childList: true, subtree: true, characterData: true, attributes: true });
});
const notesSaid = (page) => page.evaluate(() => window.notes);

const reconnectCall = (u) => u.pathname === '/api/device/reconnect';
const activateCall = (u) => u.pathname.endsWith('/activate');

// Another scene, opened on the page while a press is under way; it keeps the press's note on its
// bench.
function otherScene(other) {
  return {
    get: (u) => u.pathname === '/api/scenes/' + other.id,
    open: (page) => page.click(`.scene-btn[data-id="${other.id}"]`),
    async opened(page) {
      await page.waitForFunction((name) => document.querySelector('#scene-name')?.value === name, other.name);
      assert.notEqual(await noteText(page), '', 'the note of the press, once the other scene is open');
    },
  };
}

// Opens the scene on a fresh page that keeps its notes and records its activates, readies the
// row's order of events (order(page) answers what runs once the Reconnect is clicked), clicks
// Reconnect and runs it. from: the pad's frames before the click.
async function pressReconnect(id, name, order = async () => async () => {}) {
  const page = await freshPage();
  await openScene(page, id);
  await keepNotes(page);
  const acts = [];
  page.on('request', (r) => { if (r.method() === 'POST' && activateCall(new URL(r.url()))) acts.push(new URL(r.url()).pathname); });
  const run = await order(page);
  const from = (await w.padFrames()).length;
  await page.click('#reconnect');
  await noteWhere(page, (t) => t.includes('Reconnecting to the pad…'), name + ': the reconnect note');
  await run();
  return { page, acts, from };
}

// A reconnect asked for over a picture scene is no pad restart. With the pad's own screen on
// it, the page sends the scene of the press itself; another scene opened while the press is
// under way, in every order: the note speaks of the scene of the press, on the pad once the
// page's activate went out, never of a scene the page did not send.
test('Reconnect, then another scene opened: the note tells what became of the scene of the press', async () => {
  const shown = await w.api('POST', '/api/scenes', { id: '', name: 'Reconnect me', layout: 'canvas',
    widgets: [{ type: 'graphic', x: 0, y: 0, w: 240, h: 200, graphic: { kind: 'gauge', bind: 'custom.still', steps: 8 } }] });
  const other = await w.api('POST', '/api/scenes', { id: '', name: 'Opened meanwhile', fullscreen: true, widgets: [{ type: 'text', text: 'other' }] });
  // The scene's start, then its picture, from the first frame on.
  const setUp = async (from) => {
    const frames = await w.padFramesSince(from);
    const start = frames.findIndex((f) => f.payload.includes('"clear_canvas":true'));
    return start >= 0 && frames.slice(start).some((f) => f.payload.includes('.png'));
  };
  const first = (await w.padFrames()).length;
  await w.api('POST', '/api/scenes/' + shown.id + '/activate');
  await until(() => setUp(first), 'the scene on the pad', 30000);

  const onPad = '"Reconnect me" is on the pad.';
  const { get: otherGet, open: openOther, opened: otherOpen } = otherScene(other);
  // Each row runs the press (the Reconnect already clicked) and opens the other scene in its
  // order; the pad shows its own screen, so the page sends the scene (its activate). The rows
  // with the scene on the pad are the next test's.
  const rows = [
    ['opened while the activate is on its way: the other scene held until the activate went out', async (page) => {
      const act = await hold(page, activateCall);
      const get = await hold(page, otherGet, { get: true });
      return async () => {
        await act.seen;
        await openOther(page);
        await get.seen;
        act.out();
        await act.gone;
        get.release();
        await otherOpen(page);
        act.back();
      };
    }],
    ['the reverse: the activate held until the other scene went out', async (page) => {
      const act = await hold(page, activateCall);
      const get = await hold(page, otherGet, { get: true });
      return async () => {
        await act.seen;
        await openOther(page);
        await get.seen;
        get.out();
        await get.gone;
        act.out();
        await act.gone;
        get.back();
        await otherOpen(page);
        act.back();
      };
    }],
  ];
  for (const [name, order] of rows) {
    const was = (await w.padFrames()).length;
    await w.api('POST', '/api/mode', { mode: 'off' });
    await until(async () => (await w.padFramesSince(was)).some((f) => f.payload === '{"cmd":"stop"}'), name + ": the pad's own screen");
    const { page, acts, from } = await pressReconnect(shown.id, name, order);
    await until(async () => (await notesSaid(page)).some((t) => t.startsWith(onPad)), name + ': ' + onPad, 30000).catch(async (e) => {
      throw new Error(e.message + ' (notes: ' + JSON.stringify(await notesSaid(page)) + ')');
    });
    // The pad is back and has the scene again: an incident would be out by now.
    await until(() => setUp(from), name + ': the scene sent again', 30000);
    const health = await w.api('GET', '/api/pad/health');
    assert.deepEqual([health.incidents.length, health.drops_last_hour], [0, 0], name);
    assert.equal((await w.api('GET', '/api/state')).display.lastIncident, undefined, name);
    const notes = await notesSaid(page);
    assert.deepEqual(notes.filter((t) => /restarted|disconnected|didn't confirm|Opened meanwhile|not sent/.test(t)), [], name);
    // The page sends the scene of the press when the pad showed another screen.
    assert.deepEqual(acts, ['/api/scenes/' + shown.id + '/activate'], name);
    assert.equal((await w.api('GET', '/api/scenes/' + other.id)).name, 'Opened meanwhile', name);
    assert.deepEqual(page.errors, [], name);
  }
});

// A canvas scene of a text and a picture (a gauge of its own, so its first show copies its
// pictures to the pad's drive); mark is its text, which goes to the pad once per set-up.
const markedScene = (name, mark, i) => ({ id: '', name, layout: 'canvas', widgets: [
  { type: 'text', text: mark, x: 250, y: 20, w: 200, h: 60 },
  { type: 'graphic', x: 0, y: 0, w: 240, h: 200, graphic: { kind: 'gauge', bind: 'custom.marked_' + i, steps: 8, label: 'M' + i } },
] });

// Reconnect over the scene on the pad: the program sends that scene again by itself on the pad's
// new session, so the note says it is on the pad, also when another scene was opened before
// that send was seen, and the page sends nothing. Right after a scene's first show (its
// pictures just copied) each press gives the pad one set-up of it, not the first show's re-shows
// as well.
test('Reconnect over the scene on the pad: the note says it is there, and the pad gets it once', async () => {
  const shown = await w.api('POST', '/api/scenes', markedScene('On the pad', 'Pressed here', 0));
  const other = await w.api('POST', '/api/scenes', { id: '', name: 'Opened before the send', fullscreen: true, widgets: [{ type: 'text', text: 'other' }] });
  const onPad = '"On the pad" is on the pad.';
  const notSent = '"On the pad" was not sent to the pad';
  const sentSince = async (from, mark) => (await w.padFramesSince(from)).filter((f) => f.payload.includes(mark)).length;
  const { get: otherGet, open: openOther, opened: otherOpen } = otherScene(other);
  // Each row opens the other scene in its order once the Reconnect is clicked.
  const rows = [
    ['the other scene opened before the reconnect is answered', async (page) => {
      const rec = await hold(page, reconnectCall);
      return async () => {
        await rec.seen;
        await openOther(page);
        await otherOpen(page);
        rec.release();
      };
    }],
    ['its opening still under way when the pad is back', async (page) => {
      const rec = await hold(page, reconnectCall);
      const get = await hold(page, otherGet, { get: true });
      return async () => {
        await rec.seen;
        await openOther(page);
        await get.seen;
        rec.release();
        // The page says what became of the scene while the other one is on its way.
        await until(async () => { const t = await noteText(page); return t.startsWith(onPad) || t.startsWith(notSent); }, 'the page to decide', 30000);
        get.release();
        await otherOpen(page);
      };
    }],
  ];
  for (const [name, order] of rows) {
    const before = (await w.padFrames()).length;
    await w.api('POST', '/api/scenes/' + shown.id + '/activate?again=1');
    await until(async () => (await sentSince(before, 'Pressed here')) > 0, name + ': the scene on the pad', 30000);
    const { page, acts, from } = await pressReconnect(shown.id, name, order);
    await until(async () => (await notesSaid(page)).some((t) => t.startsWith(onPad) || t.startsWith(notSent)), name + ': a note on the scene of the press', 30000);
    const notes = await notesSaid(page);
    assert.ok(notes.some((t) => t.startsWith(onPad)), name + ': ' + JSON.stringify(notes));
    assert.deepEqual(notes.filter((t) => /not sent|restarted|disconnected|didn't confirm|Opened before/.test(t)), [], name);
    // What the note says is what the pad got: the program's own send of the scene.
    await until(async () => (await sentSince(from, 'Pressed here')) > 0, name + ': the scene sent again', 30000);
    assert.deepEqual(acts, [], name);
    assert.deepEqual(page.errors, [], name);
  }

  // Six presses, each right after a scene's first show: one set-up per press, watched past the
  // first show's re-shows (4 and 10 s after it).
  for (let i = 1; i <= 6; i++) {
    const mark = 'Mark ' + i + ' here';
    const s = await w.api('POST', '/api/scenes', markedScene('Fresh ' + i, mark, i));
    const before = (await w.padFrames()).length;
    await w.api('POST', '/api/scenes/' + s.id + '/activate');
    await until(async () => (await sentSince(before, mark)) === 1, mark + ': the first show', 30000);
    const shownAt = Date.now();
    const logFrom = w.stderr.length;
    const { page, acts, from } = await pressReconnect(s.id, mark);
    await until(async () => (await notesSaid(page)).some((t) => t.startsWith('"Fresh ' + i + '" is on the pad.')), mark + ': the note', 30000);
    let sent = 0;
    await until(async () => {
      sent = await sentSince(from, mark);
      assert.ok(sent <= 1, mark + ': ' + sent + ' set-ups for one press: ' + JSON.stringify(await w.padFramesSince(from)) + '\n' + w.stderr.slice(logFrom));
      return sent === 1 && Date.now() > shownAt + 12000;
    }, mark + ': the press watched past the first show\'s re-shows', 60000);
    assert.deepEqual(acts, [], mark);
    assert.deepEqual(page.errors, [], mark);
  }
});

// One press of Reconnect: the pad gets the scene's set-up once, whoever sends it: the program on
// the pad's new session when the scene is on it, else the page.
test('one Reconnect sends the scene to the pad once', async () => {
  await w.api('POST', '/api/values', { 'custom.once': 'before' });
  const s = await w.api('POST', '/api/scenes', { id: '', name: 'Once', fullscreen: true, widgets: [{ type: 'text', text: 'Once {{custom.once}}' }] });
  const setUps = async (from) => (await w.padFramesSince(from)).filter((f) => /"cmd":"start"/.test(f.payload) && f.payload.includes('Once '));
  for (const [shows, activates] of [['the scene', 0], ["the pad's own screen", 1]]) {
    let from = (await w.padFrames()).length;
    if (activates) {
      await w.api('POST', '/api/mode', { mode: 'off' });
      await until(async () => (await w.padFramesSince(from)).some((f) => f.payload === '{"cmd":"stop"}'), shows + ' on the pad', 30000);
    } else {
      await w.api('POST', '/api/scenes/' + s.id + '/activate');
      await until(async () => (await setUps(from)).length, shows + ' on the pad', 30000);
    }
    const page = await freshPage();
    await openScene(page, s.id);
    await keepNotes(page);
    const sent = [];
    page.on('requestfinished', (r) => { if (new URL(r.url()).pathname.endsWith('/activate')) sent.push(r.url()); });
    from = (await w.padFrames()).length;
    const logFrom = w.stderr.length;
    await page.click('#reconnect');
    await until(async () => (await notesSaid(page)).some((t) => t.startsWith('"Once" is on the pad.')), shows + ': the watch to confirm', 30000);
    await until(() => sent.length === activates, shows + ": the page's activate answered");
    // A value changed after the press is over goes out after any set-up still coming.
    const mark = 'after ' + activates;
    await w.api('POST', '/api/values', { 'custom.once': mark });
    await until(async () => (await w.padFramesSince(from)).some((f) => f.payload.includes(mark)), shows + ': the changed value on the pad', 30000);
    assert.equal((await setUps(from)).length, 1, shows + ': ' + JSON.stringify(await w.padFramesSince(from)) + '\n' + w.stderr.slice(logFrom));
    assert.equal(sent.length, activates, shows);
    assert.deepEqual(page.errors, [], shows);
  }
});

// Edits the user let go of leave the pad. The scene on the pad, an unsaved text edit (mirrored
// to the pad as it comes, or not with Mirror edits off), then each row's way of letting go: the
// pad ends on the saved text within 5 s of it, and over the 15 s after it no frame carries the
// discarded text again, a Reconnect's new session included.
test('discarded edits leave the pad: the saved text is back and the discarded one never again', async () => {
  const other = await w.api('POST', '/api/scenes', { id: '', name: 'Opened after the edit', fullscreen: true, widgets: [{ type: 'text', text: 'other' }] });
  const lastSaved = (name) => '"' + name + '" is on the pad as last saved; its edits were not sent: another scene was opened meanwhile.';
  // Opens the other scene and answers the discard question with yes.
  const discard = async (page) => {
    page.once('dialog', (d) => d.accept().catch(() => {}));
    await page.click(`.scene-btn[data-id="${other.id}"]`);
    await page.waitForFunction((name) => document.querySelector('#scene-name')?.value === name, other.name);
  };
  // The last frame that carries the row's saved or discarded text carries the saved one.
  const endsOnKept = async (from, kept, dropped) => {
    const f = (await w.padFramesSince(from)).filter((x) => x.payload.includes(kept) || x.payload.includes(dropped));
    return f.length > 0 && f.at(-1).payload.includes(kept) && !f.at(-1).payload.includes(dropped);
  };
  // Reconnect pressed and held, Discard, then the Reconnect goes on: the note says what is on the pad.
  const discardBeforeThePadIsBack = async ({ page, name }) => {
    const rec = await hold(page, reconnectCall);
    await page.click('#reconnect');
    await rec.seen;
    await discard(page);
    rec.release();
    return async () => noteWhere(page, (t) => t.startsWith(lastSaved(name)), 'the note on what is on the pad', 30000);
  };
  // Each row lets go of the edit (its discard at the cut) and then runs what follows it; the
  // edit was sent to the pad unless the row turns Mirror edits off.
  const rows = [
    ['another scene opened, Discard', true, async ({ page }) => { await discard(page); }],
    ['Discard, then a Reconnect', true, async ({ page, kept, dropped, from }) => {
      await discard(page);
      await until(() => endsOnKept(from, kept, dropped), 'the saved text before the Reconnect', 5000);
      const was = (await w.padFrames()).length;
      await w.api('POST', '/api/device/reconnect');
      await until(async () => (await w.padFramesSince(was)).some((f) => /"cmd":"start"/.test(f.payload) && f.payload.includes(kept)), 'the new session\'s set-up', 30000);
    }],
    ['Reconnect pressed, Discard before the pad is back', true, discardBeforeThePadIsBack],
    ['Mirror edits off: Reconnect pressed, Discard before the pad is back', false, discardBeforeThePadIsBack],
    ['the page closed', true, async ({ page }) => {
      page.on('dialog', (d) => d.accept().catch(() => {}));
      const closed = new Promise((r) => page.once('close', r));
      await page.close({ runBeforeUnload: true });
      await closed;
    }],
  ];
  const watched = [];
  for (const [i, [name, mirrors, letGo]] of rows.entries()) {
    const kept = 'Kept row ' + i;
    const dropped = 'Dropped row ' + i;
    const sceneName = 'Discard me ' + i;
    const s = await w.api('POST', '/api/scenes', { id: '', name: sceneName, fullscreen: true, widgets: [{ type: 'text', text: kept }] });
    const before = (await w.padFrames()).length;
    await w.api('POST', '/api/scenes/' + s.id + '/activate?again=1');
    await until(async () => (await w.padFramesSince(before)).some((f) => f.payload.includes(kept)), name + ': the scene on the pad', 30000);
    const page = await freshPage();
    await openScene(page, s.id);
    await keepNotes(page);
    await until(() => page.evaluate(() => !document.querySelector('.bench-head .tag.live').hidden), name + ': the on-pad tag');
    if (!mirrors) {
      await page.click('.bench-head .switch .track');
      assert.equal(await page.isChecked('.bench-head .switch input'), false, name);
    }
    const from = (await w.padFrames()).length;
    await page.click('.overlay .hit[data-index="0"]');
    await page.fill('#w-text', dropped);
    if (mirrors) await until(async () => (await w.padFramesSince(from)).some((f) => f.payload.includes(dropped)), name + ': the edit mirrored', 30000);
    else await page.waitForSelector('#save:has-text("Save")');
    const cut = (await w.padFrames()).length;
    const at = Date.now();
    const errors = page.errors;
    // From the scene's own set-up on: the row without the mirror never had the edit on the pad.
    const after = await letGo({ page, kept, dropped, from: before, name: sceneName });
    await until(() => endsOnKept(before, kept, dropped), name + ': the saved text on the pad', 5000).catch(async (e) => {
      throw new Error(e.message + ' (frames: ' + JSON.stringify(await w.padFramesSince(before)) + ')');
    });
    if (after) await after();
    assert.ok(await endsOnKept(before, kept, dropped), name);
    assert.deepEqual(errors, [], name);
    watched.push({ name, dropped, cut, at });
  }
  // Every row's discarded text stays off the pad for 15 s after its discard, whatever came next.
  await until(() => Date.now() > watched.at(-1).at + 15000, '15 s after the last discard', 30000);
  const frames = await w.padFrames();
  for (const { name, dropped, cut, at } of watched) {
    assert.ok(Date.now() > at + 15000, name);
    assert.deepEqual(frames.slice(cut).filter((f) => f.payload.includes(dropped)), [], name);
  }
});

// Last: the pad's restarts stay in the program's memory and would greet later pages.
test('a pad restart while a scene shows gives a note and a report; an old one does not', async () => {
  const s = await w.api('POST', '/api/scenes', { id: '', name: 'Restart me', fullscreen: true, widgets: [{ type: 'text', text: 'Hello' }] });
  const state = () => w.api('GET', '/api/state');
  // gone: what to look at while the pad is away.
  const replug = async (gone = async () => {}) => {
    const { display } = await state();
    const was = display.lastIncident?.at;
    await w.api('POST', '/api/scenes/' + s.id + '/activate?again=1');
    // The scene's own start frame (not the title card before it) went out.
    await until(async () => {
      const d = (await state()).display;
      return d.mode.kind === 'scene' && d.mode.sceneId === s.id && d.lastFrameAt > display.lastFrameAt && /"cmd":"start".*Hello/.test(d.lastPayload || '');
    }, 'the scene on the pad', 30000);
    // Away until the display engine counts the drop, then back at once: a restart.
    const drops = (display.padDrops || []).length;
    w.pad.stdin.write('unplug\n');
    await until(async () => ((await state()).display.padDrops || []).length > drops, 'the pad to go', 30000);
    await gone();
    w.pad.stdin.write('plug\n');
    return until(async () => { const i = (await state()).display.lastIncident; return i && i.at !== was && i; }, 'the incident', 30000);
  };
  const first = await replug();
  assert.equal(first.kind, 'restart');

  // A page that opens more than two minutes after that incident only remembers it.
  const page = await freshPage();
  await page.clock.setSystemTime(Date.now() + 125000);
  await openScene(page, s.id);
  // The pad's own screen for a moment: a display event the page has surely seen.
  await w.api('POST', '/api/mode', { mode: 'off' });
  await until(async () => /pad's own/.test(await page.textContent('#owner')), 'the display event');
  assert.equal(await noteText(page), '');

  await page.clock.setSystemTime(Date.now());
  const onPadTags = () => page.evaluate(() => ({
    bench: !document.querySelector('.bench-head .tag.live').hidden,
    rail: [...document.querySelectorAll('.scene-btn .on-pad')].some((t) => !t.hidden),
  }));
  // While the pad is unplugged nothing on the page says the scene is on it.
  const inc = await replug(async () => {
    await until(async () => (await page.textContent('#pill')).includes('Plug in your pad'), 'the page to see the pad gone');
    assert.deepEqual(await onPadTags(), { bench: false, rail: false });
    // The header names no screen as shown either: it says the pad is not there.
    assert.equal(await page.textContent('#owner'), 'Screen: none (plug in your pad)');
    assert.doesNotMatch(await page.evaluate(() => document.querySelector('.studio').innerText), /On the pad now|On pad|Showing "Restart me"/);
  });
  // A restart and a short unplug look the same to Studio: the note says both.
  const head = 'The pad restarted (or was unplugged) while "Restart me" showed. ' + inc.summary + ' Fix: ' + inc.fix;
  await noteWhere(page, (t) => t.startsWith(head), 'the restart note');
  await until(async () => { const t = await onPadTags(); return t.bench && t.rail; }, 'the on-pad tags back with the pad');
  await until(async () => (await page.textContent('#owner')) === 'Screen: Restart me', 'the header to name the scene again');
  assert.equal(await page.evaluate(() => document.querySelector('.padnote .dot').classList.contains('bad')), true);
  await page.click('.padnote button:has-text("Copy report for your AI")');
  const report = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
  assert.match(report[0], /^Vantorel pad restart on screen "Restart me" \(.+\)$/);
  assert.equal(report[1], 'Likely cause (' + inc.cause + '): ' + inc.summary);
  assert.equal(report[2], 'Fix: ' + inc.fix);
  assert.ok(report.includes('What was on screen:'));
  for (const f of inc.facts) assert.ok(report.includes('- ' + f), f);
  assert.equal(report.at(-1), 'Guide for building pad screens: GET /api/guide (Vantorel Studio)');
  await until(async () => (await page.textContent('#toasts')).includes('Copied the report: paste it into your AI'), 'the toast');

  // Closing the note hides it.
  await page.click('.padnote .close');
  assert.equal(await noteText(page), '');
  await page.click('.frames summary');
  await page.screenshot({ path: path.join(ARTIFACTS, 'studio-feedback.png'), fullPage: true });
  await page.clock.resume();
  assert.deepEqual(page.errors, []);
});
