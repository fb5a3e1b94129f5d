// Every page as people meet it, at a laptop's 1366 × 768 and phones of 390 and 360 px: nothing scrolls
// sideways, every tab can be reached and seen, axe finds nothing at all, every text reads at 4.5:1
// (3:1 when large) as drawn, nothing covers a text, and no "null" leaks into the text. Screenshots
// land in the build folder for a person to look at after a run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { World, build, PAGES } from './harness.js';

const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const SHOTS = path.join(build, 'web-screenshots');

const SIZES = [
  { name: 'laptop', viewport: { width: 1366, height: 768 }, touch: false },
  { name: 'phone', viewport: { width: 390, height: 844 }, touch: true },
  { name: 'small-phone', viewport: { width: 360, height: 740 }, touch: true },
];

// The scene the pad shows while the pages are judged: the owner line names it.
const SHOWN = 'New canvas scene';

let w;
before(async () => {
  w = new World();
  await w.startStudio();
  mkdirSync(SHOTS, { recursive: true });
  const s = await w.api('POST', '/api/scenes', {
    name: SHOWN, layout: 'canvas', fullscreen: true, grid: { cols: ['*'], rows: ['*'], gap: 0, pad: 0 },
    widgets: [{ type: 'text', text: 'Hello', x: 40, y: 40, w: 400, h: 80, fg: '#F8FAFC', align: 'CENTER', long_mode: 'WRAP' }],
  });
  await w.api('POST', '/api/scenes/' + encodeURIComponent(s.id) + '/activate');
  // Notes with every kind of line, so the note cards are judged as people fill them.
  await w.api('POST', '/api/notes', { title: 'Shopping', color: 'yellow', lines: [{ kind: 'check', text: 'Milk', done: true }, { kind: 'check', text: 'Bread', done: false }, { kind: 'bullet', text: 'Call Sam' }, { kind: 'text', text: '' }] });
  await w.api('POST', '/api/notes', { title: 'Later', color: 'charcoal', pinned: true, lines: [{ kind: 'text', text: 'A phone number' }] });
});
after(async () => {
  if (w) await w.close();
});

// Rows of the header: its parts grouped by the line they sit on.
function headerRows(page) {
  return page.evaluate(() => {
    const parts = [...document.querySelectorAll('header.top .brand, header.top .tabs a, header.top #owner, header.top #pill')]
      .map((el) => el.getBoundingClientRect()).filter((r) => r.width > 0 && r.height > 0).sort((a, b) => a.top - b.top);
    let rows = 0;
    let bottom = -Infinity;
    for (const r of parts) {
      if (r.top >= bottom - 2) { rows++; bottom = r.bottom; } else bottom = Math.max(bottom, r.bottom);
    }
    return { rows, height: document.querySelector('header.top').getBoundingClientRect().height };
  });
}

// Text that nothing else lies on: at points along each line of text in the window, the topmost
// element is the text's own (or inside it). Sticky table heads cover rows by design when scrolled.
function coveredTexts(page) {
  return page.evaluate(() => {
    const style = document.createElement('style');
    style.textContent = '* { pointer-events: auto !important; }';
    document.head.append(style);
    const out = [];
    const opaque = (el) => { for (let e = el; e; e = e.parentElement) if (getComputedStyle(e).opacity === '0') return false; return true; };
    const sticky = (el) => { for (let e = el; e; e = e.parentElement) if (getComputedStyle(e).position === 'sticky') return true; return false; };
    const clipOf = (el) => {
      let r = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
      for (let e = el.parentElement; e && e !== document.documentElement; e = e.parentElement) {
        const cs = getComputedStyle(e);
        if (cs.overflowX !== 'visible' || cs.overflowY !== 'visible') {
          const b = e.getBoundingClientRect();
          r = { left: Math.max(r.left, b.left), top: Math.max(r.top, b.top), right: Math.min(r.right, b.right), bottom: Math.min(r.bottom, b.bottom) };
        }
      }
      return r;
    };
    const name = (el) => el.tagName.toLowerCase() + (typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\s+/).join('.') : '');
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!n.data.trim() || !el || el.closest('script, style, option, .lcd, #toasts')) continue;
      // Not drawn: in a closed disclosure, hidden, or clipped away for readers only.
      if (!el.checkVisibility({ contentVisibilityAuto: true, visibilityProperty: true })) continue;
      let clipped = false;
      for (let e = el; e && !clipped; e = e.parentElement) clipped = getComputedStyle(e).clipPath !== 'none';
      if (clipped) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      const clip = clipOf(el);
      for (const r of range.getClientRects()) {
        if (r.width < 2 || r.height < 2) continue;
        const y = r.top + r.height / 2;
        for (const f of [0.2, 0.5, 0.8]) {
          const x = r.left + r.width * f;
          if (x < clip.left || x > clip.right || y < clip.top || y > clip.bottom) continue;
          const hit = document.elementFromPoint(x, y);
          if (!hit || hit === el || el.contains(hit) || hit.contains(el) || !opaque(hit) || sticky(hit)) continue;
          out.push(`"${n.data.trim().slice(0, 30)}" (${name(el)}) under ${name(hit)}`);
          break;
        }
      }
    }
    style.remove();
    return [...new Set(out)].slice(0, 6);
  });
}

