// The UI in Debian's Chromium against the real program and the fake pad.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { deflateSync } from 'node:zlib';
import path from 'node:path';
import { World, ARTIFACTS, until, childSays } from './harness.js';

let w;
before(async () => {
  w = new World();
  await w.startStudio();
  await w.browser();
});
after(async () => {
  if (w) await w.close();
});

// The page clock belongs to the whole browser: a case that held it lets time flow again.
async function freshPage() {
  const page = await w.page();
  await page.clock.resume().catch(() => {});
  return page;
}

async function openStudio(hash = '') {
  const page = await freshPage();
  await page.goto(w.base + '/#token=' + w.token + hash);
  await page.waitForSelector('.studio .bench-head, .studio .bench .empty');
  return page;
}

// A real PNG of one colour, small enough to write by hand: the program decodes it like any upload.
function png(width, height, [r, g, b]) {
  const crcTable = [...Array(256)].map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const x of buf) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const out = Buffer.alloc(12 + body.length);
    out.writeUInt32BE(body.length, 0);
    out.write(type, 4, 'latin1');
    body.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + body.length)), 8 + body.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.from([...Array(width)].flatMap(() => [r, g, b]))]);
  const pixels = deflateSync(Buffer.concat([...Array(height)].map(() => row)));
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', ihdr), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

async function newScene(scene) {
  return w.api('POST', '/api/scenes', { id: '', fullscreen: true, ...scene });
}

