// The Pad & settings page in Chromium against the real program and the fake pad. The page clock
// drives the log reloads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { World, ARTIFACTS, until } from './harness.js';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let w;
before(async () => {
  w = new World();
  await w.startStudio();
  await w.browser();
});
after(async () => { if (w) await w.close(); });

async function openPad(opts = {}) {
  const page = await w.page();
  if (opts.clock) await page.clock.install();
  if (opts.before) await opts.before(page);
  await w.goTo(page, 'pad', '.pad .pad-panel .sheet-head', '.pad .key-actions');
  return page;
}

const settings = () => w.api('GET', '/api/settings');
const emit = (page, name, data) => page.evaluate(async ([n, d]) => (await import('/js/api.js')).emit(n, d), [name, data]);

test('pad panel: connected facts, two drops in the hour, and the console keeps 400 lines', async () => {
  const page = await openPad();
  await until(async () => /Connected/.test(await page.textContent('.pad-panel .sheet-head')), 'the pad to connect');
  // The program's own display events come and go: the drops arrive as one and are read at once.
  const drops = await page.evaluate(async () => {
    const a = await import('/js/api.js');
    const now = Date.now() / 1000;
    a.state.display = { ...(a.state.display || {}), padDrops: [now - 7200, now - 600, now - 60] };
    a.emit('display', a.state.display);
    return document.querySelector('.pad-panel .drops').textContent;
  });
  const panel = await page.textContent('.pad-panel');
  assert.match(panel, /Firmware/);
  assert.match(panel, /Serial port/);
  assert.match(drops,
    /^The pad restarted \(or was unplugged\) 2 times in the last hour while a screen showed\. The Studio log has the details\.$/);

  // Device log lines carry outside text: they stay text.
  await page.locator('.console .line').first().waitFor();
  for (let i = 0; i < 450; i++) await emit(page, 'log', { at: Date.now(), dir: i % 2 ? 'rx' : 'tx', text: '<b>line ' + i + '</b>' });
  assert.equal(await page.locator('.console .line').count(), 400);
  // The oldest went first: whatever the pad logs meanwhile, lines 0 to 49 are gone.
  assert.equal(await page.locator('.console .line', { hasText: /<b>line ([0-9]|[1-4][0-9])<\/b>$/ }).count(), 0);
  assert.equal(await page.locator('.console b').count(), 0);
  assert.equal(await page.locator('.console .line.green', { hasText: '← <b>line 449</b>' }).count(), 1);
  assert.equal(await page.locator('.console .line.pink', { hasText: '→ <b>line 448</b>' }).count(), 1);

  // Invalid JSON as cus: the browser's error, nothing sent.
  const raws = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/device/raw')) raws.push(r.postData()); });
  await page.fill('.raw-text', '{nope');
  await page.getByRole('button', { name: 'Send to pad' }).click();
  await page.waitForSelector('.toast.bad:has-text("JSON")');
  await page.selectOption('.raw-kind', 'tvq');
  await page.fill('.raw-text', '  5  ');
  await page.getByRole('button', { name: 'Send to pad' }).click();
  await until(() => raws.length === 1, 'the raw send');
  assert.deepEqual(JSON.parse(raws[0]), { kind: 'tvq', text: '5' });

  await page.getByRole('button', { name: 'Release pad' }).click();
  await page.waitForSelector('.toast:has-text("Pad released")');
  await until(async () => /Released/.test(await page.textContent('.pad-panel .sheet-head')), 'the pad to be released');
  await page.getByRole('button', { name: 'Use the pad again' }).click();
  await page.waitForSelector('.toast:has-text("Reconnecting")');
  await until(async () => /Connected/.test(await page.textContent('.pad-panel .sheet-head')), 'the pad to come back');
  assert.deepEqual(page.errors, []);
});

test('studio log: Live reloads every 3 s, off it stays, Refresh still reloads; colours and filter', async () => {
  let loads = 0;
  let size = 10;
  const text = '2026/12/14 10:00:00 display: screen 2\n2026/12/14 10:00:01 pad lab: <i>asked</i>\n2026/12/14 10:00:02 could not copy x\n10:00:03 settings: saved\n';
  const page = await openPad({
    clock: true,
    before: (p) => p.route('**/api/studio-log', (r) => { loads++; return r.fulfill({ json: { text, size, path: '/data/studio.log', truncated: true } }); }),
  });
  await until(async () => (await page.locator('.studio-log .line').count()) === 4, 'the log');
  assert.equal(await page.textContent('.log-info'), 'Last 256 KB of /data/studio.log');
  const classes = await page.locator('.studio-log .line').evaluateAll((l) => l.map((e) => e.className));
  assert.deepEqual(classes, ['line blue', 'line yellow', 'line red', 'line ']);
  assert.equal(await page.locator('.studio-log i').count(), 0);
  assert.equal(await page.locator('.studio-log .line').nth(1).locator('.dim').textContent(), '10:00:01 ');

  const first = loads;
  await page.clock.runFor(3100);
  await until(() => loads === first + 1, 'a live reload');
  await page.locator('.live-switch').uncheck();
  await page.clock.runFor(9100);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(loads, first + 1);
  await page.getByRole('button', { name: 'Refresh' }).click();
  await until(() => loads === first + 2, 'the refresh');

  await page.fill('.studio-log-sheet input[type=search]', 'PAD LAB');
  assert.equal(await page.locator('.studio-log .line').count(), 1);
  assert.deepEqual(page.errors, []);
});

