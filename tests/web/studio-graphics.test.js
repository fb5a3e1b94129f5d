// Studio's graphic widgets and key lights, in Chromium against the real program and the fake
// pad: thumbnails and icon tiles are the program's own pictures; edits are saved with the scene.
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

// Records every object URL the page makes and revokes.
function trackBlobs(page) {
  return page.addInitScript(() => {
    const made = [];
    const revoked = [];
    window.blobURLs = { made, revoked };
    const mk = URL.createObjectURL.bind(URL);
    const rv = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (b) => { const u = mk(b); made.push(u); return u; };
    URL.revokeObjectURL = (u) => { revoked.push(u); rv(u); };
  });
}

const blobs = (page) => page.evaluate(() => ({ made: [...window.blobURLs.made], revoked: [...window.blobURLs.revoked] }));
const allRevoked = async (page) => {
  const b = await blobs(page);
  return b.made.length > 0 && b.made.every((u) => b.revoked.includes(u));
};
const loadedImages = (page, sel, width) =>
  page.evaluate(([s, wd]) => [...document.querySelectorAll(s)].filter((i) => i.complete && i.naturalWidth === wd).length, [sel, width]);

async function openScene(page, name) {
  await page.goto(w.base + '/#token=' + w.token);
  await page.waitForSelector('#scene-name');
  await page.click(`.scene-btn:has-text("${name}")`);
  await until(async () => (await page.inputValue('#scene-name')) === name, 'the scene to open');
}