test('token intake and routing', async () => {
  const cases = [
    // [fragment, token taken]
    ['#token=' + w.token, true],
    ['#token=' + w.token.slice(0, 15), false],
  ];
  for (const [hash, taken] of cases) {
    const page = await w.page();
    await page.goto(w.base + '/#');
    await page.evaluate(() => localStorage.clear());
    await page.goto('about:blank');
    await page.goto(w.base + '/' + hash);
    if (taken) {
      await page.waitForSelector('.studio');
      assert.equal(new URL(page.url()).hash, '#studio');
      assert.equal(await page.evaluate(() => localStorage.getItem('vantorel.token')), w.token);
      // A reload without the fragment works from storage.
      await page.goto(w.base + '/');
      await page.waitForSelector('.studio');
    } else {
      await page.waitForSelector('#view .empty');
      assert.match(await page.textContent('#view'), /Open Studio from its tray icon/);
    }
    await page.close();
  }

  const page = await openStudio();
  const routes = [['#pad?x=1', 'pad'], ['#nosuch', 'studio'], ['#data', 'data'], ['#studio', 'studio']];
  for (const [hash, tab] of routes) {
    await page.evaluate((h) => { location.hash = h; }, hash);
    await until(() => page.evaluate((t) => document.querySelector(`.tabs a[data-tab="${t}"]`).getAttribute('aria-current') === 'page', tab), hash);
  }
  await page.waitForSelector('.studio');
  // The open tab is not mounted again.
  await page.evaluate(() => { document.querySelector('.studio').dataset.mark = '1'; });
  await page.click('.tabs a[data-tab="studio"]');
  await page.click('.tabs a[data-tab="studio"]');
  assert.equal(await page.evaluate(() => document.querySelector('.studio').dataset.mark), '1');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('fonts, breakpoints and screenshots', async () => {
  const page = await w.page();
  await page.clock.install();
  await page.goto(w.base + '/#token=' + w.token);
  await page.waitForSelector('.studio .bench-head');
  await page.evaluate(() => document.fonts.ready);
  const f = await page.evaluate(async () => {
    await document.fonts.load('750 17px Archivo');
    await document.fonts.load('16px Montserrat');
    const c = document.createElement('canvas').getContext('2d');
    const width = (stretch) => {
      const s = document.createElement('span');
      s.textContent = 'Vantorel Studio measures';
      Object.assign(s.style, { font: '750 17px Archivo', fontStretch: stretch, position: 'absolute', whiteSpace: 'nowrap' });
      document.body.append(s);
      const r = s.getBoundingClientRect().width;
      s.remove();
      return r;
    };
    void c;
    return { archivo: document.fonts.check('750 17px Archivo'), montserrat: document.fonts.check('16px Montserrat'), w100: width('100%'), w118: width('118%') };
  });
  assert.ok(f.archivo && f.montserrat, JSON.stringify(f));
  assert.ok(f.w118 > f.w100 * 1.08, JSON.stringify(f));

  mkdirSync(ARTIFACTS, { recursive: true });
  const widths = [[1280, true], [1000, false], [800, false]];
  for (const [width, owner] of widths) {
    await page.setViewportSize({ width, height: 860 });
    await page.clock.runFor(200); // the stage redraws once the window settles
    const boxes = await page.evaluate(() => ['.rail', '.bench', '.insp'].map((s) => document.querySelector(s).getBoundingClientRect()).map((r) => ({ x: r.x, y: r.y })));
    const side = boxes[0].y === boxes[1].y && boxes[1].y === boxes[2].y && boxes[0].x < boxes[1].x && boxes[1].x < boxes[2].x;
    assert.equal(side, width > 860, 'columns at ' + width);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#owner')).display !== 'none'), owner, 'owner line at ' + width);
    await page.screenshot({ path: path.join(ARTIFACTS, `studio-${width}.png`), fullPage: true });
  }
  await page.close();
});

test('reduced motion stops toasts and marquees', async () => {
  await newScene({ name: 'Ticker', layout: 'canvas', widgets: [{ type: 'text', text: 'A very long ticker text that runs far past its box on the pad', x: 0, y: 0, w: 120, h: 40, long_mode: 'SCROLL_CIRCULAR' }] });
  for (const reduce of [true, false]) {
    const page = await w.page();
    await page.emulateMedia({ reducedMotion: reduce ? 'reduce' : 'no-preference' });
    await page.goto(w.base + '/#token=' + w.token);
    await page.waitForSelector('.scene-btn');
    await page.click('.scene-btn:has-text("Ticker")');
    await page.waitForFunction(() => document.querySelector('#scene-name')?.value === 'Ticker');
    // The program's first preview repaints the screen and starts its marquee again: look at the
    // settled screen.
    await page.waitForSelector('.budget .budget-text');
    await page.waitForSelector('.lcd .m-scroll_circular .line');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const anims = await page.evaluate(() => document.querySelector('.lcd .m-scroll_circular .line').getAnimations().length);
    assert.equal(anims > 0, !reduce, 'marquee, reduce=' + reduce);
    if (!reduce) {
      // Previews after live values move leave an unchanged screen alone: the marquee runs on.
      await page.evaluate(() => { document.querySelector('.lcd .m-scroll_circular .line').dataset.mark = '1'; });
      let previews = 0;
      page.on('requestfinished', (r) => { if (new URL(r.url()).pathname === '/api/preview') previews++; });
      await until(() => previews >= 2, 'previews after live values moved');
      assert.equal(await page.evaluate(() => document.querySelector('.lcd .m-scroll_circular .line')?.dataset.mark), '1');
    }
    await page.evaluate(async () => (await import('/js/dom.js')).toast('hello'));
    const name = await page.evaluate(() => getComputedStyle(document.querySelector('.toast')).animationName);
    assert.equal(name === 'none', reduce, 'toast, reduce=' + reduce);
    await page.close();
  }
});

test('scene names show literally', async () => {
  const evil = '<img src=x onerror="window.__hit=1">';
  await newScene({ name: evil, layout: 'grid', grid: { cols: ['*'], rows: ['*'], gap: 0, pad: 0 }, widgets: [{ type: 'text', text: evil }] });
  const page = await openStudio();
  await page.click(`.scene-btn[data-id]:has-text("onerror")`);
  await page.waitForFunction(() => document.querySelector('#scene-name').value.includes('onerror'));
  assert.ok((await page.textContent('.rail')).includes(evil));
  assert.ok((await page.textContent('.lcd')).includes(evil));
  assert.equal(await page.evaluate(() => document.querySelectorAll('.rail img, .lcd img').length), 0);
  assert.equal(await page.evaluate(() => window.__hit), undefined);
  await page.close();
});

async function editorOn(scene, { clock = false } = {}) {
  const stored = await newScene(scene);
  const page = await freshPage();
  if (clock) await page.clock.install();
  await page.goto(w.base + '/#token=' + w.token);
  await page.waitForSelector('.scene-btn');
  await page.click(`.scene-btn[data-id="${stored.id}"]`);
  await page.waitForFunction((n) => document.querySelector('#scene-name')?.value === n, stored.name);
  // The program's first preview redraws the stage; cases start on the settled stage.
  await page.waitForSelector('.budget .budget-text');
  // With the clock held, the debounced preview after an edit waits for runFor().
  if (clock) await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  return { page, id: stored.id };
}

async function dragWidget(page, index, moves, shift) {
  const box = await page.locator(`.overlay .hit[data-index="${index}"]`).boundingBox();
  const x = box.x + 10;
  const y = box.y + 10;
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (const [dx, dy] of moves) await page.mouse.move(x + dx, y + dy);
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}

test('drag on a canvas: threshold, snapping, Shift', async () => {
  const { page, id } = await editorOn({ name: 'Drag canvas', layout: 'canvas', widgets: [{ type: 'text', text: 'Hi', x: 40, y: 40, w: 100, h: 40 }] }, { clock: true });
  const scale = await page.evaluate(() => parseFloat(document.querySelector('.lcd').style.transform.match(/[\d.]+/)[0]));
  const cases = [
    // [pointer moves in screen pixels, shift, expected x, y, dirty]
    [[[2, 0]], false, 40, 40, false],
    [[[2, 0], [11, 6]], false, 52, 48, true],
    [[[5, 3]], true, 57, 51, true],
  ];
  for (const [moves, shift, x, y, dirty] of cases) {
    await dragWidget(page, 0, moves.map(([dx, dy]) => [dx * scale, dy * scale]), shift);
    const s = await page.evaluate(() => ({ save: document.querySelector('#save').textContent }));
    const hit = await page.locator('.overlay .hit[data-index="0"]').boundingBox();
    const ov = await page.locator('.overlay').boundingBox();
    assert.deepEqual([Math.round((hit.x - ov.x) / scale), Math.round((hit.y - ov.y) / scale)], [x, y], JSON.stringify(moves));
    assert.equal(s.save === 'Save', dirty, 'dirty after ' + JSON.stringify(moves));
  }
  // Ctrl+S while typing in the text area saves; Delete there edits the text only.
  await page.click('.overlay .hit[data-index="0"]');
  await page.click('#w-text');
  await page.keyboard.press('End');
  await page.keyboard.press('Delete');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Control+s');
  await page.waitForSelector('#save:has-text("Saved")');
  const stored = await w.api('GET', '/api/scenes/' + id);
  assert.equal(stored.widgets.length, 1);
  assert.equal(stored.widgets[0].text, 'H');
  assert.deepEqual([stored.widgets[0].x, stored.widgets[0].y], [57, 51]);
  await page.close();
});

test('a resize follows the pointer across the redraws it makes', async () => {
  const { page } = await editorOn({ name: 'Resize canvas', layout: 'canvas', widgets: [{ type: 'text', text: 'Hi', x: 40, y: 40, w: 100, h: 40 }] }, { clock: true });
  const scale = await page.evaluate(() => parseFloat(document.querySelector('.lcd').style.transform.match(/[\d.]+/)[0]));
  await page.click('.overlay .hit[data-index="0"]');
  const handle = await page.locator('.overlay .hit.sel .handle.c').boundingBox();
  const ov = await page.locator('.overlay').boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  // Every move redraws the stage; the last one, at (180, 100) on the screen, decides.
  for (const [x, y] of [[150, 85], [165, 92], [180, 100]]) await page.mouse.move(ov.x + x * scale, ov.y + y * scale);
  await page.mouse.up();
  const hit = await page.locator('.overlay .hit[data-index="0"]').boundingBox();
  assert.deepEqual([Math.round(hit.width / scale), Math.round(hit.height / scale)], [140, 60]);
  await page.close();
});

test('touch drags, pen resizes, and Tab reaches a widget that the arrows then move', async () => {
  const { page } = await editorOn({ name: 'Touch canvas', layout: 'canvas', widgets: [{ type: 'text', text: 'Hi', x: 40, y: 40, w: 100, h: 40 }] }, { clock: true });
  const scale = await page.evaluate(() => parseFloat(document.querySelector('.lcd').style.transform.match(/[\d.]+/)[0]));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
  // Measured once touch is on: the page may lay itself out anew for it.
  const ov = await page.locator('.overlay').boundingBox();
  const at = (x, y) => ({ x: ov.x + x * scale, y: ov.y + y * scale });
  const widget = async () => {
    const o = await page.locator('.overlay').boundingBox();
    const b = await page.locator('.overlay .hit[data-index="0"]').boundingBox();
    return [Math.round((b.x - o.x) / scale), Math.round((b.y - o.y) / scale), Math.round(b.width / scale), Math.round(b.height / scale)];
  };
  const touch = (type, p) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: p ? [{ ...p, id: 1 }] : [] });
  await touch('touchStart', at(50, 50));
  for (const [x, y] of [[55, 53], [62, 58], [70, 62]]) await touch('touchMove', at(x, y));
  await touch('touchEnd');
  assert.deepEqual(await widget(), [60, 52, 100, 40]);

  // The pen takes the corner handle of the selected widget to (200, 110) on the screen.
  const handle = await page.locator('.overlay .hit.sel .handle.c').boundingBox();
  const pen = (type, p, buttons) => cdp.send('Input.dispatchMouseEvent', { type, ...p, button: 'left', buttons, clickCount: 1, pointerType: 'pen' });
  await pen('mousePressed', { x: handle.x + handle.width / 2, y: handle.y + handle.height / 2 }, 1);
  for (const [x, y] of [[170, 100], [200, 110]]) await pen('mouseMoved', at(x, y), 1);
  await pen('mouseReleased', at(200, 110), 0);
  assert.deepEqual(await widget(), [60, 52, 140, 60]);

  // No pointer at all: Tab lands on the widget without choosing it, Enter chooses it, an arrow
  // moves it and the focus stays on it.
  await page.keyboard.press('Escape');
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  let reached = false;
  for (let n = 0; n < 60 && !reached; n++) {
    await page.keyboard.press('Tab');
    reached = await page.evaluate(() => document.activeElement?.matches('.overlay .hit[data-index="0"]'));
  }
  assert.ok(reached, 'Tab reaches the widget');
  assert.equal(await page.locator('.overlay .hit.sel').count(), 0, 'a Tab selects nothing');
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await widget(), [60, 52, 140, 60], 'an arrow on a widget not chosen moves nothing');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.overlay .hit.sel[data-index="0"]');
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await widget(), [61, 52, 140, 60]);
  assert.ok(await page.evaluate(() => document.activeElement?.matches('.overlay .hit.sel')), 'the moved widget keeps the focus');
  await page.close();
});

