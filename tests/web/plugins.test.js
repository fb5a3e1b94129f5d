// The Plugins page in Chromium against the real program, with real plug-in processes that it
// starts from its plug-in folder, one of which connects to its pipe, and a companion pipe held
// by another program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';
import { World, ARTIFACTS, until } from './harness.js';

// A plug-in that says hello on the program's own pipe, sends three values (which make it a
// Studio plug-in) and a screen the program refuses, then stays connected until it is stopped.
const TALKER = `import { connect } from 'node:net';
const frame = (kind, body) => {
  const data = Buffer.from(JSON.stringify(body));
  const head = Buffer.alloc(12);
  head.writeUInt32LE(0x564c5451, 0); head[4] = 1; head[5] = kind; head.writeUInt32LE(data.length, 8);
  return Buffer.concat([head, data]);
};
const sock = connect(process.env.XDG_RUNTIME_DIR + '/vantorel/' + process.env.VANTOREL_PIPE);
sock.on('connect', () => {
  sock.write(frame(0x01, { app: '<script>x</script>', appVersion: '2', protocolMin: 1, protocolMax: 1 }));
});
let got = Buffer.alloc(0);
let greeted = false;
sock.on('data', (d) => {
  got = Buffer.concat([got, d]);
  if (greeted || got.length < 12 || got.length < 12 + got.readUInt32LE(8)) return;
  greeted = true;
  console.log('<b>greeted</b>');
  for (let cups = 1; cups <= 3; cups++) sock.write(frame(0x20, { event: 'vantorel.values', values: { cups } }));
  sock.write(frame(0x20, { image: '../x.png', image_b64: 'AAAA' }));
});
sock.on('close', () => process.exit(0));
`;

let w;
let holder;
before(async () => {
  w = new World();
  const plugin = (id, manifest) => {
    const dir = path.join(w.data, 'plugins', id);
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, 'plugin.json'), JSON.stringify({ id, ...manifest }));
    return dir;
  };
  // Outside texts with markup in them; a plug-in that ends by itself with an error code.
  plugin('quick', {
    name: '<b>Quick</b>', description: '<img src=x onerror=alert(1)>', command: '/bin/sh',
    args: ['-c', 'echo "<i>hello</i>"; exit 3'], homepage: 'javascript:alert(1)',
  });
  plugin('web', { name: 'Web', homepage: 'https://example.org/', command: 'no-such-tool-here' });
  plugin('admin', { name: 'Admin tool', command: '/bin/sh', args: ['-c', 'sleep 60'], elevate: true });
  const talker = plugin('talker', { name: 'Talker', command: process.execPath, args: ['${dir}/main.mjs'] });
  writeFileSync(path.join(talker, 'main.mjs'), TALKER);
  // Another program already serves the companion pipe.
  mkdirSync(path.join(w.run, 'vantorel'), { mode: 0o700 });
  holder = createServer(() => {});
  await new Promise((r) => holder.listen(path.join(w.run, 'vantorel', 'qtl-macropad'), r));
  await w.startStudio();
  await w.browser();
});
after(async () => {
  if (w) await w.close();
  if (holder) holder.close();
});

async function openPlugins(before) {
  const page = await w.page();
  if (before) await before(page);
  await w.goTo(page, 'plugins', '.plugins .installed-list');
  return page;
}

const installed = async (id) => (await w.api('GET', '/api/plugins')).installed.find((p) => p.id === id);

test('a plug-in that ends by itself', async () => {
  const page = await openPlugins();
  const row = page.locator('.plug-row[data-id="quick"]');
  await row.waitFor();
  assert.equal(await row.locator('b').first().textContent(), '<b>Quick</b>');
  assert.match(await row.textContent(), /<img src=x onerror=alert\(1\)>/);
  assert.equal(await row.locator('a').count(), 0, 'a non-web homepage is no link');
  await row.getByRole('button', { name: 'Start' }).click();
  await until(async () => (await row.locator('.tag.status').textContent()) === 'Stopped by itself', 'the plug-in to end');
  // Once it shows as ended it stays so: no older state comes after.
  await until(async () => (await installed('quick')).status === 'exited', 'the program to see the end');
  for (let i = 0; i < 5; i++) {
    assert.equal(await row.locator('.tag.status').textContent(), 'Stopped by itself');
    assert.equal(await row.locator('.exit.amber').textContent(), 'exited with code 3');
    assert.equal(await row.getByRole('button', { name: 'Start' }).count(), 1);
  }
  await row.getByRole('button', { name: 'Output' }).click();
  assert.match(await row.locator('.logbox').textContent(), /<i>hello<\/i>.*exited \(code 3\)/);
  assert.equal(await row.locator('.logbox i').count(), 0);
  assert.match(await page.textContent('.connected'), /No plugins are connected/);
  const text = await page.evaluate(async () => (await import('/js/api.js')).post('/api/plugins/quick/explode').catch((e) => e.message));
  assert.equal(text, 'unknown action');
  await page.getByRole('button', { name: 'Rescan' }).click();
  await page.waitForSelector('.toast:has-text("Plugins folder rescanned")');
  assert.deepEqual(page.errors, []);
});

