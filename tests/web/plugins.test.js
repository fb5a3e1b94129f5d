// The Plugins page in Chromium against the real program and a real plug-in process. Sessions and
// a held pipe are hard to make on this platform: they come from a stand-in state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { World, ARTIFACTS, until } from './harness.js';

let w;
before(async () => {
  w = new World();
  // A plug-in that prints a line with markup in it and ends by itself.
  const dir = path.join(w.data, 'plugins', 'quick');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'plugin.json'), JSON.stringify({
    id: 'quick', name: '<b>Quick</b>', description: '<img src=x onerror=alert(1)>', command: '/bin/sh',
    args: ['-c', 'echo "<i>hello</i>"; exit 3'], homepage: 'javascript:alert(1)',
  }));
  await w.startStudio();
  await w.browser();
});
after(async () => { if (w) await w.close(); });

async function openPlugins(plugins) {
  const page = await w.page();
  if (plugins) {
    await page.route('**/api/state', async (r) => {
      const s = await (await r.fetch()).json();
      s.plugins = plugins;
      return r.fulfill({ json: s });
    });
  }
  await page.goto(w.base + '/#token=' + w.token);
  await page.evaluate(() => { location.hash = '#plugins'; });
  await page.waitForSelector('.plugins .installed-list');
  return page;
}

test('the real program: a plug-in that ends by itself', async () => {
  const page = await openPlugins();
  const row = page.locator('.plug-row[data-id="quick"]');
  await row.waitFor();
  assert.equal(await row.locator('b').first().textContent(), '<b>Quick</b>');
  assert.match(await row.textContent(), /<img src=x onerror=alert\(1\)>/);
  assert.equal(await row.locator('a').count(), 0, 'a non-web homepage is no link');
  await row.getByRole('button', { name: 'Start' }).click();
  await until(async () => (await row.locator('.tag.status').textContent()) === 'Stopped by itself', 'the plug-in to end');
  assert.equal(await row.locator('.exit.amber').count(), 1);
  assert.equal(await row.getByRole('button', { name: 'Start' }).count(), 1);
  await row.getByRole('button', { name: 'Output' }).click();
  await until(async () => /<i>hello<\/i>/.test(await row.locator('.logbox').textContent()), 'the output');
  assert.match(await page.textContent('.connected'), /No plugins are connected/);
  const text = await page.evaluate(async () => (await import('/js/api.js')).post('/api/plugins/quick/explode').catch((e) => e.message));
  assert.equal(text, 'unknown action');
  await page.getByRole('button', { name: 'Rescan' }).click();
  await page.waitForSelector('.toast:has-text("Plugins folder rescanned")');
  assert.deepEqual(page.errors, []);
});

test('sessions, outside texts, homepage links and a held pipe', async () => {
  const quick = {
    id: 'quick', name: '<b>Quick</b>', description: '<img src=x onerror=alert(1)>', command: '/bin/sh',
    homepage: 'javascript:alert(1)', enabled: false, status: 'running', log: [],
  };
  const web = { id: 'web', name: 'Web', homepage: 'https://example.org/', status: 'error', exit: 'not found', log: [] };
  const st = (q) => ({
    installed: [q, web],
    sessions: [{ id: 's1', app: '<script>x</script>', role: 'media', version: '2', pipe: 'vantorel-studio', events: 3, lastEvent: 0, lastError: 'bad frame' }],
    pipes: { 'qtl-macropad': 'in use by another program', 'vantorel-studio': 'listening' },
    folder: '/tmp/plugins',
  });
  let now = st(quick);
  const page = await openPlugins(now);
  await page.route('**/api/plugins', (r) => r.fulfill({ json: now }));
  const stops = [];
  await page.route('**/api/plugins/quick/stop', (r) => {
    stops.push(r.request().method());
    now = st({ ...quick, status: 'exited', exit: 'exited with code 3', log: ['<i>hello</i>'] });
    return r.fulfill({ json: now });
  });
  const row = page.locator('.plug-row[data-id="quick"]');
  assert.equal(await row.locator('.tag.status').textContent(), 'Running');
  assert.equal(await row.locator('b').first().textContent(), '<b>Quick</b>');
  assert.match(await row.textContent(), /<img src=x onerror=alert\(1\)>/);
  assert.equal(await row.locator('a').count(), 0, 'a non-web homepage is no link');
  const link = page.locator('.plug-row[data-id="web"] a');
  assert.equal(await link.getAttribute('rel'), 'noopener noreferrer');
  assert.equal(await page.locator('.plug-row[data-id="web"] .exit.err').textContent(), 'not found');
  assert.match(await page.textContent('.session'), /<script>x<\/script>.*Now playing.*v2/);
  assert.match(await page.textContent('.session'), /3 messages · last none yet · via \\\\\.\\pipe\\vantorel-studio/);

  await row.getByRole('button', { name: 'Stop' }).click();
  await until(async () => (await row.locator('.tag.status').textContent()) === 'Stopped by itself', 'the new state');
  assert.deepEqual(stops, ['POST']);
  assert.equal(await row.locator('.exit.amber').textContent(), 'exited with code 3');
  assert.equal(await row.getByRole('button', { name: 'Start' }).count(), 1);
  await row.getByRole('button', { name: 'Output' }).click();
  assert.equal(await row.locator('.logbox').textContent(), '<i>hello</i>');

  const rows = page.locator('.pipe-row');
  assert.equal(await rows.nth(0).getAttribute('data-pipe'), 'qtl-macropad');
  assert.equal(await rows.nth(0).locator('.dot.warn').count(), 1);
  assert.match(await rows.nth(0).textContent(), /Close Vantorel Config so tolvaq plugins connect to Studio/);
  assert.equal(await rows.nth(1).locator('.dot.live').count(), 1);
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'plugins.png'), fullPage: true });
  assert.deepEqual(page.errors, []);
});
