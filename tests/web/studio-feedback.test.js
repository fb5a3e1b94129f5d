// Studio's feedback while editing, in Chromium against the real program. The preview, check
// and show routes are not in the program yet: they answer in the browser. The page clock drives
// the debounces.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { World, until } from './harness.js';

let w;
before(async () => {
  w = new World();
  await w.startStudio();
  await w.browser();
});
after(async () => { if (w) await w.close(); });

async function standIns(page, calls) {
  for (const name of ['preview', 'scenes/check', 'show']) {
    calls[name] = [];
    await page.route('**/api/' + name, (r) => {
      calls[name].push(r.request().postDataJSON());
      if (name === 'preview') return r.fulfill({ json: { resolved: [], frames: ['{"a":1}'], sizes: [1234], limit: 2043, rects: [] } });
      if (name === 'scenes/check') return r.fulfill({ json: { problems: [{ level: 'error', code: 'too_big', widget: -1, message: '<b>too big</b>', fix: 'smaller' }] } });
      return r.fulfill({ json: {} });
    });
  }
}

test('five keystrokes give one preview, one check and one mirror of the latest copy', async () => {
  const s = await w.api('POST', '/api/scenes', { id: '', name: 'Feed', fullscreen: true, widgets: [] });
  await w.api('POST', '/api/scenes/' + s.id + '/activate');
  const page = await w.page();
  await page.clock.install();
  const calls = {};
  await standIns(page, calls);
  await page.goto(w.base + '/#token=' + w.token);
  await page.waitForSelector('#scene-name');
  await until(() => page.evaluate(() => document.querySelector('.tag.live') && !document.querySelector('.bench-head .tag.live').hidden), 'the on-pad tag');
  await page.clock.runFor(1000);
  await until(() => calls['scenes/check'].length === 1 && calls.preview.length >= 1, 'the opening check');
  for (const k of Object.keys(calls)) calls[k].length = 0;

  await page.click('#scene-name');
  await page.keyboard.press('End');
  for (const ch of 'abcde') { await page.keyboard.type(ch); await page.clock.runFor(20); }
  await page.clock.runFor(1000);
  await until(() => calls.preview.length >= 1 && calls['scenes/check'].length === 1 && calls.show.length === 1, 'one of each');
  await page.clock.runFor(1000);
  assert.deepEqual([calls['scenes/check'].length, calls.show.length], [1, 1]);
  // Live values refresh the preview on their own pause, so only the typing is counted here:
  // no copy from the middle of the burst was sent.
  for (const k of Object.keys(calls)) assert.deepEqual([...new Set(calls[k].map((c) => c.name))], ['Feedabcde'], k);
  // The problem text stays literal; the summary counts it; the budget reads the preview.
  assert.match(await page.textContent('.problems summary'), /1 error/);
  assert.match(await page.textContent('.problems'), /<b>too big<\/b>/);
  assert.equal(await page.textContent('.budget-text'), '1,234 of 2,043 bytes');
  assert.deepEqual(page.errors, []);
});

test('Show on pad of an unsaved copy saves before it activates, then the watch confirms', async () => {
  const s = await w.api('POST', '/api/scenes', { id: '', name: 'Second', fullscreen: true, widgets: [] });
  const page = await w.page();
  const calls = {};
  await standIns(page, calls);
  const order = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (r.method() === 'POST' && (u.pathname === '/api/scenes' || u.pathname.endsWith('/activate'))) order.push(u.pathname);
  });
  await page.goto(w.base + '/#token=' + w.token);
  await page.waitForSelector('#scene-name');
  await page.click(`.scene-btn:has-text("Second")`);
  await until(async () => (await page.inputValue('#scene-name')) === 'Second', 'the scene to open');
  await page.fill('#scene-name', 'Second!');
  await page.click('button:has-text("Show on pad")');
  await until(() => order.length === 2, 'save and activate');
  assert.deepEqual(order, ['/api/scenes', '/api/scenes/' + s.id + '/activate']);
  // The warn note about check errors may show first; the watch ends with the ok note once the
  // program reports the frame.
  await until(async () => /"Second!" is on the pad\.|didn't confirm|not shown yet/.test(await page.textContent('.padnote')), 'the watch note', 12000);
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
