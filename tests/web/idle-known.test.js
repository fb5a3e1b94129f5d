// The pages where the desktop tells the user's idle time: the program runs on a private X server
// (Xvfb), whose screensaver extension gives it. Every other web test runs it without a display,
// where the pages say what does not happen there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { World, ARTIFACTS, until, startXvfb } from './harness.js';

let w;
let x;
before(async () => {
  x = await startXvfb();
  if (!x) return;
  w = new World();
  await w.startStudio(undefined, { display: x.display });
  await w.browser();
});
after(async () => {
  if (w) await w.close();
  if (x) await x.stop();
});

test("the Desk page offers the away delay, and it saves", async (t) => {
  if (!x) { t.skip('Xvfb is not installed'); return; }
  assert.equal((await w.api('GET', '/api/saver')).idleKnown, true);
  const page = await w.page();
  await w.goTo(page, 'desk', '.desk .timer-face .timer-digits');
  const panel = page.locator('.desk-saver');
  await panel.locator('.saver-row').first().waitFor();
  const away = panel.getByRole('checkbox', { name: "When I'm away from the PC" });
  const after = panel.getByRole('combobox', { name: 'After' });
  assert.equal(await panel.locator('.away-unknown').count(), 0);
  assert.match(await panel.textContent(), /Screensavers start after the keyboard and mouse were left alone for a while and step aside the moment you are back\./);
  assert.doesNotMatch(await panel.textContent(), /cannot tell|cannot see/);

  const saved = () => w.api('GET', '/api/saver').then((r) => r.settings);
  const on = !(await saved()).on;
  await panel.locator('label', { hasText: "When I'm away from the PC" }).click();
  await until(async () => (await saved()).on === on, 'the away switch saved');
  await after.selectOption('10');
  await until(async () => (await saved()).after === 10, 'the delay saved');
  // The panel is drawn again from the reply: the control shows what was saved.
  assert.equal(await away.isChecked(), on);
  assert.equal(await after.inputValue(), '10');
  mkdirSync(ARTIFACTS, { recursive: true });
  await panel.screenshot({ path: path.join(ARTIFACTS, 'desk-away.png') });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Pad & settings says flash-free wipes the screen when nobody uses the PC', async (t) => {
  if (!x) { t.skip('Xvfb is not installed'); return; }
  const page = await w.page();
  await w.goTo(page, 'pad', '.pad .key-actions');
  const hint = page.locator('.effects .cleanup-hint');
  await page.waitForFunction(() => /nobody has used the PC/.test(document.querySelector('.effects .cleanup-hint')?.textContent || ''));
  assert.equal(await hint.textContent(), 'A picture screen piles up panels on the pad. Flash-free lets the pad drop its oldest ones itself and wipes the screen only when nobody has used the PC for a few minutes; a restart while flash-free makes Studio go back to every 40 seconds by itself.');
  const clean = page.locator('label.field', { hasText: 'Screen clean-up' }).locator('select');
  assert.deepEqual(await clean.locator('option').allTextContents(), ['Flash-free: never while you use the PC', 'Every 40 seconds (a short blink)']);
  assert.deepEqual(page.errors, []);
});