test('drag on a grid stays inside the tracks; save names an untitled scene', async () => {
  const { page, id } = await editorOn({ name: 'Drag grid', layout: 'grid', grid: { cols: ['*', '*', '*'], rows: ['*', '*'], gap: 4, pad: 6 }, widgets: [{ type: 'text', text: 'A', row: 0, col: 0, col_span: 2 }] }, { clock: true });
  const scale = await page.evaluate(() => parseFloat(document.querySelector('.lcd').style.transform.match(/[\d.]+/)[0]));
  await dragWidget(page, 0, [[10, 0], [470 * scale, 200 * scale]]);
  await page.fill('#scene-name', '   ');
  await page.click('#save');
  await page.waitForSelector('#save:has-text("Saved")');
  const stored = await w.api('GET', '/api/scenes/' + id);
  assert.equal(stored.name, 'Untitled scene');
  assert.deepEqual([stored.widgets[0].row, stored.widgets[0].col, stored.widgets[0].col_span], [1, 1, 2]);
  await page.close();
});

const cells = (ws) => ws.map((x, i) => ({ ...x, row: Math.floor(i / 4), col: i % 4 }));

test('a picture grid of 15 keeps its widgets; 13 texts on a grid are cut to 12', async () => {
  const grid = { cols: ['*', '*', '*', '*'], rows: ['*', '*', '*', '*'], gap: 0, pad: 0 };
  const pet = cells([...Array(13)].map(() => ({ type: 'text', text: 'x' })).concat([{ type: 'bar' }, { type: 'image' }]));
  let { page } = await editorOn({ name: 'Pet like', layout: 'grid', grid, widgets: pet });
  await page.click('.overlay .hit[data-index="0"]');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.overlay .hit').length), 15);
  await page.close();
  // A canvas of 13 texts switched to a grid: the grid's limit applies.
  ({ page } = await editorOn({ name: 'Thirteen', layout: 'canvas', grid, widgets: cells([...Array(13)].map(() => ({ type: 'text', text: 'x', x: 0, y: 0, w: 40, h: 40 }))) }));
  await page.click('.seg button:has-text("Grid")');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.overlay .hit').length), 12);
  assert.match(await page.textContent('#toasts'), /This layout allows 12 widgets/);
  await page.close();
});