test('graphic picker, inspector and icon chooser draw with the program and save', async () => {
  const s = await w.api('POST', '/api/scenes', {
    id: '', name: 'Graphics', layout: 'canvas', fullscreen: true,
    widgets: [{ type: 'text', text: 'hello', x: 0, y: 0, w: 400, h: 300 }],
  });
  // The size hint reads the limit from the settings the page loads.
  await w.api('POST', '/api/settings', { display: { pictureLimit: 76800 } });
  const page = await w.page();
  await trackBlobs(page);
  await openScene(page, 'Graphics');

  // Every card's thumbnail is a picture drawn by the program at twice the tile size.
  const pickerButton = 'button[title^="Gauges, rings"]';
  await page.click(pickerButton);
  await page.waitForSelector('.pop .gfx-card');
  assert.equal(await page.textContent('.pop .pop-head'), 'Studio draws these as pictures and copies them to the pad once; live values pick the right frame.');
  assert.equal(await page.locator('.pop .gfx-card').count(), 12);
  await until(async () => (await loadedImages(page, '.gfx-card img', 184)) === 12, 'twelve thumbnails');
  await page.keyboard.press('Escape');
  await until(() => allRevoked(page), 'the thumbnails to be revoked after closing');

  // A picture the program fails to draw (a plain-text error) leaves its tile empty.
  await page.route('**/api/graphic/preview', (r) => (r.request().postDataJSON().spec.kind === 'pulse'
    ? r.fulfill({ status: 500, contentType: 'text/plain', body: 'drawing failed' }) : r.continue()));
  const made = (await blobs(page)).made.length;
  await page.click(pickerButton);
  await until(async () => (await loadedImages(page, '.gfx-card img', 184)) === 11, 'eleven thumbnails');
  assert.equal(await page.getAttribute('.gfx-card:has-text("Pulse trace") img', 'src'), null);
  assert.equal((await blobs(page)).made.length, made + 11);
  await page.unroute('**/api/graphic/preview');

  // Choosing a card adds the widget with the preset and its label as name.
  await page.click('.gfx-card:has-text("CPU gauge")');
  assert.equal(await page.locator('.pop').count(), 0);
  assert.equal(await page.textContent('.insp-head h2'), 'CPU gauge 2');
  assert.equal(await page.inputValue('select[aria-label="Kind"]'), 'gauge');
  assert.equal(await page.inputValue('input[aria-label="Live value"]'), 'cpu.load');
  await until(() => allRevoked(page), 'the thumbnails to be revoked after choosing');

  // The "is live" rule follows the edits.
  await page.selectOption('select[aria-label="Kind"]', 'number');
  await page.fill('input[aria-label="Max"]', '1000');
  assert.match(await page.textContent('.live-note'), /^This graphic changes with every value/);
  await page.fill('input[aria-label="Max"]', '100');
  assert.match(await page.textContent('.live-note'), /^Studio draws every frame once/);
  assert.equal(await page.textContent('.size-hint'), "Studio draws the graphic at 200 × 60 and copies it to the pad's USB drive once.");
  await page.fill('.insp input[placeholder="%"]', '');
  await page.fill('input[aria-label="Label"]', 'Load <b>');
  await page.fill('input[aria-label="Warn at (amber)"]', '');

  // A badge gets the icon chooser: every icon of the program's list, drawn by the program.
  await page.selectOption('select[aria-label="Kind"]', 'badge');
  await page.waitForSelector('.icon-grid button');
  assert.equal(await page.locator('.icon-grid button').count(), 27);
  await until(async () => (await loadedImages(page, '.icon-grid img', 64)) === 27, 'the icon tiles');
  assert.equal(await page.getAttribute('.icon-grid button[aria-pressed="true"]', 'aria-label'), 'Icon chat');
  await page.click('button[aria-label="Icon moon"]');
  assert.equal(await page.getAttribute('.icon-grid button[aria-pressed="true"]', 'aria-label'), 'Icon moon');
  // Redrawing the inspector for the same graphic reuses the tiles.
  const before = (await blobs(page)).made.length;
  await page.click('.insp .switch:has-text("Draw it on a card")');
  await page.selectOption('select[aria-label="Kind"]', 'dial');
  await until(async () => (await loadedImages(page, '.icon-grid img', 64)) === 27, 'the icon tiles again');
  assert.equal((await blobs(page)).made.length, before);
  await page.selectOption('select[aria-label="Kind"]', 'badge');
  await until(async () => (await loadedImages(page, '.icon-grid img', 64)) === 27, 'the icon tiles once more');
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'studio-graphic.png') });

  await page.click('#save');
  await until(async () => (await page.textContent('#save')) === 'Saved', 'the save');
  const g = (await w.api('GET', '/api/scenes/' + s.id)).widgets[1];
  assert.equal(g.name, 'CPU gauge');
  assert.deepEqual([g.graphic.kind, g.graphic.icon, g.graphic.label, g.graphic.max, g.graphic.bind, g.graphic.crit],
    ['badge', 'moon', 'Load <b>', 100, 'cpu.load', 92]);
  assert.equal(g.graphic.unit ?? '', '');
  assert.equal(g.graphic.warn ?? 0, 0);
  assert.equal(g.graphic.card ?? false, false);

  // Another selection closes the graphic inspector and lets its pictures go.
  await page.click('.overlay .hit[data-index="0"]');
  await page.waitForSelector('#w-text');
  await until(() => allRevoked(page), 'the icon tiles to be revoked');

  // A text widget switched to Graphic gets the Dial; its oversized box gets the smaller size.
  await page.click('.insp .seg button:has-text("Graphic")');
  assert.equal(await page.inputValue('select[aria-label="Kind"]'), 'dial');
  assert.equal(await page.textContent('.size-hint'),
    'This cell is 400 × 300. To keep the pad safe Studio draws the graphic at 320 × 240 (change the limit on Pad & settings).');

  // A status graphic brings the agent states; the page shows outside text literally.
  await page.selectOption('select[aria-label="Kind"]', 'state');
  assert.equal(await page.inputValue('input[aria-label="Shows the state of"]'), 'cpu.load');
  assert.equal(await page.locator('.state-row').count(), 6);
  await page.click('.states button:has-text("Add state")');
  assert.equal(await page.inputValue('.state-row >> nth=6 >> input[aria-label="Value to match"]'), 'Value');
  assert.deepEqual(page.errors, []);
  await page.close();
});

const lightOf = (page) => page.evaluate(() => [...document.querySelectorAll('.stage .keys .key')].map((k) => k.dataset.light || ''));
const brightest = (lights) => {
  const sum = (hex) => (hex ? [1, 3, 5].reduce((a, i) => a + parseInt(hex.slice(i, i + 2), 16), 0) : -1);
  let best = 0;
  lights.forEach((c, i) => { if (sum(c) > sum(lights[best])) best = i; });
  return best + 1;
};

