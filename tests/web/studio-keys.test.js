// Keys typed inside a picker or a dialog stay there, and the keyboard never falls out of the
// editor: in Chromium against the real program and the fake pad, with the scene on the pad and
// its edits mirrored to it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { World, until } from './harness.js';

let w;
before(async () => {
  w = new World();
  await w.startStudio();
  await w.browser();
});
after(async () => {
  if (w) await w.close();
});

// A scene of two plain texts, on the pad, open in the editor with "Mirror edits" on.
async function sceneOnPad(name) {
  const s = await w.api('POST', '/api/scenes', {
    id: '', name, layout: 'canvas', fullscreen: true, grid: { cols: ['*'], rows: ['*'], gap: 0, pad: 0 },
    widgets: [
      { type: 'text', text: 'Alpha', x: 20, y: 20, w: 200, h: 60, fg: '#F8FAFC' },
      { type: 'text', text: 'Beta', x: 20, y: 120, w: 200, h: 60, fg: '#F8FAFC' },
    ],
  });
  await w.api('POST', '/api/scenes/' + encodeURIComponent(s.id) + '/activate');
  await until(async () => (await w.padFrames()).some((f) => f.payload.includes('Beta')), 'the scene on the pad');
  for (const p of w.context.pages()) await p.close();
  const page = await w.page();
  await page.goto(w.base + '/#token=' + w.token);
  await page.waitForSelector('.scene-btn');
  await page.click(`.scene-btn[data-id="${s.id}"]`);
  await page.waitForFunction((n) => document.querySelector('#scene-name')?.value === n, name);
  await page.waitForSelector('.bench-head .tag.live:not([hidden])');
  assert.ok(await page.isChecked('.bench-head .switch input'), 'Mirror edits is on');
  return { page, id: s.id };
}

// What the keys could have taken: the widgets, the one selected, and what the inspector shows.
const editorState = (page) => page.evaluate(() => ({
  widgets: document.querySelectorAll('.overlay .hit').length,
  selected: [...document.querySelectorAll('.overlay .hit.sel')].map((x) => x.dataset.index),
  inspector: document.querySelector('.insp h2')?.textContent,
}));

const OPENERS = {
  'value picker': {
    open: async (page) => {
      await page.click('.insp button:has-text("Live value")');
      await page.waitForSelector('.pop .pop-item');
      await page.waitForFunction(() => document.activeElement?.matches('.pop input'));
      // From its search to a result, as people do.
      await page.keyboard.press('Tab');
      await page.waitForFunction(() => document.activeElement?.matches('.pop .pop-item'));
    },
    shown: '.pop',
    focusAfter: '#w-text',
  },
  'symbol picker': {
    open: async (page) => {
      await page.click('.insp button:has-text("Symbol")');
      await page.waitForFunction(() => document.activeElement?.matches('.pop .sym-grid button'));
    },
    shown: '.pop',
    focusAfter: '#w-text',
  },
  'New-scene dialog': {
    open: async (page) => {
      await page.click('.rail-head button');
      await page.waitForSelector('.modal .tpl');
      await page.waitForFunction(() => document.activeElement?.closest('.modal'));
    },
    shown: '.modal',
    focusAfter: '.rail-head button',
  },
};
const KEYS = ['Escape', 'Backspace', 'Delete', 'ArrowRight'];

test('keys inside a picker or the New-scene dialog never reach the stage or the pad', async () => {
  const { page } = await sceneOnPad('Keys stay inside');
  let mark = 0;
  for (const [opener, o] of Object.entries(OPENERS)) {
    for (const key of KEYS) {
      const what = `${opener}, ${key}`;
      // Selected from the keyboard: a click could land beside the widget while the page still
      // settles around the stage (the check's and the preview's answers) on a busy machine.
      await page.focus('.overlay .hit[data-index="0"]');
      await page.waitForSelector('.overlay .hit.sel[data-index="0"]');
      await page.waitForSelector('#w-text');
      const before = await editorState(page);
      const sent = (await w.padFrames()).length;

      await o.open(page);
      await page.keyboard.press(key);
      if (key === 'Escape') {
        assert.equal(await page.locator(o.shown).count(), 0, `${what}: closes it`);
        assert.ok(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), o.focusAfter),
          `${what}: the focus goes back to ${o.focusAfter}`);
      } else {
        assert.equal(await page.locator(o.shown).count(), 1, `${what}: it stays open`);
        await page.keyboard.press('Escape');
        assert.equal(await page.locator(o.shown).count(), 0, `${what}: Escape then closes it`);
      }
      assert.deepEqual(await editorState(page), before, what);

      // An edit of the first text is mirrored: what the pad got since the keys is that edit's
      // screen alone (a start, then each text), so the keys sent it nothing.
      const text = 'Alpha ' + ++mark;
      await page.fill('#w-text', text);
      const frames = await until(async () => {
        const f = (await w.padFrames()).slice(sent);
        const at = f.findIndex((x) => x.payload.includes(text));
        return at >= 0 && f.slice(at).some((x) => x.payload.includes('Beta')) && f;
      }, `${what}: the mirrored edit on the pad`);
      assert.deepEqual(frames.map((f) => JSON.parse(f.payload)).map((f) => (f.cmd === 'start' ? 'start' : f.text)), ['start', text, 'Beta'], what);
    }
  }
  assert.deepEqual(page.errors, []);
});

