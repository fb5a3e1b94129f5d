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

// A scene of two plain texts (and `more` after them), on the pad, open in the editor with
// "Mirror edits" on.
async function sceneOnPad(name, more = []) {
  const s = await w.api('POST', '/api/scenes', {
    id: '', name, layout: 'canvas', fullscreen: true, grid: { cols: ['*'], rows: ['*'], gap: 0, pad: 0 },
    widgets: [
      { type: 'text', text: 'Alpha', x: 20, y: 20, w: 200, h: 60, fg: '#F8FAFC' },
      { type: 'text', text: 'Beta', x: 20, y: 120, w: 200, h: 60, fg: '#F8FAFC' },
      ...more,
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

// A widget chosen from the keyboard: the focus on it, then Enter (a focus alone selects nothing).
async function chooseWidget(page, i) {
  await page.focus(`.overlay .hit[data-index="${i}"]`);
  await page.keyboard.press('Enter');
  await page.waitForSelector(`.overlay .hit.sel[data-index="${i}"]`);
}

// What the keys could have taken: the widgets, the one selected, and what the inspector shows.
const editorState = (page) => page.evaluate(() => ({
  widgets: document.querySelectorAll('.overlay .hit').length,
  selected: [...document.querySelectorAll('.overlay .hit.sel')].map((x) => x.dataset.index),
  inspector: document.querySelector('.insp h2')?.textContent,
}));

// Resolves once every request the page sent so far has been seen: requests are reported in
// order, so one sent now comes after them.
async function requestsSeen(page) {
  const marker = page.waitForRequest((r) => r.url().endsWith('/after-this'));
  await page.evaluate(() => fetch('/after-this').catch(() => {}));
  await marker;
}

// An edit of the first text, mirrored: what the pad got since `sent` is that edit's screen (a
// start, then each text), after nothing but whole copies of `screen` (the frames of the screen
// as stored, which a save may send again), so nothing else sent the pad anything.
let mark = 0;
async function onlyTheNextEdit(page, sent, what, screen = []) {
  const text = 'Alpha ' + ++mark;
  await page.fill('#w-text', text);
  const frames = await until(async () => {
    const f = (await w.padFrames()).slice(sent);
    const at = f.findIndex((x) => x.payload.includes(text));
    return at >= 0 && f.slice(at).some((x) => x.payload.includes('Beta')) && f;
  }, `${what}: the mirrored edit on the pad`);
  const at = frames.findIndex((x) => x.payload.includes(text)) - 1;
  // The engine writes a shown scene's texts again a few seconds after it shows (the pad may
  // have missed a write): such a repeat of an update it already sent is no new screen.
  const earlier = new Set((await w.padFrames()).slice(0, sent).map((f) => f.payload));
  const repeat = (p) => JSON.parse(p).cmd === 'update' && earlier.has(p);
  const before = frames.slice(0, at).map((f) => f.payload).filter((p) => !repeat(p));
  const whole = screen.filter((p) => !repeat(p));
  const copies = whole.length ? Math.ceil(before.length / whole.length) : 0;
  assert.deepEqual(before, Array(copies).fill(whole).flat(), what);
  assert.deepEqual(frames.slice(at).map((f) => JSON.parse(f.payload)).map((f) => (f.cmd === 'start' ? 'start' : f.text)), ['start', text, 'Beta'], what);
}

const OPENERS = {
  'value picker': {
    word: 'picker',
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
    word: 'picker',
    open: async (page) => {
      await page.click('.insp button:has-text("Symbol")');
      await page.waitForFunction(() => document.activeElement?.matches('.pop .sym-grid button'));
    },
    shown: '.pop',
    focusAfter: '#w-text',
  },
  'New-scene dialog': {
    word: 'dialog',
    open: async (page) => {
      await page.click('.rail-head button');
      await page.waitForSelector('.modal .tpl');
      await page.waitForFunction(() => document.activeElement?.closest('.modal'));
    },
    shown: '.modal',
    focusAfter: '.rail-head button',
  },
};
const KEYS = ['Escape', 'Backspace', 'Delete', 'ArrowRight', 'Control+s'];

test('keys inside a picker or the New-scene dialog never reach the stage or the pad', async () => {
  const { page } = await sceneOnPad('Keys stay inside');
  for (const [opener, o] of Object.entries(OPENERS)) {
    for (const key of KEYS) {
      const what = `${opener}, ${key}`;
      // Selected from the keyboard: a click could land beside the widget while the page still
      // settles around the stage (the check's and the preview's answers) on a busy machine.
      await chooseWidget(page, 0);
      await page.waitForSelector('.overlay .hit.sel[data-index="0"]');
      await page.waitForSelector('#w-text');
      const before = await editorState(page);
      const sent = (await w.padFrames()).length;

      await o.open(page);
      const saves = [];
      const onSave = (r) => { if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/scenes') saves.push(r.url()); };
      page.on('request', onSave);
      await page.evaluate(() => document.getElementById('toasts').replaceChildren());
      await page.keyboard.press(key);
      if (key === 'Control+s') {
        // Nothing saved, and the page says why.
        await page.waitForSelector(`.toast:has-text("Not saved: close the ${o.word} first (Esc)")`);
        await requestsSeen(page);
        assert.deepEqual(saves, [], `${what}: nothing saved`);
      }
      page.off('request', onSave);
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
      await onlyTheNextEdit(page, sent, what);
    }
  }
  assert.deepEqual(page.errors, []);
});

test('picking the scene already open, changed or not, keeps it, its edits and its selection, and asks nothing', async () => {
  const { page, id } = await sceneOnPad('Picked again');
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  const loads = [];
  page.on('request', (r) => { if (r.method() === 'GET' && new URL(r.url()).pathname.startsWith('/api/scenes/')) loads.push(r.url()); });
  await chooseWidget(page, 1);
  await page.waitForSelector('.overlay .hit.sel[data-index="1"]');
  for (const edit of ['', 'Beta, changed']) {
    const what = edit ? 'changed' : 'unchanged';
    if (edit) await page.fill('#w-text', edit);
    assert.equal(await page.textContent('#save'), edit ? 'Save' : 'Saved', what);
    await page.click(`.scene-btn[data-id="${id}"]`);
    await requestsSeen(page);
    assert.deepEqual(loads, [], `${what}: the open scene is not loaded again`);
    assert.deepEqual(dialogs, [], `${what}: nothing asked`);
    assert.deepEqual(await editorState(page).then((e) => e.selected), ['1'], what);
    assert.equal(await page.inputValue('#w-text'), edit || 'Beta', what);
    assert.equal(await page.textContent('#save'), edit ? 'Save' : 'Saved', what);
  }
  assert.deepEqual(page.errors, []);
});

// Where the focus is: the element's id, and its caret in a text field.
const focusNow = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return { id: a?.id || null, caret: typeof a?.selectionStart === 'number' ? [a.selectionStart, a.selectionEnd] : null };
});

// The pad's frames of the stored scene as the program makes them.
async function storedScreen(id) {
  const scene = await w.api('GET', '/api/scenes/' + encodeURIComponent(id));
  return { scene, screen: (await w.api('POST', '/api/preview', scene)).frames };
}

// Each element takes an edit that the save stores (a typed value is saved with Ctrl+S as the
// field shows it, not only once the field is left), then the save: Ctrl+S, or a press on Save.
const SAVED_ON = {
  X: {
    at: '.insp input[aria-label="X"]', caret: [1, 1],
    edit: (page, at) => page.fill(at, '28'), stored: (s) => s.widgets[0].x === 28,
  },
  Width: {
    at: '.insp input[aria-label="Width"]', caret: [2, 2],
    edit: (page, at) => page.fill(at, '208'), stored: (s) => s.widgets[0].w === 208,
  },
  'colour hex': {
    at: '.insp input.hex[aria-label="Text colour"]', caret: [3, 5],
    edit: (page, at) => page.fill(at, '#112233'), stored: (s) => s.widgets[0].fg === '#112233',
  },
  'a select': {
    at: '.insp select[aria-label="When text is too long"]',
    edit: async (page, at) => { await page.selectOption(at, 'CLIP'); await page.focus(at); }, stored: (s) => s.widgets[0].long_mode === 'CLIP',
  },
  'a button': {
    at: '.insp [aria-label="Alignment"] button:has-text("Centre")',
    edit: (page, at) => page.click(at), stored: (s) => s.widgets[0].align === 'CENTER',
  },
  'the Save button': {
    at: '#save', by: 'click',
    edit: (page) => page.fill('.insp input[aria-label="Y"]', '24'), stored: (s) => s.widgets[0].y === 24,
  },
};

test('after a save the focus is back on its element with its caret, and Backspace there never reaches the stage', async () => {
  const { page, id } = await sceneOnPad('Saved in place');
  for (const [name, c] of Object.entries(SAVED_ON)) {
    const what = `${name}, ${c.by === 'click' ? 'Save' : 'Ctrl+S'}, then Backspace`;
    await chooseWidget(page, 0);
    await page.waitForSelector('.overlay .hit.sel[data-index="0"]');
    await c.edit(page, c.at);
    const before = await editorState(page);
    const old = await page.$(c.at);
    const focusId = await old.evaluate((el) => el.id);
    assert.ok(focusId, `${what}: the element has an id`);
    if (c.by === 'click') {
      await page.click(c.at);
    } else {
      if (c.caret) await page.$eval(c.at, (el, [a, b]) => el.setSelectionRange(a, b), c.caret);
      assert.deepEqual(await focusNow(page), { id: focusId, caret: c.caret || null }, what);
      await page.keyboard.press('Control+s');
    }
    // The save drew the editor anew: the focus is on the element of that id, with its caret.
    await page.waitForFunction((el) => !el.isConnected && document.querySelector('#save').textContent === 'Saved', old);
    assert.deepEqual(await focusNow(page), { id: focusId, caret: c.caret || null }, what);
    assert.ok(await page.$eval(c.at, (el) => el === document.activeElement), what);
    const { scene, screen } = await storedScreen(id);
    assert.ok(c.stored(scene), `${what}: the edit is stored`);
    // The edit reached the pad whole: from here on, it gets that screen again at most.
    const sent = await until(async () => {
      const f = (await w.padFrames()).map((x) => x.payload);
      for (let end = f.length; end >= screen.length; end--) {
        if (screen.every((x, i) => f[end - screen.length + i] === x)) return end;
      }
      return 0;
    }, `${what}: the edit on the pad`);

    const shown = c.caret && (await page.inputValue(c.at));
    await page.keyboard.press('Backspace');
    assert.deepEqual(await editorState(page), before, what);
    if (c.caret) {
      // Backspace edited the field, at its caret; undone, the field holds what is stored.
      const v = await page.inputValue(c.at);
      assert.equal(v, shown.slice(0, c.caret[0] === c.caret[1] ? c.caret[0] - 1 : c.caret[0]) + shown.slice(c.caret[1]), what);
      await page.keyboard.press('Control+z');
      assert.equal(await page.inputValue(c.at), shown, what);
    }
    await onlyTheNextEdit(page, sent, what, screen);
  }
  assert.deepEqual(page.errors, []);
});

// The widgets' places on the stage.
const places = (page) => page.$$eval('.overlay .hit', (hs) => hs.map((x) => [x.style.left, x.style.top, x.style.width, x.style.height].join(' ')));

// Controls beside the stage, each focused without being pressed.
const CONTROLS = {
  '"+"': '.insp button[aria-label="X up"]',
  Duplicate: '.insp button[aria-label="Duplicate widget"]',
  'a scene row': '.scene-btn[aria-current="false"]',
  'a toolbar button': '.bench .toolbar button:has-text("Text")',
};
const WIDGET_KEYS = ['Backspace', 'Delete', 'ArrowRight'];

test('on a button or a list row the widget keys do what the control does: no widget is removed or moved', async () => {
  const { page } = await sceneOnPad('Keys on controls');
  for (const [name, at] of Object.entries(CONTROLS)) {
    await chooseWidget(page, 0);
    await page.waitForSelector('.overlay .hit.sel[data-index="0"]');
    const before = [await editorState(page), await places(page)];
    const sent = (await w.padFrames()).length;
    await page.locator(at).first().focus();
    for (const key of WIDGET_KEYS) {
      const what = `${name}, ${key}`;
      await page.keyboard.press(key);
      assert.deepEqual([await editorState(page), await places(page)], before, what);
      assert.ok(await page.locator(at).first().evaluate((el) => el === document.activeElement), `${what}: the focus stays`);
    }
    await onlyTheNextEdit(page, sent, name);
  }
  // On the widget itself they act: the arrow moves it, Delete takes it.
  await chooseWidget(page, 0);
  await page.waitForSelector('.overlay .hit.sel[data-index="0"]');
  const [x0] = (await places(page))[0].split(' ');
  await page.keyboard.press('ArrowRight');
  assert.notEqual((await places(page))[0].split(' ')[0], x0, 'ArrowRight on the widget moves it');
  await page.keyboard.press('Delete');
  assert.equal((await editorState(page)).widgets, 1, 'Delete on the widget takes it');
  assert.deepEqual(page.errors, []);
});


const focusInEditor = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a && a !== document.body && !!a.closest('.studio .bench, .studio .insp') ? (a.id || a.className) : null;
});

test('a Tab out of a field whose change redraws the inspector lands on the next control, not the page', async () => {
  const { page } = await sceneOnPad('Tab out of a redraw');
  await chooseWidget(page, 0);
  await page.waitForSelector('.overlay .hit.sel[data-index="0"]');
  const before = await editorState(page);
  await page.fill('.insp input[aria-label="Border"]', '3');
  await page.keyboard.press('Tab');
  await page.waitForSelector('.insp input[aria-label="Border colour"]');
  await until(async () => (await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))) === 'Border up', 'the focus goes on to the next control');
  await page.keyboard.press('Backspace');
  assert.deepEqual(await editorState(page), before, 'Backspace after the Tab takes no widget');
  // Back the other way, from a value that redraws again (no border: no border colour).
  await page.fill('.insp input[aria-label="Border"]', '0');
  await page.keyboard.press('Shift+Tab');
  await page.waitForSelector('.insp input[aria-label="Border colour"]', { state: 'detached' });
  await until(async () => (await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))) === 'Border down', 'the focus goes back to the control before');
  await page.keyboard.press('Backspace');
  assert.deepEqual(await editorState(page), before, 'Backspace after the Shift+Tab takes no widget');
  assert.deepEqual(page.errors, []);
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
  // Its text is selected: typing replaces "New text".
  await page.waitForFunction(() => document.activeElement.selectionStart === 0 && document.activeElement.selectionEnd === 'New text'.length);
  await page.keyboard.type('Abc');
  assert.equal(await page.inputValue('#w-text'), 'Abc');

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
  // Shift+Tab out of a picker: back on the button that opened it, the picker closed.
  for (const [opener, first] of [['Live value', '.pop input'], ['Symbol', '.pop .sym-grid button']]) {
    await page.click(`.insp button:has-text("${opener}")`);
    await page.waitForFunction((sel) => document.activeElement?.matches(sel), first);
    await page.keyboard.press('Shift+Tab');
    await page.waitForSelector('.pop', { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), opener, opener);
  }
  // Adding a text and making a widget a text are two buttons with names of their own.
  assert.equal(await page.getByRole('button', { name: 'Add a text widget', exact: true }).count(), 1);
  assert.equal(await page.getByRole('button', { name: 'Text', exact: true }).count(), 1);
  assert.deepEqual(page.errors, []);
});