test('key lights: fixed colours, effects and groups are saved with the scene; the keys animate', async () => {
  const s = await w.api('POST', '/api/scenes', {
    id: '', name: 'Lights', layout: 'grid', fullscreen: true, grid: { cols: ['*'], rows: ['*'], gap: 0, pad: 0 },
    widgets: [{ type: 'text', text: 'keys', row: 0, col: 0 }],
  });
  const page = await w.page();
  await page.clock.install({ time: new Date('2030-01-02T10:00:00Z') });
  // Previews redraw the stage, which restarts the animation: keep them away so that only the
  // page clock moves the keys.
  await page.route('**/api/preview', (r) => r.abort());
  await openScene(page, 'Lights');
  await page.clock.pauseAt(new Date('2030-01-02T10:01:00Z'));

  await page.click('.keylights .switch');
  assert.equal(await page.locator('.keycell').count(), 12);
  assert.equal(await page.locator('.keycell.unset').count(), 12);
  await page.fill('input[aria-label="Key 3 colour"]', '#00ff00');
  await page.fill('input[aria-label="Key 5 colour"]', '#ff0000');
  assert.equal(await page.evaluate(() => document.querySelector('.stage .key:nth-child(3) .glow').style.background), 'rgb(0, 255, 0)');
  await page.click('.keycell[title="Key 5"]', { button: 'right' });
  assert.equal(await page.locator('.keycell.unset').count(), 11);
  assert.equal(await page.locator('.stage .key:nth-child(5) .glow').count(), 0);
  await page.click('#save');
  await until(async () => (await page.textContent('#save')) === 'Saved', 'the save');
  let leds = (await w.api('GET', '/api/scenes/' + s.id)).leds;
  assert.equal(leds.on, true);
  assert.equal(leds.keys[2], '#00FF00');
  assert.deepEqual(leds.keys.filter(Boolean), ['#00FF00']);

  // The comet passes one key every 0.2 s at normal speed, on the page's clock.
  await page.selectOption('select[aria-label="Animation"]', 'comet');
  await page.fill('.keylights input.hex[aria-label="Colour"]', '#FF0000');
  await page.press('.keylights input.hex[aria-label="Colour"]', 'Enter');
  const seen = [];
  for (const ms of [120, 480, 600]) {
    await page.clock.runFor(ms);
    seen.push(brightest(await lightOf(page)));
  }
  assert.deepEqual(seen, [1, 4, 12]);
  assert.equal((await lightOf(page))[11], '#FF0000');

  // Sections start with three groups; typed keys keep only 1 to 12.
  await page.selectOption('select[aria-label="Animation"]', 'sections');
  assert.equal(await page.locator('.zone-row').count(), 3);
  const keys = page.locator('.zone-row >> nth=0 >> input[aria-label="Keys"]');
  await keys.fill('1, 2 13 x');
  await keys.press('Tab');
  assert.equal(await keys.inputValue(), '1 2');
  await page.click('.keylights button:has-text("Add a group")');
  assert.equal(await page.locator('.zone-row').count(), 4);
  await page.selectOption('select[aria-label="Speed"]', '1.6');
  await page.evaluate(() => {
    const r = document.querySelector('input[aria-label="Brightness"]');
    r.value = '50';
    r.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.clock.runFor(240);
  // At 50 % brightness no key shows more than half of its colour.
  const half = await lightOf(page);
  for (const hex of half.filter(Boolean)) assert.ok(parseInt(hex.slice(1, 3), 16) <= 128, hex);
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'studio-keylights.png') });
  await page.click('#save');
  await until(async () => (await page.textContent('#save')) === 'Saved', 'the save');
  leds = (await w.api('GET', '/api/scenes/' + s.id)).leds;
  assert.deepEqual([leds.effect, leds.speed, leds.brightness], ['sections', 1.6, 0.5]);
  assert.deepEqual(leds.zones.map((z) => [z.keys, z.color, z.bind ?? '', z.max]), [
    [[1, 2], '#22D3EE', 'cpu.load', 100], [[3, 4, 9, 10], '#F472B6', 'gpu.load', 100],
    [[5, 6, 11, 12], '#A78BFA', 'mem.percent', 100], [[], '#60A5FA', '', 100]]);

  // Leaving the tab takes the keys off the page; the animation ends with them.
  await page.click('a[href="#pad"]');
  await page.clock.runFor(600);
  assert.equal(await page.locator('.stage .keys').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});