test('what changed before the event stream listened shows once it does', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const page = await openPlugins((p) => p.route('**/api/events?*', async (r) => { await held; return r.continue(); }));
  const row = page.locator('.plug-row[data-id="quick"]');
  assert.equal(await row.locator('.tag.status').textContent(), 'Stopped by itself');
  await w.api('POST', '/api/plugins/quick/start');
  await until(async () => { const q = await installed('quick'); return q.status === 'exited' && q.log.length > 4 && q; }, 'the second run to end');
  assert.equal(await row.locator('.logbox').count(), 0);
  await row.getByRole('button', { name: 'Output' }).click();
  const before = await row.locator('.logbox div').count();
  release();
  await until(async () => (await row.locator('.logbox div').count()) > before, 'the second run on the page');
  assert.equal(await row.locator('.logbox div').count(), (await installed('quick')).log.length);
  assert.deepEqual(page.errors, []);
});

test('a connected plug-in, outside texts, homepage links and a held pipe', async () => {
  const page = await openPlugins();
  const talker = page.locator('.plug-row[data-id="talker"]');
  await talker.getByRole('button', { name: 'Start' }).click();
  await until(async () => (await talker.locator('.tag.status').textContent()) === 'Running', 'the talker to run');
  const session = page.locator('.connected .session');
  await session.waitFor();
  assert.equal(await session.locator('b').textContent(), '<script>x</script>');
  assert.equal(await page.locator('.connected script').count(), 0);
  // The program refuses the talker's screen: its error stays with the session.
  const sess = await until(async () => (await w.api('GET', '/api/plugins')).sessions.find((s) => s.lastError && s.events === 4), 'the talker to send');
  assert.equal(sess.pid, (await installed('talker')).pid);
  // A plug-in that cannot start is news: the page shows it with the session as it is now.
  const web = page.locator('.plug-row[data-id="web"]');
  await web.getByRole('button', { name: 'Start' }).click();
  await page.waitForSelector('.toast.bad:has-text("no-such-tool-here")');
  await until(async () => (await web.locator('.tag.status').textContent()) === "Couldn't start", 'the failed start');
  assert.match(await web.locator('.exit.err').textContent(), /^cannot find "no-such-tool-here"/);
  await until(async () => /^4 messages/.test(await session.locator('.small').textContent()), 'the session counts');
  assert.equal(await session.locator('.tag').textContent(), 'Studio plugin');
  // The socket it came through, where it is on this system.
  const line = await session.textContent();
  assert.match(line, /v2.*4 messages · last (just now|\d+ s ago) · via (.*) · process \d+/);
  assert.equal(/ · via (.*) · process /.exec(line)[1], path.join(w.run, 'vantorel', 'vantorel-studio'));
  assert.equal(await session.locator('.err').textContent(), 'image name "../x.png" is not allowed');
  assert.match(await page.textContent('.connected .sheet-head'), /1 running/);
  assert.equal(await page.locator('.plug-row[data-id="quick"] a').count(), 0, 'a non-web homepage is no link');
  const link = web.locator('a');
  assert.equal(await link.getAttribute('href'), 'https://example.org/');
  assert.equal(await link.getAttribute('rel'), 'noopener noreferrer');
  await talker.getByRole('button', { name: 'Output' }).click();
  assert.match(await talker.locator('.logbox').textContent(), /<b>greeted<\/b>/);

  const rows = page.locator('.pipe-row');
  assert.equal(await rows.nth(0).getAttribute('data-pipe'), 'qtl-macropad');
  assert.equal(await rows.nth(0).locator('.dot.warn').count(), 1);
  assert.match(await rows.nth(0).textContent(), /Another program holds this socket\. Close it so tolvaq plugins connect to Studio\./);
  assert.equal(await rows.nth(1).getAttribute('data-pipe'), 'vantorel-studio');
  assert.equal(await rows.nth(1).locator('.dot.live').count(), 1);
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'plugins.png'), fullPage: true });

  // Stopped by hand it is off, not ended by itself, and its session is gone.
  await talker.getByRole('button', { name: 'Stop' }).click();
  await until(async () => (await talker.locator('.tag.status').textContent()) === 'Off', 'the talker to stop');
  assert.equal(await talker.locator('.exit').count(), 0);
  await until(async () => /No plugins are connected/.test(await page.textContent('.connected')), 'the session to end');
  assert.deepEqual(page.errors, []);
});

test('on Linux: sockets, not pipes, and a plug-in asking for administrator rights cannot start', async () => {
  const page = await openPlugins();
  assert.equal(await page.evaluate(() => navigator.platform.startsWith('Win')), false, 'the browser runs on Linux');
  const row = page.locator('.plug-row[data-id="admin"]');
  const cannot = 'Cannot start here: it asks for administrator rights, and starting as administrator is not available on this system.';
  assert.equal(await row.locator('.elevate').textContent(), cannot);
  // What the program answers when it is started anyway.
  await row.getByRole('button', { name: 'Start' }).click();
  await page.waitForSelector('.toast.bad:has-text("starting as administrator is not available on this system")');
  await until(async () => (await row.locator('.tag.status').textContent()) === "Couldn't start", 'the refused start');
  assert.equal(await row.locator('.exit.err').textContent(), 'starting as administrator is not available on this system');
  assert.equal(await row.locator('.elevate').textContent(), cannot);

  const text = await page.evaluate(() => document.querySelector('.plugins').innerText);
  assert.doesNotMatch(text, /Asks for administrator rights when it starts/);
  assert.match(text, /over a Unix socket/);
  assert.match(text, /run your own program against the socket\./);
  assert.match(text, /Studio's own socket\. Always available/);
  assert.match(text, /Another program holds this socket\./);
  // No line speaks of a pipe: that is the Windows word.
  assert.deepEqual(text.split('\n').filter((l) => /\bpipes?\b/i.test(l)), []);
  assert.deepEqual(page.errors, []);
});