// Where the focus is, as the user would name it; null on the page itself.
const focusName = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body || a === document.documentElement) return null;
  return a.getAttribute('aria-label') || a.textContent.trim() || a.id;
});

// Controls that switch themselves off or are drawn away while they have the focus, each pressed
// as people do; `lands` is where the focus must be afterwards (never the page), and the widget
// chosen beforehand (none where the control is the scene's own) must outlive the next key.
const reconnect = (how) => ({
  ready: async (page) => {
    // An edit not saved yet: Reconnect's Show on pad saves it quietly, as it was at the press.
    await chooseWidget(page, 0);
    await page.fill('#w-text', 'Alpha edited');
  },
  press: async (page) => {
    if (how === 'click') { await page.click('#reconnect'); return; }
    await page.focus('#reconnect');
    await page.keyboard.press(how);
  },
  running: (page) => page.waitForSelector('#reconnect[aria-disabled="true"]'),
  lands: 'Reconnect',
  done: async (page, id) => {
    await page.waitForSelector('#reconnect[aria-disabled="false"]');
    await page.waitForSelector('.padnote.ok');
    const stored = await w.api('GET', '/api/scenes/' + encodeURIComponent(id));
    assert.deepEqual(stored.widgets.map((x) => x.text), ['Alpha edited', 'Beta', 'Gamma', 'Delta']);
  },
});
// Reconnect, then Ctrl+S while it runs (its send held back until the save is on its way), with
// an edit typed after the press: the save stores it, and the send that follows is that scene as
// saved, confirmed by the note; never a send dropped without a word.
const reconnectThenSave = {
  ready: (page) => chooseWidget(page, 0),
  press: async (page) => {
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/api/device/reconnect', async (route) => { await held; await route.continue(); });
    page.sent = [];
    page.on('request', (r) => { if (r.method() === 'POST') page.sent.push(new URL(r.url()).pathname + new URL(r.url()).search); });
    await page.click('#reconnect');
    await page.evaluate(() => {
      const t = document.querySelector('#w-text');
      t.value = 'Alpha typed after';
      t.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const saving = page.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === '/api/scenes');
    await page.keyboard.press('Control+s');
    await saving;
    release();
  },
  running: (page) => page.waitForSelector('#reconnect[aria-disabled="true"]'),
  lands: 'Reconnect',
  done: async (page, id) => {
    await page.waitForSelector('#reconnect[aria-disabled="false"]');
    const name = await page.inputValue('#scene-name');
    await page.waitForSelector(`.padnote.ok:has-text(${JSON.stringify('"' + name + '" is on the pad.')})`);
    const stored = await w.api('GET', '/api/scenes/' + encodeURIComponent(id));
    assert.deepEqual(stored.widgets.map((x) => x.text), ['Alpha typed after', 'Beta', 'Gamma', 'Delta']);
    // One save, the user's, and no activate: the scene is on the pad, and the program sends it
    // as saved by itself.
    const sent = page.sent.filter((p) => p === '/api/scenes' || /\/activate(\?|$)/.test(p));
    assert.deepEqual(sent, ['/api/scenes']);
    await page.unroute('**/api/device/reconnect');
  },
};

// A picker opened from its button and left by Tab from its last entry or Shift+Tab from its
// first: closed, the focus on the control after (before) it, never the page.
const pickerLeft = (button, entry, back, lands) => ({
  ready: (page) => chooseWidget(page, 0),
  press: async (page) => {
    await page.click(button);
    await page.waitForSelector(`.pop ${entry}`);
    await page.waitForFunction(() => document.activeElement?.closest('.pop'));
    if (back) assert.ok(await page.locator(`.pop ${entry}`).first().evaluate((el) => el === document.activeElement), 'the picker opens on its first entry');
    else await page.locator(`.pop ${entry}`).last().focus();
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  },
  running: (page) => page.waitForSelector('.pop', { state: 'detached' }),
  lands,
});

// A control's name as a pattern: the whole name, or a pattern where the name changes as it goes.
const named = (lands) => (lands instanceof RegExp ? lands : new RegExp('^' + lands.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$'));

const DRAWN_AWAY = {
  'Reconnect by click': reconnect('click'),
  'Reconnect by Enter': reconnect('Enter'),
  'Reconnect by Space': reconnect('Space'),
  'Reconnect then Ctrl+S': reconnectThenSave,
  'Tab out of the value picker': pickerLeft('.insp button:has-text("Live value")', '.pop-item', false, 'Symbol'),
  'Shift+Tab out of the value picker': pickerLeft('.insp button:has-text("Live value")', 'input', true, 'Live value'),
  'Tab out of the symbol picker': pickerLeft('.insp button:has-text("Symbol")', '.sym-grid button', false, 'X down'),
  'Shift+Tab out of the symbol picker': pickerLeft('.insp button:has-text("Symbol")', '.sym-grid button', true, 'Symbol'),
  'Tab out of the graphic picker': pickerLeft('button[aria-label="Add a graphic widget"]', '.gfx-card', false, /^Problems/),
  'Shift+Tab out of the graphic picker': pickerLeft('button[aria-label="Add a graphic widget"]', '.gfx-card', true, 'Add a graphic widget'),
  'Remove condition': {
    ready: async (page) => {
      await chooseWidget(page, 0);
      await page.click('.insp button:has-text("Add condition")');
      await page.waitForSelector('.insp .rule-ed');
    },
    press: (page) => page.click('.insp button:has-text("Remove condition")'),
    running: (page) => page.waitForSelector('.insp .rule-ed', { state: 'detached' }),
    lands: 'Add condition',
  },
  'a type switch': {
    ready: (page) => chooseWidget(page, 0),
    press: (page) => page.click('.insp [aria-label="Widget type"] button:has-text("Picture")'),
    running: (page) => page.waitForSelector('.insp [aria-label="Widget type"] button[aria-pressed="true"]:has-text("Picture")'),
    lands: 'Picture',
  },
  // The key lights are the scene's: they show while no widget is chosen.
  "a key-light colour's remove": {
    none: true,
    ready: async (page) => {
      await page.click('.insp label.switch:has-text("Light the keys while this scene shows")');
      await page.selectOption('.insp select[aria-label="Animation"]', 'sections');
      await page.waitForSelector('.insp .zone-row');
    },
    press: (page) => page.locator('.insp .zone-row button[aria-label="Remove group"]').last().click(),
    running: (page) => page.waitForFunction(() => document.querySelectorAll('.insp .zone-row').length === 2),
    lands: 'Add a group',
  },
  'Tab past the last tab stop': {
    ready: (page) => chooseWidget(page, 0),
    press: async (page) => {
      // The inspector's last control is the last of the page.
      await page.focus('.insp button:has-text("Add condition")');
      await page.keyboard.press('Tab');
    },
    running: async () => {},
    lands: 'Vantorel Studio',
  },
};

test('a control that goes away or switches itself off never leaves the focus where a key takes the widget', async () => {
  for (const [name, c] of Object.entries(DRAWN_AWAY)) {
    for (const key of ['Backspace', 'Delete']) {
      const what = `${name}, then ${key}`;
      const { page, id } = await sceneOnPad(what, [
        { type: 'text', text: 'Gamma', x: 240, y: 20, w: 200, h: 60 },
        { type: 'text', text: 'Delta', x: 240, y: 120, w: 200, h: 60 },
      ]);
      await c.ready(page);
      assert.deepEqual((await editorState(page)).selected, c.none ? [] : ['0'], what);
      await c.press(page);
      await c.running(page);
      // What the control itself changed (a type switch renames the inspector) stays; the key
      // must change nothing more.
      const chosen = await editorState(page);
      assert.deepEqual([chosen.widgets, chosen.selected], [4, c.none ? [] : ['0']], what);
      assert.match(await focusName(page) ?? 'the page', named(c.lands), `${what}: where the focus goes`);
      await page.keyboard.press(key);
      assert.deepEqual(await editorState(page), chosen, `${what}: the key took nothing`);
      assert.match(await focusName(page) ?? 'the page', named(c.lands), `${what}: the focus after the key`);
      if (c.done) await c.done(page, id);
      assert.deepEqual(await editorState(page), chosen, `${what}: nothing taken at the end`);
      assert.notEqual(await focusName(page), null, `${what}: the focus is not on the page at the end`);
      assert.deepEqual(page.errors, [], what);
    }
  }
});
