// The Desk page in Chromium against the real program and the fake pad with its drive.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, existsSync } from 'node:fs';
import path from 'node:path';
import { World, ARTIFACTS, until } from './harness.js';

let w;
before(async () => {
  w = new World();
  await w.startStudio();
  await w.browser();
});
after(async () => { if (w) await w.close(); });

async function open() {
  const page = await w.page();
  await w.goTo(page, 'desk', '.desk .timer-face .timer-digits');
  return page;
}

// Picks a picture of w x h in one colour through the file chooser.
async function choose(page, pw, ph) {
  await page.evaluate(async ([pw2, ph2]) => {
    const c = document.createElement('canvas');
    c.width = pw2; c.height = ph2;
    const g = c.getContext('2d');
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, pw2, ph2);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    const dt = new DataTransfer();
    dt.items.add(new File([blob], 'pano.png', { type: 'image/png' }));
    const input = document.querySelector('.desk-bg input[type=file]');
    input.files = dt.files;
    input.dispatchEvent(new Event('change'));
  }, [pw, ph]);
}

// The brightness of the shown "Your picture" at a few rows, read back from the image.
const rowsOf = (page) => page.evaluate(async () => {
  const img = document.querySelector('.desk-bg img[alt="Your picture"]');
  await img.decode();
  const c = document.createElement('canvas');
  c.width = img.naturalWidth; c.height = img.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  return [[c.width, c.height], ...[10, 100, 160, 220, 310].map((y) => g.getImageData(240, y, 1, 1).data[0])];
});

test('the 25 preset starts 25 minutes; the main button follows the state; a typed name survives live values', async () => {
  const page = await open();
  assert.equal(await page.locator('.timer-main').textContent(), 'Start');
  // The reply, not the request: the program has started the timer once it has answered.
  const res = page.waitForResponse((r) => r.url().endsWith('/api/timer') && r.request().method() === 'POST');
  await page.click('button.preset:has-text("25")');
  const answered = await res;
  assert.deepEqual(answered.request().postDataJSON(), { action: 'start', duration: '25', label: '' });
  assert.equal(answered.status(), 200);
  const t = await w.api('GET', '/api/timer');
  assert.equal(t.state.running, true);
  assert.equal(t.values['timer.state'], 'Running');
  assert.equal(t.values['timer.display'].slice(0, 2), '25');
  await page.waitForSelector('.timer-main:has-text("Pause")');
  await page.click('.timer-main');
  await page.waitForSelector('.timer-main:has-text("Carry on")');
  assert.equal((await w.api('GET', '/api/timer')).values['timer.state'], 'Paused');

  // Empty length: an alert and the field gets the focus.
  await page.click('.desk-timer .row-actions button.primary:has-text("Start")');
  await page.waitForSelector('.toast.bad:has-text("Type a length, like 7:30 or 90s")');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Length');

  await page.waitForSelector('.desk-pet .pet-name');
  await page.click('.desk-pet .pet-name');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('Kiwi');
  // Wait for real live values to arrive while the field has the focus.
  await page.evaluate(() => new Promise((resolve) => {
    import('/js/api.js').then(({ on }) => { const off = on('values', () => { off(); setTimeout(resolve, 50); }); });
  }));
  await w.api('POST', '/api/timer', { action: 'toggle' });
  await page.waitForSelector('.timer-main:has-text("Pause")');
  assert.equal(await page.locator('.desk-pet .pet-name').inputValue(), 'Kiwi');
  await page.keyboard.press('Tab');
  await until(async () => (await w.api('GET', '/api/pet')).state.name === 'Kiwi', 'the rename');
  assert.deepEqual(page.errors, []);
});

test('the office buttons leave out the call status and set the sign', async () => {
  const page = await open();
  await page.waitForSelector('.desk-office .status-btn');
  const words = await page.$$eval('.desk-office .status-btn', (els) => els.map((e) => e.textContent));
  assert.equal(words.includes('On a call'), false);
  assert.ok(words.includes('Do not disturb'));
  await page.fill('.desk-office input[aria-label="Message"]', '  Back at 3  ');
  await page.click('.desk-office .status-btn:has-text("Do not disturb")');
  await page.waitForSelector('.desk-office .status-btn.current:has-text("Do not disturb")');
  const o = await w.api('GET', '/api/office');
  assert.equal(o.state.id, 'dnd');
  assert.equal(o.state.message, 'Back at 3');
  assert.deepEqual(page.errors, []);
});

