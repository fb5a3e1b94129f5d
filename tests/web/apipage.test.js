// The API page in Chromium against the real program and the fake pad.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { World, ARTIFACTS, until } from './harness.js';

let w;
before(async () => {
  w = new World();
  await w.startStudio();
  await w.browser();
});
after(async () => { if (w) await w.close(); });

test('the key stays masked; examples name this port; Try it posts the message', async () => {
  const page = await w.page();
  await w.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: w.base });
  const notes = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/notify') notes.push(r.postDataJSON()); });
  await w.goTo(page, 'api', '.apipage .access .key');
  const html = await page.content();
  assert.equal(html.includes(w.token), false, 'the page never holds the whole key');
  assert.equal(await page.textContent('.access .key'), w.token.slice(0, 6) + '…' + w.token.slice(-4));
  const port = new URL(w.base).port;
  assert.match(await page.textContent('.examples'), new RegExp('127\\.0\\.0\\.1:' + port + '/api/notify'));
  assert.match(await page.textContent('.access .base'), new RegExp('Base address: http://127\\.0\\.0\\.1:' + port));
  assert.equal(await page.locator('.endpoints tr').count(), 18);

  await page.click('button:has-text("Copy key")');
  await page.waitForSelector('.toast:has-text("Key copied")');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), w.token);
  assert.equal((await page.content()).includes(w.token), false);

  await page.click('button:has-text("Open data folder")');
  await until(() => existsSync(w.opened) && readFileSync(w.opened, 'utf8') === w.data + '\n', 'the data folder to open');

  await until(async () => (await w.api('GET', '/api/device')).status === 'connected', 'the pad');
  // Whether the program keeps the screen (a new program does, once its first screen is on the
  // pad: the message is a banner over it) or not (a message screen), the message is taken.
  await until(async () => (await w.padFrames()).some((f) => f.payload.includes('TOP APPS')), 'the first screen on the pad', 60000);
  const answer = () => page.waitForResponse((r) => new URL(r.url()).pathname === '/api/notify');
  for (const sticky of [true, false]) {
    if (!sticky) await w.api('POST', '/api/settings', { display: { sticky } });
    const status = answer();
    await page.click('button:has-text("Show on the pad for 6 seconds")');
    assert.equal((await status).status(), 200, 'kept: ' + sticky);
    await page.waitForSelector('.toast:not(.bad):has-text("Sent to the pad")');
  }
  assert.deepEqual(notes, [{ text: '{bell} Hello from the API page', seconds: 6 }, { text: '{bell} Hello from the API page', seconds: 6 }]);
  // The program took it: the message is a live value, and the pad gets a screen.
  const values = await w.api('GET', '/api/values');
  assert.equal(values.find((v) => v.key === 'custom.message').value, '{bell} Hello from the API page');
  await until(async () => (await w.api('GET', '/api/device/log')).some((l) => l.dir === 'tx' && l.text.includes('Hello from the API page')), 'the screen sent to the pad');
  // An empty message is the program's error, shown as it says it.
  await page.fill('.apipage input[type=text]', '   ');
  await page.click('button:has-text("Show on the pad for 6 seconds")');
  await page.waitForSelector('.toast.bad:has-text("text is empty")');
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'api.png'), fullPage: true });
  assert.deepEqual(page.errors, []);
});