// A PNG header of a 64 x 64 RGBA picture, padded to n bytes: all the lab reads of a key icon.
function pngHeader(n) {
  const b = Buffer.alloc(n);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]).copy(b, 0);
  b.write('IHDR', 12, 'latin1');
  b.writeUInt32BE(64, 16);
  b.writeUInt32BE(64, 20);
  b[24] = 8;
  b[25] = 6;
  return b;
}

test('pad lab: the pictures test, its letters and the note; a card; a test without the pad', async () => {
  mkdirSync(path.join(w.drive, 'app_icons'), { recursive: true });
  writeFileSync(path.join(w.drive, 'app_icons', 'key.png'), pngHeader(5012));
  const posts = [];
  const page = await openPad();
  page.on('request', (r) => { if (r.url().endsWith('/api/lab/result')) posts.push(JSON.parse(r.postData())); });
  await until(async () => /Connected/.test(await page.textContent('.pad-panel .sheet-head')), 'the pad to connect');

  // The program copies the five test pictures to the pad's drive and asks for the letters.
  await page.click('.lab-test[data-test="pictures-canvas"]');
  await page.waitForSelector('.lab-ask :text("Studio copied files to the pad for this test.")');
  assert.equal(await page.locator('.lab-ask p').first().textContent(),
    'Pictures (canvas): Which letters have a picture above them on the pad? (A = 64x64 PNG with transparency, '
    + 'B = 64x64 palette PNG (0.2 format), C = 64x64 LVGL .bin 4-bit, D = 120x120 PNG, no transparency, '
    + 'E = your key icon key.png (64x64 RGBA 8-bit, 5012 bytes))');
  for (const name of ['laba.png', 'labb.png', 'labc.bin', 'labd.png', 'labe.png']) {
    assert.ok(existsSync(path.join(w.drive, 'customised', name)), name);
  }
  const field = page.locator('.lab-ask input[type=text]');
  assert.equal(await field.getAttribute('placeholder'), 'Letters you see, e.g. ACE — or none');
  await field.fill(' a d ');
  await page.locator('.lab-ask').getByRole('button', { name: 'Send', exact: true }).click();
  await page.waitForSelector('.lab-done');
  assert.equal(await page.textContent('.lab-done'), 'Noted: A, D showed. Studio uses PNG pictures in canvas mode.');
  assert.deepEqual(posts[0], { test: 'pictures-canvas', ok: true, choice: 'a d' });
  const saved = (await settings()).display;
  assert.deepEqual([saved.labSeen, saved.pictureFormat, saved.pictureMode], [{ canvas: 'AD' }, 'png', 'canvas']);

  // An empty field answers none: nothing showed in that mode.
  await page.click('.lab-test[data-test="pictures-canvas"]');
  await page.locator('.lab-ask input[type=text]').waitFor();
  await page.locator('.lab-ask').getByRole('button', { name: 'Send', exact: true }).click();
  await page.waitForSelector('.lab-done:has-text("Noted: no pictures.")');
  assert.deepEqual(posts[1], { test: 'pictures-canvas', ok: true, choice: 'none' });

  await page.click('.lab-test[data-test="card"]');
  await page.waitForSelector('.lab-ask :text("Do you see a card with a green check icon?")');
  await page.getByRole('button', { name: 'No', exact: true }).click();
  await page.waitForSelector('.lab-done:has-text("Thanks — Studio adjusted its settings.")');
  assert.deepEqual(posts[2], { test: 'card', ok: false, choice: '' });

  // Released, the pad takes no tests.
  await w.api('POST', '/api/device/pause');
  await until(async () => /Released/.test(await page.textContent('.pad-panel .sheet-head')), 'the pad to be released');
  await page.click('.lab-test[data-test="leds"]');
  await page.waitForSelector('.toast.bad:has-text("the pad is not connected")');
  await w.api('POST', '/api/device/resume');
  await until(async () => /Connected/.test(await page.textContent('.pad-panel .sheet-head')), 'the pad to come back');
  assert.deepEqual(page.errors, []);
});