test('picking the scene already open keeps it and its selection', async () => {
  const { page, id } = await sceneOnPad('Picked again');
  await page.focus('.overlay .hit[data-index="1"]');
  await page.waitForSelector('.overlay .hit.sel[data-index="1"]');
  const loads = [];
  page.on('request', (r) => { if (r.method() === 'GET' && new URL(r.url()).pathname.startsWith('/api/scenes/')) loads.push(r.url()); });
  await page.click(`.scene-btn[data-id="${id}"]`);
  // A request the page sends after the click: any load the click started is seen before it.
  const marker = page.waitForRequest((r) => r.url().endsWith('/after-the-click'));
  await page.evaluate(() => fetch('/after-the-click').catch(() => {}));
  await marker;
  assert.deepEqual(loads, [], 'the open scene is not loaded again');
  assert.deepEqual(await editorState(page).then((e) => e.selected), ['1']);
  assert.deepEqual(page.errors, []);
});

const focusInEditor = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a && a !== document.body && !!a.closest('.studio .bench, .studio .insp') ? (a.id || a.className) : null;
});

test('the keyboard stays in the editor: a new scene, a deleted widget, Escape in a picker', async () => {
  const { page } = await sceneOnPad('Focus stays');

  // A template chosen with the keyboard: the focus is on the new scene's stage, and the Text
  // tool a few Shift+Tabs away.
  await page.click('.rail-head button');
  await page.waitForSelector('.modal .tpl');
  await page.locator('.modal .tpl:has(b:text-is("New canvas scene"))').focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#scene-name')?.value === 'New canvas scene');
  await page.waitForFunction(() => document.activeElement?.matches('.studio .stage'));
  let steps = 0;
  while (!(await page.evaluate(() => document.activeElement?.textContent === 'Text')) && steps < 8) {
    await page.keyboard.press('Shift+Tab');
    steps++;
  }
  assert.ok(steps < 8, 'the Text tool is near the stage');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.id === 'w-text');
  assert.equal(await page.locator('.overlay .hit').count(), 2);

  // Deleted from the keyboard: Tab reaches the widget, Delete takes it, the stage keeps the focus.
  await page.locator('.overlay .hit[data-index="1"]').focus();
  await page.keyboard.press('Delete');
  await page.waitForFunction(() => document.querySelectorAll('.overlay .hit').length === 1);
  assert.equal(await focusInEditor(page), 'stage');
  // Deleted with the inspector's button: the focus goes to the stage, not the page.
  await page.click('.overlay .hit[data-index="0"]');
  await page.click('.insp button[aria-label="Delete widget"]');
  await page.waitForFunction(() => document.querySelectorAll('.overlay .hit').length === 0);
  assert.equal(await focusInEditor(page), 'stage');
  // Escape on a selected widget leaves the selection, not the editor.
  await page.click('.toolbar button:has-text("Text")');
  await page.waitForFunction(() => document.activeElement?.id === 'w-text');
  await page.locator('.overlay .hit[data-index="0"]').focus();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.overlay .hit.sel'));
  assert.equal(await focusInEditor(page), 'stage');

  // Escape in a picker: back in the text box it fills.
  await page.click('.overlay .hit[data-index="0"]');
  await page.click('.insp button:has-text("Live value")');
  await page.waitForFunction(() => document.activeElement?.matches('.pop input'));
  await page.keyboard.press('Escape');
  assert.equal(await focusInEditor(page), 'w-text');
  assert.deepEqual(page.errors, []);
});