// Contrast as drawn where axe cannot tell (gradients, pictures, overlaps): the pixels of each
// line of the text read from a screenshot; those farthest from the text's colour are the ground
// under it, and the text's colour laid over each of them must stand out from it.
async function measuredContrast(page, nodes) {
  const bad = [];
  for (const n of nodes) {
    const info = await page.evaluate((sel) => {
      const el = document.querySelector(sel);
      // The pad's mark is a logotype, drawn in its maker's way.
      if (!el || el.closest('.device .mark')) return null;
      el.scrollIntoView({ block: 'center', inline: 'nearest' });
      const cs = getComputedStyle(el);
      let alpha = 1;
      for (let e = el; e; e = e.parentElement) alpha *= Number(getComputedStyle(e).opacity);
      const rgba = cs.color.match(/[\d.]+/g).map(Number);
      const size = parseFloat(cs.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(cs.fontWeight) >= 700);
      const range = document.createRange();
      range.selectNodeContents(el);
      // The clip is taken in the window as it stands, scrolled: adding the page's scroll measured
      // another part of a phone's page, which scrolls as a whole.
      const rects = [...range.getClientRects()].filter((r) => r.width > 1 && r.height > 1)
        .map((r) => ({ x: r.left, y: r.top, width: r.width, height: r.height }));
      return { fg: [rgba[0], rgba[1], rgba[2], (rgba[3] ?? 1) * alpha], large, rects };
    }, n.target);
    if (!info) continue;
    const ratios = [];
    for (const r of info.rects.slice(0, 3)) {
      const clip = { x: Math.max(0, r.x), y: Math.max(0, r.y), width: Math.max(1, Math.floor(r.width)), height: Math.max(1, Math.floor(r.height)) };
      const shot = await page.screenshot({ clip, type: 'png' }).catch(() => null);
      if (!shot) continue;
      ratios.push(...(await page.evaluate(async ({ b64, fg }) => {
        const img = new Image();
        img.src = 'data:image/png;base64,' + b64;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width; c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const px = g.getImageData(0, 0, c.width, c.height).data;
        const lum = (rgb) => { const [r2, g2, b2] = rgb.map((v) => { const s2 = v / 255; return s2 <= 0.03928 ? s2 / 12.92 : ((s2 + 0.055) / 1.055) ** 2.4; }); return 0.2126 * r2 + 0.7152 * g2 + 0.0722 * b2; };
        const ground = [];
        for (let i = 0; i < px.length; i += 4) ground.push([px[i], px[i + 1], px[i + 2]]);
        const far = (p) => p.reduce((sum, v, k) => sum + Math.abs(v - fg[k]), 0);
        ground.sort((a, b) => far(b) - far(a));
        return ground.slice(0, Math.ceil(ground.length / 2)).map((bg) => {
          const text = fg.slice(0, 3).map((v, k) => v * fg[3] + bg[k] * (1 - fg[3]));
          const a = lum(text); const b = lum(bg);
          return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
        });
      }, { b64: shot.toString('base64'), fg: info.fg })));
    }
    if (!ratios.length) continue;
    ratios.sort((a, b) => a - b);
    // The worst twentieth of the ground decides; a stray border pixel does not.
    const worst = ratios[Math.floor(ratios.length * 0.05)];
    const need = info.large ? 3 : 4.5;
    if (worst < need) bad.push(`${n.target} reads at ${worst.toFixed(2)}:1, needs ${need}:1`);
  }
  return bad;
}