test('pad lab: a reply with choices (no test of the program offers them yet)', async () => {
  const posts = [];
  const page = await openPad({
    before: async (p) => {
      await p.route('**/api/lab/pictures-canvas', (r) => r.fulfill({
        json: { ask: 'Which letters <b>show</b>?', wrote: false, choices: [['AC', 'A and C'], ['none', 'None']] },
      }));
    },
  });
  page.on('request', (r) => { if (r.url().endsWith('/api/lab/result')) posts.push(JSON.parse(r.postData())); });
  await page.click('.lab-test[data-test="pictures-canvas"]');
  await page.getByRole('button', { name: 'None' }).waitFor();
  assert.equal(await page.locator('.lab-ask p').first().textContent(), 'Pictures (canvas): Which letters <b>show</b>?');
  assert.equal(await page.locator('.lab-ask :text("Studio copied files")').count(), 0);
  await page.getByRole('button', { name: 'A and C' }).click();
  await page.waitForSelector('.lab-done:has-text("Noted: A, C showed.")');
  assert.deepEqual(posts[0], { test: 'pictures-canvas', ok: true, choice: 'AC' });
  assert.deepEqual(page.errors, []);
});

test('without idle time the clean-up promises no wipes when you are away, as the Desk page says', async () => {
  // The program runs here without an X display: it cannot tell when the user is away.
  assert.equal((await w.api('GET', '/api/saver')).idleKnown, false);
  // Until the program has said whether it knows, the page promises nothing either way.
  let answer;
  const held = new Promise((r) => { answer = r; });
  const page = await openPad({ before: (p) => p.route('**/api/saver', async (r) => { await held; await r.continue(); }) });
  const hint = page.locator('.effects .cleanup-hint');
  const clean = page.locator('label.field', { hasText: 'Screen clean-up' }).locator('select');
  assert.deepEqual(await clean.locator('option').allTextContents(), ['Flash-free', 'Every 40 seconds (a short blink)']);
  assert.equal(await hint.textContent(), 'A picture screen piles up panels on the pad. Flash-free lets the pad drop its oldest ones itself. A restart while flash-free makes Studio go back to every 40 seconds by itself.');
  answer();
  await page.waitForFunction(() => /do not happen here/.test(document.querySelector('.effects .cleanup-hint')?.textContent || ''));
  assert.equal(await hint.textContent(), 'A picture screen piles up panels on the pad. Flash-free lets the pad drop its oldest ones itself. Its wipes when you are away do not happen here: Studio cannot tell on this desktop when you step away. A restart while flash-free makes Studio go back to every 40 seconds by itself.');
  assert.deepEqual(await clean.locator('option').allTextContents(), ['Flash-free: no wipes', 'Every 40 seconds (a short blink)']);
  assert.doesNotMatch(await page.textContent('.effects'), /while you use the PC|nobody has used the PC/);
  assert.deepEqual(page.errors, []);
  // Its event stream would hold one of the browser's few connections to the program.
  await page.close();
});

test('settings: partial saves, cover sizes, pictures shown as big, key actions added, kept and removed', async () => {
  const page = await openPad();
  // Pictures set from outside survive a heartbeat toggle on a page that never saw them.
  await w.api('POST', '/api/settings', { display: { pictures: 'small', coverSize: 0, smallCovers: false } });
  const hb = page.locator('.background .set-row', { hasText: 'Keep the pad clock in sync' });
  const was = await hb.locator('input').isChecked();
  await hb.locator('label').click();
  await page.waitForSelector('.toast:has-text("Saved")');
  let s = await settings();
  assert.equal(!!s.display.heartbeat, !was);
  assert.equal(s.display.pictures, 'small');

  const cover = page.locator('.effects label', { hasText: 'Album cover size' }).locator('select');
  // Medium after Small turns the small covers off again (false is stored by leaving it out).
  await cover.selectOption({ label: 'Small: 88 x 88' });
  await until(async () => (await settings()).display.smallCovers === true, 'the small cover');
  await cover.selectOption({ label: 'Medium: 140 x 140' });
  await until(async () => (await settings()).display.coverSize === 140, 'the medium cover');
  assert.equal(!!(await settings()).display.smallCovers, false);
  assert.equal(await cover.inputValue(), '140');
  await cover.selectOption({ label: 'Large: 200 x 200' });
  await until(async () => !(await settings()).display.coverSize, 'the large cover');

  // Anything but small or off reads as big.
  await w.api('POST', '/api/settings', { display: { pictures: 'huge' } });
  await page.evaluate(async () => { const a = await import('/js/api.js'); a.state.settings = await a.get('/api/settings'); });
  await page.reload();
  await page.evaluate(() => { location.hash = '#pad'; });
  await page.waitForSelector('.pad .effects');
  const pics = page.locator('.effects label', { hasText: 'Pictures on the pad' }).locator('select');
  assert.equal(await pics.inputValue(), 'big');

  // Add key: 12 adds nothing, 12.1 adds Next scene; Screen mode saved untouched stores nowplaying.
  const answers = ['12', '12.1', '4.0'];
  page.on('dialog', (d) => d.accept(answers.shift()));
  await page.getByRole('button', { name: 'Add key' }).click();
  assert.equal(await page.locator('.key-row[data-key="12"]').count(), 0);
  await page.getByRole('button', { name: 'Add key' }).click();
  const row = page.locator('.key-row[data-key="12.1"]');
  assert.equal(await row.locator('select').first().inputValue(), 'next-scene');
  await page.getByRole('button', { name: 'Add key' }).click();
  await row.locator('select').first().selectOption('mode');
  await page.getByRole('button', { name: 'Save key actions' }).click();
  await page.waitForSelector('.toast:has-text("Key actions saved")');
  s = await settings();
  assert.deepEqual(s.keyActions['12.1'], { do: 'mode', value: 'nowplaying' });
  assert.equal(s.keyActions['4.0'].do, 'next-scene');

  // The last key seen is what Add key uses.
  await emit(page, 'key', { key: 7, state: 2 });
  assert.equal(await page.textContent('.last-key'), 'Last key: 7, state 2');

  await page.locator('.key-row[data-key="12.1"] .remove').click();
  await page.getByRole('button', { name: 'Save key actions' }).click();
  await until(async () => !Object.hasOwn((await settings()).keyActions, '12.1'), 'the removal to reach the file');
  assert.equal((await settings()).keyActions['4.0'].do, 'next-scene');

  // A failed save is an alert with the server's text.
  await page.route('**/api/settings', (r) => (r.request().method() === 'POST'
    ? r.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: 'disk full' }) }) : r.continue()));
  await page.locator('.app .set-row', { hasText: 'Open this window when Studio starts' }).locator('label').click();
  await page.waitForSelector('.toast.bad:has-text("disk full")');

  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'pad.png'), fullPage: true });
  assert.deepEqual(page.errors, []);
});

