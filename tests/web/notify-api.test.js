// A message sent while the screen is kept, at the moments the screen under it is not drawn yet
// (a fresh program's pad just connected, the timer just took the screen), is answered ok and
// reaches the fake pad as a banner, as it would a second later: never refused for the moment it
// came in, never a message screen taking the pad.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { World, until, hasBanner } from './harness.js';

// A held message ends unseen when its seconds run out before the screen under it is drawn;
// drawing the first screen takes a while on a loaded machine, so these last long enough.
const SECONDS = 60;

let w;
before(async () => {
  w = new World();
  await w.startStudio();
});
after(async () => { if (w) await w.close(); });

// Whether a frame is a message screen of its own for text, rather than a banner over a scene.
function messageScreen(f, text) {
  return /"cmd":"start"/.test(f.payload) && f.payload.includes(text) && !f.payload.includes('{bell}');
}

// Posts a message; the program's answer (a refusal throws with its status and text).
function notify(text) {
  return w.api('POST', '/api/notify', { text, seconds: SECONDS });
}

// Waits for text's banner among the frames after the first `from`; those frames.
function bannerSince(from, text) {
  return until(async () => {
    const f = await w.padFramesSince(from);
    return hasBanner(f, text) && f;
  }, `the banner "${text}" on the pad`, 60000);
}

// The banner came and the scene is still the screen.
async function shownAsBanner(from, text) {
  const sent = await bannerSince(from, text);
  assert.equal(sent.some((f) => messageScreen(f, text)), false, JSON.stringify(sent));
  assert.equal((await w.api('GET', '/api/state')).display.mode.kind, 'scene');
}

test('a message as soon as a fresh program has the pad shows as a banner over the first screen', async () => {
  await until(async () => (await w.api('GET', '/api/device')).status === 'connected', 'the pad', 60000);
  assert.deepEqual(await notify('Kettle is on'), { ok: true });
  await shownAsBanner(0, 'Kettle is on');
  assert.equal((await w.api('GET', '/api/settings')).display.sticky, true, 'a fresh program keeps the screen');
});

test('messages at 0, 0.5 and 1.5 s after the timer starts each show as a banner', async () => {
  // The first screen, Pulse, settled on the pad: only the timer's screen change is new here.
  await until(async () => (await w.padFrames()).some((f) => f.payload.includes('TOP APPS')), 'Pulse drawn on the pad', 60000);
  const from = (await w.padFrames()).length;
  await w.api('POST', '/api/timer', { action: 'start', duration: '5m', label: 'Tea' });
  const started = performance.now();
  // The moments are what is shown here: each post waits to reach its own, none waits for
  // another's answer. A refusal stays in the list, beside the others' answers.
  const moments = [[0, 'Tea at 0 s'], [500, 'Tea at 0.5 s'], [1500, 'Tea at 1.5 s']];
  const answers = await Promise.all(moments.map(async ([ms, text]) => {
    await new Promise((r) => setTimeout(r, Math.max(0, started + ms - performance.now())));
    return notify(text).catch((e) => e.message);
  }));
  assert.deepEqual(answers, moments.map(() => ({ ok: true })));
  for (const [, text] of moments) await shownAsBanner(from, text);
  // The timer took the screen, with the banners over it.
  await until(async () => (await w.api('GET', '/api/state')).display.mode.sceneId === 'timer', 'the timer on the pad');
});
