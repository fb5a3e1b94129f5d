// What Linux users are told, in Chromium against the real program on Linux: no page, dialog or
// pad screen speaks of Windows, the mail passwords' key file is named where it lives, and every
// Notes checkbox is named after its line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { World, until, childSays, PAGES } from './harness.js';

// Every line of a text that mentions Windows.
const windowsLines = (text) => String(text).split('\n').filter((l) => /windows/i.test(l));

let w;
before(async () => {
  w = new World();
  await w.startStudio();
  await w.browser();
  await w.api('POST', '/api/notes', { title: 'Shopping', color: 'yellow', lines: [{ kind: 'check', text: 'Milk', done: true }, { kind: 'check', text: 'Bread', done: false }, { kind: 'check', text: '' }] });
});
after(async () => { if (w) await w.close(); });

test('no page, dialog or pad screen tells a Linux user about Windows', async () => {
  const page = await w.page();
  assert.equal(await page.evaluate(() => navigator.platform.startsWith('Win')), false, 'the browser runs on Linux');
  const seen = {};
  for (const [tab, ready] of PAGES) {
    await w.goTo(page, tab, ready);
    // The system's own details are among the values the Data page lists.
    if (tab === 'data') await page.waitForFunction(() => document.body.innerText.includes('sys.os_name'));
    const text = await page.evaluate(() => document.body.innerText);
    seen[tab] = windowsLines(text);
    // What is said instead.
    if (tab === 'data') assert.match(text, /Operating system/);
    if (tab === 'pad') assert.match(text, /Read media from the desktop \(MPRIS\)[\s\S]*Start when I log in/);
  }

  // The dialogs and sections that open on demand: the New-scene templates, a new mail account.
  await w.goTo(page, 'studio', '.studio .rail-head');
  await page.click('.studio .rail-head button');
  await page.waitForSelector('.modal-back .tpl-grid > *');
  seen['new scene'] = windowsLines(await page.evaluate(() => document.body.innerText));
  await page.keyboard.press('Escape');
  await w.goTo(page, 'integrations', '.integrations .mail .sheet-body');
  await page.click('button:has-text("Add an account")');
  await page.waitForSelector('.integrations .mail input[type=password]');
  seen['mail account'] = windowsLines(await page.evaluate(() => document.body.innerText));
  // The passwords' key file, named with the folder it lives in.
  const mail = await page.locator('.integrations .mail .sheet-body > p').first().innerText();
  assert.match(mail, /password\.key/);
  assert.ok(mail.includes('config.json') && mail.includes(w.data), mail);
  assert.match(mail, /anyone with a copy of that folder can read them/);

  // The Notes page offers no Windows source: Linux has no Sticky Notes app.
  await w.goTo(page, 'notes', '.notes .note-board .note-card');
  assert.equal(await page.locator('.notes [aria-label="Notes on the pad"]').count(), 0);
  assert.equal(await page.locator('.notes .windows-notes').isVisible(), false);

  // The pad's Sticky Notes screen, as the preview gives its frames (the frames the pad gets),
  // and the live values it shows.
  await w.api('POST', '/api/notes/settings', { source: 'both', cycle: 30 });
  const notes = await w.api('GET', '/api/notes');
  for (const n of notes.notes) await w.api('DELETE', '/api/notes/' + encodeURIComponent(n.id));
  const values = await until(async () => {
    const v = await w.api('GET', '/api/values');
    const body = v.find((r) => r.key === 'notes.s1.body');
    return body && /Write notes and checklists/.test(String(body.value)) ? v : null;
  }, 'the empty notes board');
  seen['notes values'] = values.filter((r) => String(r.key).startsWith('notes.')).flatMap((r) => windowsLines(r.value));
  seen['value labels'] = values.flatMap((r) => windowsLines(r.label ?? ''));
  const board = await w.api('GET', '/api/scenes/sticky-notes');
  const pv = await w.api('POST', '/api/preview', board);
  assert.ok(pv.frames.length > 0);
  assert.ok(pv.frames.some((f) => f.includes('Write notes and checklists')), pv.frames.join('\n'));
  seen['notes screen'] = pv.frames.flatMap(windowsLines);

  // The reason the pad's pictures are off while the pad shows no drive.
  await w.stopStudio();
  await w.startStudio(w.port, { drive: false });
  await w.goTo(page, 'desk', '.desk .timer-face .timer-digits');
  await page.waitForSelector('.desk .warn-box');
  const desk = await page.evaluate(() => document.body.innerText);
  seen['desk without a drive'] = windowsLines(desk);
  assert.match(desk, /no mounted drive has the pad's app_icons folder/);

  const found = Object.fromEntries(Object.entries(seen).filter(([, lines]) => lines.length));
  assert.deepEqual(found, {});
  assert.deepEqual(page.errors, []);
});

// What the API and Plugins pages must not say on Linux, and their scripts run as copied.
const WINDOWS_WORDS = /Windows|\.exe|APPDATA|PowerShell|\\\\\.\\pipe/;

test('the API and Plugins pages give Linux scripts that work as shown', async () => {
  const page = await w.page();
  await w.goTo(page, 'api', '.apipage .examples .example pre');
  const api = await page.evaluate(() => document.body.innerText);
  assert.doesNotMatch(api, WINDOWS_WORDS);
  assert.match(api, /what vantorel-studio --hook does/);
  const code = async (name) => (await page.locator(`.apipage pre[aria-label="${name} example"] .ln`).allTextContents()).join('\n');
  assert.ok((await code('Python')).includes(JSON.stringify(w.data)));
  // The shell example reads the key from the data folder and shows its message on the pad.
  await w.api('POST', '/api/settings', { display: { sticky: false } });
  const shell = await code('Shell');
  const reply = JSON.parse(execFileSync('bash', ['-c', shell]).toString());
  assert.equal(reply.error, undefined, JSON.stringify(reply));
  const values = await w.api('GET', '/api/values');
  assert.equal(values.find((v) => v.key === 'custom.message').value, '{ok} Build passed');

  const sock = path.join(w.run, 'vantorel', 'vantorel-studio');
  await w.goTo(page, 'plugins', '.plugins .guide pre', `.plugins .pipe-row[data-pipe="vantorel-studio"]`);
  const plugins = await page.evaluate(() => document.body.innerText);
  assert.doesNotMatch(plugins, WINDOWS_WORDS);
  assert.ok(plugins.includes(sock) && plugins.includes(path.join(w.run, 'vantorel', 'qtl-macropad')), plugins);
  assert.match(plugins, /a complete Perl plugin/);
  assert.match(plugins, /programs your plugin starts do not: make them end with your plugin/);
  assert.match(plugins, /send SIGTERM to its process group and kill it 5 seconds later/);
  // The Python example, as copied, says hello on the socket and shows as connected through it.
  const example = await page.locator('.plugins .guide pre').first().textContent();
  const py = spawn('python3', ['-u', '-c', example], { stdio: ['ignore', 'pipe', 'pipe'] });
  try {
    await childSays(py, (out) => /^\(\d+, \{/m.test(out), 'the hello reply of the example');
    const row = page.locator('.plugins .session', { hasText: 'Coffee Counter' });
    await row.waitFor();
    const seen = await row.innerText();
    assert.ok(seen.includes('via ' + sock), seen);
  } finally {
    py.kill();
    await new Promise((r) => (py.exitCode !== null || py.signalCode !== null ? r() : py.once('exit', r)));
  }
  assert.deepEqual(page.errors, []);
});

test('every Notes checkbox is named after its line', async () => {
  const page = await w.page();
  await w.api('POST', '/api/notes', { title: 'Trip', color: 'blue', lines: [{ kind: 'check', text: 'Tickets', done: true }, { kind: 'check', text: '' }] });
  await w.goTo(page, 'notes', '.notes .note-card');
  const names = await page.locator('.notes .note-card input[type=checkbox]').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
  assert.deepEqual(names, ['Done: Tickets', 'Done: empty item']);
  assert.equal(await page.getByRole('checkbox', { name: 'Done: Tickets' }).isChecked(), true);
  // The name follows the line as it is typed.
  await page.locator('.notes .note-card .note-line').nth(1).fill('Passport');
  assert.equal(await page.locator('.notes .note-card input[type=checkbox]').nth(1).getAttribute('aria-label'), 'Done: Passport');
  assert.deepEqual(page.errors, []);
});