test('Now Playing: the card changes in place each second, so the focus on Pause and Enter reach the player', async () => {
  // A program of its own plays the demo song, so the other tests here see nothing playing.
  const d = new World();
  try {
    await d.startStudio(undefined, { args: ['--demo'] });
    const page = await d.page();
    await d.goTo(page, 'pad', '.pad .nowplaying .np-title');
    await page.waitForSelector('.nowplaying .np-title:text-is("Midnight Circuit")');
    await page.waitForSelector('.nowplaying img.cover');
    const pause = page.locator('.nowplaying').getByRole('button', { name: 'Pause' });
    await pause.focus();
    // The nodes as they are now, and every media event from here on with the line it left.
    await page.evaluate(async () => {
      const card = document.querySelector('.nowplaying');
      window.npSeen = { pause: document.activeElement, cover: card.querySelector('img.cover'), title: card.querySelector('.np-title'), lines: [] };
      (await import('/js/api.js')).on('media', () => setTimeout(() => window.npSeen.lines.push(card.querySelector('.np-text .small').textContent)));
    });
    const first = await page.locator('.nowplaying .np-text .small').textContent();
    // Two media events a second apart (the demo reports once a second), each with the redraws
    // of the page's own second between them.
    const lines = await until(() => page.evaluate(() => (window.npSeen.lines.length >= 2 ? window.npSeen.lines : null)), 'two media events');
    assert.equal(new Set([first, ...lines]).size >= 2, true, 'the position moved: ' + [first, ...lines].join(' | '));
    assert.match(lines[1], /^Playing in Spotify · \d+:\d\d \/ 3:34 · cover from Spotify$/);
    const kept = await page.evaluate(() => {
      const card = document.querySelector('.nowplaying');
      return {
        focus: document.activeElement === window.npSeen.pause && window.npSeen.pause.isConnected,
        cover: card.querySelector('img.cover') === window.npSeen.cover,
        title: card.querySelector('.np-title') === window.npSeen.title,
        label: document.activeElement.getAttribute('aria-label'),
      };
    });
    assert.deepEqual(kept, { focus: true, cover: true, title: true, label: 'Pause' });

    // Enter on the focused button reaches the demo player: the program answers the command.
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/media/play_pause') && r.request().method() === 'POST');
    await page.keyboard.press('Enter');
    const res = await answer;
    assert.equal(res.status(), 200);
    assert.deepEqual(await res.json(), { ok: true });
    assert.equal(await page.locator('.toast.bad').count(), 0);

    // The playing card, as the layout test never sees it, has nothing for axe either.
    await page.evaluate(AXE);
    const found = await page.evaluate(async () => (await window.axe.run(document.querySelector('.nowplaying'))).violations
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(' | ')}`));
    assert.deepEqual(found, []);
    assert.deepEqual(page.errors, []);
  } finally {
    await d.close();
  }
});