test('tracks typed in the inspector; coming back keeps the working copy', async () => {
  const { page } = await editorOn({ name: 'Tracks', layout: 'grid', grid: { cols: ['*', '*'], rows: ['*'], gap: 0, pad: 0 }, widgets: [{ type: 'text', text: 'a', row: 0, col: 1 }] });
  const cases = [
    // [column field, typed, stored text, measured widths]
    ['Column 1', '40px', '40px', ['40', '440']],
    ['Column 1', '', '*', ['240', '240']],
  ];
  for (const [label, typed, stored, dims] of cases) {
    await page.fill(`.insp input[aria-label="${label}"]`, typed);
    await page.press(`.insp input[aria-label="${label}"]`, 'Tab');
    assert.equal(await page.inputValue(`.insp input[aria-label="${label}"]`), stored);
    assert.deepEqual(await page.$$eval('.overlay .dim', (els) => els.slice(0, 2).map((e) => e.textContent)), dims, typed);
  }
  // Removing the last-but-one column moves its widget into the one left.
  await page.click('.insp button[aria-label="Remove column 2"]');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.insp input[aria-label^="Column"]').length), 1);
  const hit = await page.locator('.overlay .hit[data-index="0"]').boundingBox();
  const ov = await page.locator('.overlay').boundingBox();
  assert.equal(Math.round(hit.x - ov.x), 0);
  await page.click('.overlay .hit[data-index="0"]');
  await page.click('.tabs a[data-tab="pad"]');
  await page.click('.tabs a[data-tab="studio"]');
  await page.waitForSelector('.studio .bench-head');
  assert.equal(await page.textContent('#save'), 'Save');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.overlay .hit.sel').length), 1);
  await page.close();
});