// Placeholders are text too, though axe does not look at them.
function placeholderContrast(page) {
  return page.evaluate(() => {
    const parse = (c) => { const v = c.match(/[\d.]+/g).map(Number); return [v[0], v[1], v[2], v[3] ?? 1]; };
    const lum = (rgb) => { const [r, g, b] = rgb.map((v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; }); return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
    const over = (top, under) => top.slice(0, 3).map((v, i) => v * top[3] + under[i] * (1 - top[3]));
    const backOf = (el) => {
      const layers = [];
      for (let e = el; e; e = e.parentElement) {
        const c = parse(getComputedStyle(e).backgroundColor);
        if (c[3] > 0) layers.push(c);
        if (c[3] >= 1) break;
      }
      let bg = [255, 255, 255];
      for (const l of layers.reverse()) bg = over(l, bg);
      return bg;
    };
    const out = [];
    for (const el of document.querySelectorAll('#view input[placeholder]:placeholder-shown, #view textarea[placeholder]:placeholder-shown')) {
      if (!el.placeholder.trim() || el.disabled || !el.getClientRects().length) continue;
      const bg = backOf(el);
      const fg = over(parse(getComputedStyle(el, '::placeholder').color), bg);
      const a = lum(fg); const b = lum(bg);
      const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      if (ratio < 4.5) out.push(`placeholder "${el.placeholder}" reads at ${ratio.toFixed(2)}:1`);
    }
    return out;
  });
}

for (const size of SIZES) {
  test(`every page at ${size.viewport.width} × ${size.viewport.height}`, async () => {
    const ctx = await w.browser({ viewport: size.viewport, hasTouch: size.touch, isMobile: size.touch });
    const page = await w.page();
    const problems = [];
    for (const [tab, ready] of PAGES) {
      await w.goTo(page, tab, ready);
      // Late content (lists filled by a second request) settles before the page is judged.
      await page.waitForLoadState('networkidle');
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: path.join(SHOTS, `${tab}-${size.name}.png`), fullPage: true });
      // Toasts come and go; they are not part of the page.
      await page.evaluate(() => document.querySelectorAll('#toasts > *').forEach((t) => t.remove()));

      // Neither the document, the body nor the page's own scrolling area may scroll sideways.
      const wide = await page.evaluate(() => [document.scrollingElement, document.body, ...document.querySelectorAll('#view, #view > *')]
        .filter((el) => el.scrollWidth > el.clientWidth).map((el) => `${el.tagName} ${el.scrollWidth} > ${el.clientWidth}`));
      if (wide.length) problems.push(`${tab}: scrolls sideways (${wide.join(', ')})`);
      // Nor is anything cut at the window's right edge (an area that scrolls on its own may hold more).
      const cut = await page.evaluate(() => {
        const scrolls = (el) => { for (let p = el.parentElement; p; p = p.parentElement) { const o = getComputedStyle(p).overflowX; if ((o === 'auto' || o === 'scroll') && p !== document.body && p.id !== 'view' && p.parentElement?.id !== 'view' && p !== document.documentElement) return true; } return false; };
        const name = (el) => el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '');
        return [...document.querySelectorAll('#view *')].filter((el) => {
          const r = el.getBoundingClientRect();
          return r.width > 0 && r.height > 0 && r.right > innerWidth + 1 && getComputedStyle(el).visibility !== 'hidden' && !scrolls(el);
        }).slice(0, 4).map(name);
      });
      if (cut.length) problems.push(`${tab}: past the right edge: ${cut.join(', ')}`);

      // Every tab is inside the window and not covered, so a tap or click lands on it.
      const hidden = await page.evaluate(() => [...document.querySelectorAll('nav.tabs a')].filter((a) => {
        const r = a.getBoundingClientRect();
        if (r.width === 0 || r.height === 0 || r.left < 0 || r.right > innerWidth || r.top < 0) return true;
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !(hit === a || a.contains(hit));
      }).map((a) => a.textContent));
      if (hidden.length) problems.push(`${tab}: tabs out of reach: ${hidden.join(', ')}`);

      // The header never takes more than two rows; on a laptop its status lines show whole.
      const head = await headerRows(page);
      if (head.rows > 2) problems.push(`${tab}: the header takes ${head.rows} rows (${head.height} px)`);
      if (size.name === 'laptop') {
        const lines = await page.evaluate(() => ['#owner', '#pill .pill-text'].map((s) => {
          const el = document.querySelector(s);
          return { s, text: el.textContent, shown: el.getClientRects().length > 0, whole: el.scrollWidth <= el.clientWidth };
        }));
        for (const l of lines) if (!l.shown || !l.whole || !l.text) problems.push(`${tab}: ${l.s} "${l.text}" is ${l.shown ? 'cut' : 'not shown'}`);
        if (!lines[0].text.includes(SHOWN)) problems.push(`${tab}: the owner line reads "${lines[0].text}"`);
      }

      if (/\bnull\b/.test(await page.evaluate(() => document.body.innerText))) problems.push(`${tab}: "null" in the text`);

      // Nothing lies on a text, from the top of the page to its end.
      const covered = new Set();
      const scroller = await page.evaluate(() => (document.scrollingElement.scrollHeight > innerHeight + 1 ? 'doc' : 'view'));
      for (let step = 0; step < 12; step++) {
        for (const c of await coveredTexts(page)) covered.add(c);
        const moved = await page.evaluate((which) => {
          const el = which === 'doc' ? document.scrollingElement : document.querySelector('#view');
          const before = el.scrollTop;
          el.scrollTop += Math.round(el.clientHeight * 0.8);
          return el.scrollTop !== before;
        }, scroller);
        if (!moved) break;
      }
      await page.evaluate(() => { document.scrollingElement.scrollTop = 0; document.querySelector('#view').scrollTop = 0; });
      for (const c of covered) problems.push(`${tab}: covered text: ${c}`);

      await page.evaluate(AXE);
      const found = await page.evaluate(async () => {
        const r = await window.axe.run(document, { resultTypes: ['violations', 'incomplete'] });
        // Colours and ratio with each contrast finding, so the fix needs no second run.
        const what = (n) => {
          const d = n.any && n.any[0] && n.any[0].data;
          return n.target.join(' ') + (d && d.fgColor ? ` (${d.fgColor} on ${d.bgColor}: ${d.contrastRatio})` : '');
        };
        const unsure = r.incomplete.filter((v) => v.id === 'color-contrast').flatMap((v) => v.nodes)
          .filter((n) => n.target.length === 1).map((n) => ({ target: n.target[0] }));
        return { violations: r.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 4).map(what).join(' | ')}`), unsure };
      });
      for (const f of found.violations) problems.push(`${tab}: ${f}`);
      for (const f of await measuredContrast(page, found.unsure)) problems.push(`${tab}: ${f}`);
      for (const f of await placeholderContrast(page)) problems.push(`${tab}: ${f}`);

      if (tab === 'api') {
        // A path is one unbroken line in a cell at least as wide as it.
        const paths = await page.evaluate(() => [...document.querySelectorAll('.endpoint td.path')].filter((td) => {
          const range = document.createRange();
          range.selectNodeContents(td);
          return range.getClientRects().length !== 1 || td.scrollWidth > td.clientWidth || range.getBoundingClientRect().width > td.clientWidth + 0.5;
        }).map((td) => td.textContent));
        if (paths.length) problems.push(`api: path cells narrower than their path: ${paths.join(', ')}`);
        // A snippet never hides a line's end past an edge: on a phone its long lines wrap.
        const hiding = await page.evaluate(() => [...document.querySelectorAll('.code pre')].filter((p) => p.scrollWidth > p.clientWidth + 1).map((p) => p.getAttribute('aria-label')));
        if (hiding.length) problems.push(`api: snippets scroll sideways: ${hiding.join(', ')}`);
      }
      if (tab === 'studio') problems.push(...(await pickerClear(page)).map((p) => `studio: ${p}`));
    }
    assert.equal(page.errors.length, 0, page.errors.join('\n'));
    await ctx.close();
    w.context = null;
    assert.deepEqual(problems, []);
  });
}

// The value picker opens beside or below the text box it fills: never over it, its own button,
// the Save / Show on pad row or the header.
async function pickerClear(page) {
  await page.locator('.overlay .hit').first().click();
  await page.waitForSelector('#w-text');
  await page.locator('.insp button:has-text("Live value")').click();
  await page.waitForSelector('.pop .pop-item');
  const out = await page.evaluate(() => {
    const pop = document.querySelector('.pop').getBoundingClientRect();
    const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const bad = [];
    const parts = { 'the text box': '#w-text', 'the Live value button': '.insp button.btn.small', 'the action row': '.bench-head', 'the header': 'header.top' };
    for (const [name, sel] of Object.entries(parts)) if (meets(pop, document.querySelector(sel).getBoundingClientRect())) bad.push('the value picker covers ' + name);
    if (pop.left < 0 || pop.right > innerWidth || pop.top < 0 || pop.bottom > innerHeight) bad.push('the value picker leaves the window');
    if (pop.height < 120) bad.push('the value picker is ' + pop.height + ' px high');
    return bad;
  });
  await page.keyboard.press('Escape');
  return out;
}

test('a phone: picking a scene brings the editor into view; the header takes two rows', async () => {
  for (const viewport of [{ width: 390, height: 844 }, { width: 360, height: 740 }]) {
    const ctx = await w.browser({ viewport, hasTouch: true, isMobile: true });
    const page = await w.page();
    await w.goTo(page, 'studio', '.studio .bench-head');
    const head = await headerRows(page);
    assert.ok(head.rows <= 2, `header of ${head.rows} rows at ${viewport.width}`);
    // The first view holds the open scene's pad, whole, once its check is in; the list is under it.
    await page.waitForSelector('.studio .problems:not([hidden])');
    const first = await page.evaluate(() => ({
      pad: document.querySelector('.stage .device').getBoundingClientRect().toJSON(),
      list: document.querySelector('.studio .rail').getBoundingClientRect().top,
      scrolled: document.scrollingElement.scrollTop,
    }));
    assert.ok(first.pad.top >= 0 && first.pad.bottom <= viewport.height, `the pad at ${first.pad.top}…${first.pad.bottom} of ${viewport.height}`);
    assert.ok(first.list >= first.pad.bottom, 'the list under the pad');
    assert.equal(first.scrolled, 0);
    await page.screenshot({ path: path.join(SHOTS, `studio-first-${viewport.width}.png`) });
    // The list shows the open scene and a way to the others.
    const shown = () => page.$$eval('.scene-btn', (bs) => bs.filter((b) => b.getClientRects().length).length);
    assert.equal(await shown(), 1);
    const more = page.locator('.rail-more');
    assert.match(await more.textContent(), /^Show all \d+ scenes$/);
    await more.tap();
    assert.ok((await shown()) > 2);
    const other = page.locator('.scene-btn[aria-current="false"]').last();
    const id = await other.getAttribute('data-id');
    await other.tap();
    await page.waitForFunction((sid) => document.querySelector(`.scene-btn[data-id="${sid}"]`)?.getAttribute('aria-current') === 'true', id);
    await page.waitForFunction(() => {
      const r = document.querySelector('.stage .device')?.getBoundingClientRect();
      return r && r.top >= 0 && r.bottom <= innerHeight;
    });
    assert.equal(await shown(), 1, 'the list folds up again');
    await page.screenshot({ path: path.join(SHOTS, `studio-picked-${viewport.width}.png`) });
    assert.deepEqual(page.errors, []);
    await ctx.close();
    w.context = null;
  }
});

test('a phone: the pad fills the column, its handles take a finger, a new scene comes into view; the pill tells its words', async () => {
  for (const viewport of [{ width: 390, height: 844 }, { width: 360, height: 740 }]) {
    const ctx = await w.browser({ viewport, hasTouch: true, isMobile: true });
    const page = await w.page();
    await w.goTo(page, 'studio', '.studio .bench-head');
    assert.ok(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), 'a touch screen');
    const screen = await page.locator('.stage .lcd-clip').boundingBox();
    assert.ok(screen.width >= viewport.width - 44, `the pad's screen is ${screen.width} px wide at ${viewport.width}`);
    // Every handle of the selected widget is a finger's size, and none reaches past the window.
    await page.locator('.overlay .hit').first().tap();
    await page.waitForSelector('.overlay .hit.sel .handle');
    for (const b of await page.locator('.overlay .hit.sel .handle').evaluateAll((hs) => hs.map((x) => x.getBoundingClientRect().toJSON()))) {
      assert.ok(b.width >= 24 && b.height >= 24, `a handle of ${b.width} × ${b.height} px`);
    }
    assert.ok(await page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth), 'nothing scrolls sideways');

    // A new scene: the list folds up and the pad is in view.
    await page.locator('.rail-head button').tap();
    await page.locator('.modal .tpl:has(b:text-is("New grid scene"))').tap();
    await page.waitForFunction(() => /^New grid scene/.test(document.querySelector('#scene-name')?.value || ''));
    await page.waitForFunction(() => {
      const r = document.querySelector('.stage .device')?.getBoundingClientRect();
      return r && r.top >= 0 && r.bottom <= innerHeight;
    });
    await page.screenshot({ path: path.join(SHOTS, `studio-new-${viewport.width}.png`) });

    // Only the pill's dot shows: its name carries the words, and a tap shows them.
    const words = await page.textContent('#pill .pill-text');
    assert.equal(await page.getAttribute('#pill', 'aria-label'), 'Pad status: ' + words);
    await page.locator('#pill').tap();
    assert.equal(await page.textContent('.pop .pill-note'), words);
    await page.locator('.pop a:has-text("Pad & settings")').tap();
    await page.waitForSelector('.pad .key-actions');
    assert.equal(await page.locator('.pop').count(), 0);
    assert.deepEqual(page.errors, []);
    await ctx.close();
    w.context = null;
  }
});
