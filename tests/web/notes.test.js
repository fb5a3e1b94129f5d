// The Sticky notes page in Chromium against the real program and its notes file. The page clock
// drives the saves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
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
  // Only watched: the program answers and stores.
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/notes') posts.push(r.postDataJSON());
  });
  const stored = async () => (await w.api('GET', '/api/notes')).notes;
  await w.goTo(page, 'notes', '.notes .note-board');
  await page.clock.install();
  await page.click('button:has-text("New note")');
  await page.waitForSelector('.note-card .note-title');
  await until(async () => (await stored()).length === 1, 'the new note');
  const [created] = await stored();
  assert.equal(posts.length, 1);
  assert.equal(posts[0].id, undefined);
  await page.click('.note-card .note-title');
  for (const ch of 'Groceries!') { await page.keyboard.type(ch); await page.clock.runFor(50); }
  await page.clock.runFor(1000);
  await until(async () => (await stored())[0].title === 'Groceries!', 'one save');
  await page.clock.runFor(2000);
  assert.equal(posts.length, 2);
  assert.equal(posts[1].title, 'Groceries!');
  assert.equal(posts[1].id, created.id, 'the save updates the note it made');
  await page.waitForSelector('.note-card .note-foot:text-is("Saved · on the pad in a moment")');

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
  await until(async () => (await stored())[0].lines[0].kind === 'bullet', 'the line save');
  const last = posts.at(-1);
  assert.equal(last.id, created.id);
  assert.deepEqual(last.lines[0], { kind: 'bullet', text: 'milk' });
  const notes = await stored();
  assert.equal(notes.length, 1);
  assert.equal(notes[0].title, 'Groceries!');
  assert.deepEqual(notes[0].lines.map((l) => [l.kind, l.text]), [['bullet', 'milk']]);
  const file = readFileSync(path.join(w.data, 'notes.json'), 'utf8');
  assert.match(file, /"title": "Groceries!"/);
  assert.match(file, /"text": "milk"/);
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'notes.png'), fullPage: true });
  assert.deepEqual(page.errors, []);
});