test('new scenes from templates and starters; keys on the stage', async () => {
  const page = await openStudio();
  for (const [card, name] of [['New canvas scene', 'New canvas scene'], ['New canvas scene', 'New canvas scene 2']]) {
    await page.click('.rail-head button');
    await page.waitForSelector('.modal .tpl');
    assert.ok(await page.locator('.modal .tpl').count() > 2, 'the built-in screens and two starters');
    await page.click(`.modal .tpl:has(b:text-is("${card}"))`);
    await page.waitForFunction((n) => document.querySelector('#scene-name')?.value === n, name);
    assert.equal(await page.locator('.modal').count(), 0);
  }
  // A canvas starter holds one text widget: add a text, duplicate it, delete it.
  await page.click('.toolbar button:has-text("Text")');
  await page.waitForFunction(() => document.activeElement?.id === 'w-text');
  const count = () => page.evaluate(() => document.querySelectorAll('.overlay .hit').length);
  assert.equal(await count(), 2);
  await page.click('.overlay .hit[data-index="1"]');
  await page.keyboard.press('Control+d');
  assert.equal(await count(), 3);
  assert.equal(await page.inputValue('#w-name'), 'Widget copy');
  await page.keyboard.press('Delete');
  await page.keyboard.press('Escape');
  assert.equal(await count(), 2);
  assert.match(await page.textContent('.insp'), /Scene settings/);
  // Pickers insert into the text at the caret.
  await page.click('.overlay .hit[data-index="0"]');
  await page.fill('#w-text', '');
  await page.click('.insp button:has-text("Symbol")');
  await page.click('.pop button[title="{ok}"]');
  await page.click('.insp button:has-text("Live value")');
  await page.fill('.pop input', 'time.');
  await page.locator('.pop .pop-item').first().click();
  const text = await page.inputValue('#w-text');
  assert.match(text, /^\{ok\}\{\{[a-z0-9_.]*time\.[a-z0-9_.]+\}\}$/);
  assert.equal(await page.locator('.lcd .sym').count() >= 1, true);
  await page.close();
});

