// Every page as people meet it, at a laptop's 1366 × 768 and phones of 390 and 360 px: nothing scrolls
// sideways, every tab can be reached and seen, axe finds nothing serious, and no "null" leaks into
// the text. Screenshots land in the build folder for a person to look at after a run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { World, build } from './harness.js';

const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const SHOTS = path.join(build, 'web-screenshots');

const PAGES = [
  ['studio', '.studio .bench-head, .studio .bench .empty'],
  ['screens', '.screens .screen-row'],
  ['notes', '.notes .note-board'],
  ['desk', '.desk .timer-face .timer-digits'],
  ['integrations', '.integrations .mail .sheet-body'],
  ['data', '.livedata tbody tr'],
  ['plugins', '.plugins .installed-list'],
  ['pad', '.pad .key-actions'],
  ['api', '.apipage .access .key'],
];

const SIZES = [
  { name: 'laptop', viewport: { width: 1366, height: 768 }, touch: false },
  { name: 'phone', viewport: { width: 390, height: 844 }, touch: true },
  { name: 'small-phone', viewport: { width: 360, height: 740 }, touch: true },
];

let w;
before(async () => {
  w = new World();
  await w.startStudio();
  mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  if (w) await w.close();
});

for (const size of SIZES) {
  test(`every page at ${size.viewport.width} × ${size.viewport.height}`, async () => {
    const ctx = await w.browser({ viewport: size.viewport, hasTouch: size.touch, isMobile: size.touch });
    const page = await w.page();
    const problems = [];
    for (const [tab, ready] of PAGES) {
      await w.goTo(page, tab, ready);
      // Late content (lists filled by a second request) settles before the page is judged.
      await page.waitForLoadState('networkidle');
      await page.screenshot({ path: path.join(SHOTS, `${tab}-${size.name}.png`), fullPage: true });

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

      if (/\bnull\b/.test(await page.evaluate(() => document.body.innerText))) problems.push(`${tab}: "null" in the text`);

      await page.evaluate(AXE);
      const found = await page.evaluate(async () => {
        const r = await window.axe.run(document, { resultTypes: ['violations'] });
        // Colours and ratio with each contrast finding, so the fix needs no second run.
        const what = (n) => {
          const d = n.any && n.any[0] && n.any[0].data;
          return n.target.join(' ') + (d && d.fgColor ? ` (${d.fgColor} on ${d.bgColor}: ${d.contrastRatio})` : '');
        };
        return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => `${v.id}: ${v.nodes.slice(0, 4).map(what).join(' | ')}`);
      });
      for (const f of found) problems.push(`${tab}: ${f}`);
    }
    assert.equal(page.errors.length, 0, page.errors.join('\n'));
    await ctx.close();
    w.context = null;
    assert.deepEqual(problems, []);
  });
}
