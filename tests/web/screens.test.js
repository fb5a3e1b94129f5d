// The Screens & knob page in Chromium against the real program and the fake pad.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { World, ARTIFACTS, until } from './harness.js';

let w;
before(async () => {
  w = new World();
  await w.startStudio();
  await w.browser();
});
after(async () => { if (w) await w.close(); });

async function open() {
  const page = await w.page();
  await w.goTo(page, 'screens', '.screens .screen-row');
  return page;
}

const names = (page) => page.$$eval('.screen-row .screen-name b', (els) => els.map((e) => e.textContent));

test('the default rotation shows until the first save stores it; rotation values; missing scenes; only row', async () => {
  await w.api('POST', '/api/rotation', { rotation: [], autoRotate: 0 });
  const page = await open();
  const before0 = await w.api('GET', '/api/rotation');
  assert.deepEqual(before0.rotation || [], []);
  const shown = await names(page);
  assert.equal(shown.length, before0.screens.length);
  assert.equal(shown[0], before0.screens[0].name);

  await page.selectOption('select[aria-label="Switch by itself"]', '10');
  await page.waitForSelector('.toast:has-text("Screens saved")');
  let rot = await w.api('GET', '/api/rotation');
  assert.equal(rot.autoRotate, 10);
  assert.deepEqual(rot.rotation.map((r) => r.id), before0.screens.map((s) => String(s.id ?? '')));

  // Another client stores 3 seconds: the program raises it to 5.
  rot = await w.api('POST', '/api/rotation', { rotation: [{ kind: 'scene', id: 'gone' }], autoRotate: 3 });
  assert.equal(rot.autoRotate, 5);
  await page.reload();
  await page.evaluate(() => { location.hash = '#screens'; });
  await page.waitForSelector('.screens .screen-row');
  assert.deepEqual(await names(page), ['Missing scene']);
  assert.equal(await page.locator('.screen-row button[aria-label="Remove"]').isDisabled(), true);

  // Adding the pad's Now Playing screen, then showing it, moves the mark to that row.
  await page.selectOption('select[aria-label="Add"]', 'nowplaying:');
  await until(async () => (await names(page)).length === 2, 'the added row');
  assert.deepEqual((await w.api('GET', '/api/rotation')).rotation.map((r) => r.kind), ['scene', 'nowplaying']);
  await page.locator('.screen-row').nth(1).locator('button:has-text("Show now")').click();
  await until(async () => (await w.api('GET', '/api/state')).display?.mode?.kind === 'nowplaying', 'Now Playing on the pad');
  await page.waitForSelector('.screen-row.current:has-text("Pad\'s Now Playing") .tag:has-text("On the pad")');
  assert.deepEqual(page.errors, []);
});

test('bindings: reset, change, remove reach the settings; a bad show name is an alert', async () => {
  const page = await open();
  await page.waitForSelector('.screens-bindings .binding-row');
  assert.equal(await page.locator('.screens-bindings .tag').textContent(), 'Shortcuts unavailable');
  await page.click('button:has-text("Reset to defaults")');
  await page.waitForSelector('.toast:has-text("Shortcuts saved")');
  let b = await w.api('GET', '/api/bindings');
  assert.deepEqual(b.bindings.map((x) => [x.action, x.label]), [
    ['next-screen', 'Ctrl+Alt+Shift+F12'], ['prev-screen', 'Ctrl+Alt+Shift+F11'], ['studio-screen', 'Ctrl+Alt+Shift+F10'],
    ['nav-prev', 'Ctrl+Alt+Shift+F9'], ['nav-next', 'Ctrl+Alt+Shift+F8'], ['nav-select', 'Ctrl+Alt+Shift+F7']]);
  assert.equal(await page.locator('.binding-row').first().locator('kbd').textContent(), 'Ctrl+Alt+Shift+F12');

  await page.locator('.binding-row').nth(2).locator('select').selectOption('media:play_pause');
  await until(async () => (await w.api('GET', '/api/bindings')).bindings[2].action === 'media:play_pause', 'the changed action');
  await page.locator('.binding-row').first().locator('button[aria-label="Remove"]').click();
  await until(async () => (await w.api('GET', '/api/bindings')).bindings.length === 5, 'the removal');
  await until(async () => (await page.locator('.binding-row').count()) === 5, 'the redraw');
  b = await w.api('GET', '/api/bindings');
  assert.equal(b.bindings[0].action, 'prev-screen');

  const err = await page.evaluate(async () => {
    const { post } = await import('/js/api.js');
    try { await post('/api/rotation/show', { name: 'Nowhere' }); return ''; } catch (e) { return e.message; }
  });
  assert.equal(err, 'no screen called "Nowhere"');
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'screens.png'), fullPage: true });
  assert.deepEqual(page.errors, []);
});

test('a learn that ends after the page was left shows nothing', async () => {
  const page = await open();
  await page.waitForSelector('.screens-bindings .binding-row');
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  let release;
  const held = new Promise((r) => { release = r; });
  let answered = false;
  await page.route('**/api/learn', async (route) => {
    await held;
    await route.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"no key was pressed within 20 s"}' });
    answered = true;
  });
  await page.click('button:has-text("Add by pressing a key")');
  await page.waitForSelector('button.learning');
  await w.goTo(page, 'desk', '.desk');
  release();
  await until(() => answered, 'the learn to end');
  // Two frames for anything the answer would draw.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.deepEqual(dialogs, []);
  assert.equal(await page.locator('.toast:has-text("no key was pressed")').count(), 0);
  await page.close();
});