test("picture upload through the library; the stage shows the program's own drawing of it", async () => {
  const { page } = await editorOn({ name: 'Pictures', layout: 'canvas', widgets: [] }, { clock: true });
  await page.click('.toolbar button:has-text("Picture")');
  await page.setInputFiles('.insp input[type=file]', { name: 'logo.png', mimeType: 'image/png', buffer: png(64, 48, [0x22, 0xc5, 0x5e]) });
  await page.waitForSelector('#toasts :text("Added logo.png")');
  const listed = (await w.api('GET', '/api/images')).find((p) => p.name === 'logo.png');
  assert.deepEqual([listed?.w, listed?.h], [64, 48]);
  assert.equal(await page.getAttribute('.pics button.on', 'title'), 'logo.png · 64 × 48');
  const stored = await page.evaluate(async (u) => {
    const r = await fetch(u);
    return [r.status, r.headers.get('content-type')];
  }, await page.evaluate(async () => (await import('/js/lcd.js')).imageURL('logo.png')));
  assert.deepEqual(stored, [200, 'image/png']);

  // The widget now holds the picture; once the debounce settles the stage asks the program for
  // its preview and shows the frame it drew instead of the raw file.
  await page.clock.runFor(200);
  const frame = await until(() => page.evaluate(() => {
    const box = document.querySelector('.lcd .w.pic');
    const m = box && /url\("([^"]*\/api\/frames\/[^"]+)"\)/.exec(box.style.backgroundImage);
    return m && m[1];
  }), 'a preview-drawn picture');
  const drawn = await page.evaluate(async (u) => {
    const r = await fetch(u);
    const bytes = new Uint8Array(await r.arrayBuffer());
    return [r.status, r.headers.get('content-type'), bytes.length > 0];
  }, frame);
  assert.equal(drawn[0], 200);
  assert.match(drawn[1], /^image\//);
  assert.equal(drawn[2], true);
  await page.close();
});

test('the leave-page prompt only while unsaved', async () => {
  for (const dirty of [false, true]) {
    const { page } = await editorOn({ name: 'Leave ' + dirty, layout: 'canvas', widgets: [] });
    if (dirty) await page.fill('#scene-name', 'Leave changed');
    else await page.click('.bench-head'); // the same user gesture, no change
    let asked = false;
    page.on('dialog', (d) => { asked = d.type() === 'beforeunload'; d.accept().catch(() => {}); });
    const closed = new Promise((r) => page.once('close', r));
    await page.close({ runBeforeUnload: true });
    await closed;
    assert.equal(asked, dirty);
  }
});

// Holds the pad's port the way another serial program would (an exclusive flock) until released.
async function holdPort(file) {
  const holder = spawn('flock', ['--nonblock', file, 'sh', '-c', 'echo held; cat >/dev/null'], { stdio: ['pipe', 'pipe', 'pipe'] });
  assert.equal(await childSays(holder, (out) => out.endsWith('\n'), 'flock holding the port'), 'held\n');
  return () => new Promise((r) => { holder.once('exit', r); holder.stdin.end(); });
}

test('the pill follows the pad released, busy elsewhere and back, and the program across a restart', async () => {
  const page = await openStudio();
  const pill = () => page.evaluate(() => [document.querySelector('.pill .dot').className, document.querySelector('.pill-text').textContent]);
  const pillIs = (text) => until(async () => (await pill())[1] === text, 'the pill "' + text + '"', 30000);
  await until(() => page.evaluate(() => document.querySelector('.pill .dot').classList.contains('live')), 'a live pill');

  await w.api('POST', '/api/device/pause');
  await pillIs('Pad released');
  const grey = (await pill())[0];
  for (const c of ['live', 'warn', 'bad']) assert.equal(grey.split(' ').includes(c), false, grey);

  // Another program takes the port while Studio lets go; asked to use the pad again, Studio
  // finds it busy, says so, and connects by itself once the port is free.
  const release = await holdPort(w.padPath);
  try {
    await w.api('POST', '/api/device/resume');
    await pillIs('Pad is busy in another app');
    assert.ok((await pill())[0].split(' ').includes('warn'));
    // In this system's words, as the Pad page says it.
    await page.waitForSelector('#toasts :text("The pad\'s serial port is open in another program, a serial terminal for one. Close it, then Studio connects by itself.")');
  } finally {
    await release();
  }
  await until(() => page.evaluate(() => document.querySelector('.pill .dot').classList.contains('live')), 'the pill once the port is free', 30000);

  await w.stopStudio();
  await until(() => page.evaluate(() => document.querySelector('.pill-text').textContent === 'Studio is not responding'), 'a red pill');
  await w.startStudio(w.port);
  await until(() => page.evaluate(() => document.querySelector('.pill .dot').classList.contains('live')), 'the pill after the restart', 30000);
  await page.close();
});
