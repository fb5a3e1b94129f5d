// The API page in Chromium against the real program. The notify route is not in the program
// yet: it answers in the browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { World, ARTIFACTS } from './harness.js';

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
  await page.route('**/api/notify', (r) => { notes.push(r.request().postDataJSON()); return r.fulfill({ json: {} }); });
  await page.goto(w.base + '/#token=' + w.token);
  await page.evaluate(() => { location.hash = '#api'; });
  await page.waitForSelector('.apipage .access .key');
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

  await page.click('button:has-text("Show on the pad for 6 seconds")');
  await page.waitForSelector('.toast:has-text("Sent to the pad")');
  assert.deepEqual(notes, [{ text: '{bell} Hello from the API page', seconds: 6 }]);
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'api.png'), fullPage: true });
  assert.deepEqual(page.errors, []);
});
