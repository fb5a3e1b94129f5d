// The Sticky notes page in Chromium against the real program. The program reads notes but has no
// notes store to write to on this platform yet, so saves answer in the browser. The page clock
// drives the saves.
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

test('ten keystrokes in a title give one save; typed markers make bullets', async () => {
  const page = await w.page();
  const posts = [];
  await page.route('**/api/notes', (r) => {
    if (r.request().method() !== 'POST') return r.fallback();
    const n = r.request().postDataJSON();
    posts.push(n);
    return r.fulfill({ json: { ...n, id: n.id || 'n1', updated: Date.now() } });
  });
  await page.goto(w.base + '/#token=' + w.token);
  await page.evaluate(() => { location.hash = '#notes'; });
  await page.waitForSelector('.notes .note-board');
  await page.clock.install();
  await page.click('button:has-text("New note")');
  await page.waitForSelector('.note-card .note-title');
  await until(() => posts.length === 1, 'the new note');
  await page.click('.note-card .note-title');
  for (const ch of 'Groceries!') { await page.keyboard.type(ch); await page.clock.runFor(50); }
  await page.clock.runFor(1000);
  await until(() => posts.length === 2, 'one save');
  await page.clock.runFor(2000);
  assert.equal(posts.length, 2);
  assert.equal(posts[1].title, 'Groceries!');

  // A new note starts with an empty check; Enter on it ends the list with a text line, and
  // "- milk" then becomes a bullet.
  assert.equal(posts[0].lines[0].kind, 'check');
  await page.locator('.note-card .note-line').first().click();
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.note-card .note-row')].map((r) => r.className)), ['note-row text']);
  await page.keyboard.type('- milk');
  assert.equal(await page.locator('.note-card .note-row').first().getAttribute('class'), 'note-row bullet');
  assert.equal(await page.locator('.note-card .note-line').first().inputValue(), 'milk');
  await page.clock.runFor(1000);
  await until(() => posts.length >= 3, 'the line save');
  const last = posts.at(-1);
  assert.equal(last.id, 'n1');
  assert.deepEqual(last.lines[0], { kind: 'bullet', text: 'milk' });
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'notes.png'), fullPage: true });
  assert.deepEqual(page.errors, []);
});