test('a panorama fit whole gets black bands, goes on the pad and downloads', async () => {
  const page = await open();
  await page.waitForSelector('.desk-bg .bg-pair');
  assert.ok(await page.locator('.desk-bg').getByText('No bg_dark.bin on the pad yet').isVisible());
  assert.equal(await page.locator('button:has-text("Put it on the pad")').isDisabled(), true);
  await page.selectOption('.desk-bg select[aria-label="Fit"]', 'contain');
  await choose(page, 1200, 200);
  await page.waitForSelector('.desk-bg img[alt="Your picture"]');
  const [size, top, upper, mid, lower, bottom] = await rowsOf(page);
  assert.deepEqual(size, [480, 320]);
  assert.deepEqual([top, upper, bottom], [0, 0, 0], 'black bands above and below');
  assert.ok(mid > 200 && lower < 30, `picture in the middle band (${mid}, ${lower})`);

  const dl = page.waitForEvent('download');
  await page.click('button:has-text("Download bg_dark.bin")');
  const file = await dl;
  assert.equal(file.suggestedFilename(), 'bg_dark.bin');
  await page.waitForSelector('.toast:has-text("Saved bg_dark.bin")');

  await page.click('button:has-text("Put it on the pad")');
  await page.waitForSelector('.desk-bg p:has-text("It\'s on the pad.") button:has-text("Restart the pad now")');
  assert.ok(existsSync(path.join(w.drive, 'app_icons', 'bg_dark.bin')));
  await page.waitForSelector('.desk-bg img[alt="On the pad now"]');
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'desk.png'), fullPage: true });
  assert.deepEqual(page.errors, []);
});

test("without the pad's drive Put it on the pad stays off with the reason, and Download still works", async () => {
  // The same program started again without being told where the pad's drive is.
  await w.stopStudio();
  await w.startStudio(undefined, { drive: false });
  const page = await open();
  await page.waitForSelector('.desk-bg .warn-box');
  const bg = await w.api('GET', '/api/background');
  assert.equal(bg.drive, false);
  await choose(page, 480, 320);
  await page.waitForSelector('.desk-bg img[alt="Your picture"]');
  const put = page.locator('button:has-text("Put it on the pad")');
  assert.equal(await put.isDisabled(), true);
  assert.equal(await put.getAttribute('title'), String(bg.why || "Studio can't see the pad's USB drive."));
  assert.ok((await page.locator('.desk-bg .warn-box').textContent()).startsWith('Why "Put it on the pad" is off: '));
  const dl = page.waitForEvent('download');
  await page.click('button:has-text("Download bg_dark.bin")');
  assert.equal((await dl).suggestedFilename(), 'bg_dark.bin');
  assert.deepEqual(page.errors, []);
});

test('without a source of the user\'s input the screensaver panel says Stop ends one, and Stop does', async () => {
  // The program runs here without an X display: nothing tells it the user is back.
  assert.equal((await w.api('GET', '/api/saver')).idleKnown, false);
  const page = await open();
  const panel = page.locator('.desk-saver');
  await panel.locator('.saver-row').first().waitFor();
  assert.match(await panel.textContent(), /Studio cannot see the keyboard and mouse on this desktop, so screensavers do not start by themselves/);
  // The away delay would do nothing here: not offered, and the panel says why.
  assert.equal(await panel.getByRole('checkbox', { name: "When I'm away from the PC" }).count(), 0);
  assert.equal(await panel.getByRole('combobox', { name: 'After' }).count(), 0);
  assert.match(await panel.locator('.away-unknown').textContent(), /is not offered here: Studio cannot tell on this desktop when you step away/);
  await page.evaluate(() => document.getElementById('toasts').replaceChildren());
  await panel.locator('.saver-row', { hasText: 'Aquarium' }).getByRole('button', { name: 'Try it' }).click();
  await page.waitForSelector('.toast:has-text("Showing Aquarium on the pad until you press Stop here")');
  assert.doesNotMatch(await page.textContent('#toasts'), /stops when you use it again/);
  await panel.getByRole('button', { name: 'Stop', exact: true }).click();
  await until(async () => (await w.api('GET', '/api/saver')).active === '', 'the screensaver to end');
  await panel.locator('.tag.live').waitFor({ state: 'detached' });
  assert.equal(await panel.getByRole('button', { name: 'Stop', exact: true }).count(), 0);
  assert.deepEqual(page.errors, []);
});
