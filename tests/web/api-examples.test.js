// A new user's first API calls on a fresh program, which keeps the pad's screen by default: the
// API page's Shell and Python examples, run for real with Debian's bash, curl and python3, and
// "Try it" all answer ok, and the fake pad gets a banner over the screen it shows; with the pad
// unplugged they say so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { World, until, hasBanner } from './harness.js';

let w;
before(async () => {
  w = new World();
  await w.startStudio();
  await w.browser();
});
after(async () => { if (w) await w.close(); });

// The example as the page shows it: one block per line.
async function example(page, name) {
  const pre = page.locator('.examples .example', { has: page.locator('h3', { hasText: name }) }).locator('pre');
  return (await pre.locator('.ln').allTextContents()).join('\n');
}

// Runs a program in the test's home; its standard output. The limit holds on a busy two-core
// machine (a message waits for its screen to be drawn); a failure shows all the program printed.
function run(file, args, limitMs = 90000) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { timeout: limitMs, env: { ...process.env, HOME: w.dir, XDG_CONFIG_HOME: w.dir + '/config' } },
      (err, stdout, stderr) => (err
        ? reject(new Error(`${file} ${err.killed ? 'was stopped after ' + limitMs + ' ms' : 'failed: ' + err.message}\nstdout: ${stdout}\nstderr: ${stderr}`))
        : resolve(stdout)));
  });
}
const bash = (script) => run('/bin/bash', ['-c', script]);
// Debian's python3 as a fresh system has it: -S leaves out any package installed beside its
// standard library, -I the user's own.
const python = (script) => run('/usr/bin/python3', ['-I', '-S', '-c', script]);

// "Try it" pressed: the status of the program's answer and the toast the page shows.
async function tryIt(page) {
  const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/notify' && r.request().method() === 'POST');
  await page.click('button:has-text("Show on the pad for 6 seconds")');
  return (await answer).status();
}

test('the Shell and Python examples and Try it work on a fresh program, as a banner over the kept screen', async () => {
  const settings = await w.api('GET', '/api/settings');
  assert.equal(settings.display.sticky, true, 'a fresh program keeps the screen');
  // The first screen, Pulse, is on the pad: its frames have gone out.
  const state = await until(async () => {
    const s = await w.api('GET', '/api/state');
    return s.display?.mode?.kind === 'scene' ? s : null;
  }, 'a scene on the pad');
  const scene = state.display.mode.sceneId;
  const shown = await w.api('GET', '/api/scenes/' + encodeURIComponent(scene));
  assert.equal(shown.name, 'Pulse');
  // Its pictures are made and copied first, which takes a while on a loaded machine.
  await until(async () => (await w.padFrames()).some((f) => f.payload.includes('TOP APPS')), 'Pulse drawn on the pad', 60000);

  const page = await w.page();
  await w.goTo(page, 'api', '.apipage .access .key', '.examples .example pre');
  const shell = await example(page, 'Shell');
  assert.match(shell, /^key=\$\(cat '.*\/api-token\.txt'\)\ncurl -X POST http:\/\/127\.0\.0\.1:\d+\/api\/notify /);

  // The example, run as the user would paste it.
  let from = (await w.padFrames()).length;
  assert.deepEqual(JSON.parse(await bash(shell)), { ok: true });
  let sent = await until(async () => { const f = await w.padFramesSince(from); return hasBanner(f, '{ok} Build passed') && f; }, 'the banner on the pad');
  // A banner: the scene stays the screen, no message screen replaced it.
  assert.equal((await w.api('GET', '/api/state')).display.mode.kind, 'scene');
  assert.equal(sent.some((f) => /"cmd":"start"/.test(f.payload)), false, JSON.stringify(sent));

  // Try it.
  from = (await w.padFrames()).length;
  assert.equal(await tryIt(page), 200);
  await page.waitForSelector('.toast:not(.bad):has-text("Sent to the pad")');
  sent = await until(async () => { const f = await w.padFramesSince(from); return hasBanner(f, 'Hello from the API page') && f; }, 'the banner on the pad');
  assert.equal((await w.api('GET', '/api/state')).display.mode.kind, 'scene');
  assert.equal(sent.some((f) => /"cmd":"start"/.test(f.payload)), false, JSON.stringify(sent));

  // The Python example: it shows the system monitor, then a message over it.
  const py = await example(page, 'Python');
  from = (await w.padFrames()).length;
  const answers = (await python(py)).trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(answers, [{ ok: true }, { ok: true }]);
  sent = await until(async () => { const f = await w.padFramesSince(from); return hasBanner(f, 'Hello from Python') && f; }, 'the banner on the pad', 90000);
  const mode = (await w.api('GET', '/api/state')).display.mode;
  assert.deepEqual([mode.kind, mode.sceneId], ['scene', 'system-monitor']);

  // The pad unplugged: both say so in the program's words.
  w.pad.stdin.write('unplug\n');
  await until(async () => (await w.api('GET', '/api/device')).status !== 'connected', 'the pad to go');
  assert.deepEqual(JSON.parse(await bash(shell)), { error: 'pad not connected' });
  assert.deepEqual(JSON.parse((await python(py)).trim().split('\n')[1]), { error: 'pad not connected' });
  assert.equal(await tryIt(page), 400);
  await page.waitForSelector('.toast.bad:has-text("pad not connected")');
  w.pad.stdin.write('plug\n');
  assert.deepEqual(page.errors, []);
});
