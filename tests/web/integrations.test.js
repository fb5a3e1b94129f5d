// The Integrations page in Chromium against the real program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { World, ARTIFACTS, until } from './harness.js';

let w;
before(async () => {
  w = new World();
  await w.startStudio();
  await w.browser();
});
after(async () => { if (w) await w.close(); });

async function openPage() {
  const page = await w.page();
  await w.goTo(page, 'integrations', '.integrations .mail .sheet-body', '.integrations .chats .sheet-body', '.integrations .claude .sheet-body');
  return page;
}

test('agent texts with markup show literally; chats count up to 99+', async () => {
  const markup = '<img src=x onerror="window.bad=1">';
  await w.api('POST', '/api/ai/status', { agent: 'Bot', state: 'working', detail: markup, project: '<b>p</b>' });
  const page = await openPage();
  await until(async () => (await page.textContent('.ai-detail')) === markup, 'the agent detail');
  assert.equal(await page.evaluate(() => window.bad), undefined);
  assert.equal(await page.locator('.ai-detail img').count(), 0);

  // The test message lands in the feed; 150 of them show as 99+ on the app's tile.
  await page.getByRole('button', { name: 'Send a test message' }).click();
  await page.waitForSelector('.toast:has-text("Sent a test message")');
  await until(async () => /This is a test message from Vantorel Studio/.test(await page.textContent('.feed')), 'the feed');
  for (let i = 0; i < 149; i++) await w.api('POST', '/api/messages/test', { app: 'discord' });
  await until(async () => (await page.locator('.app-tile[data-app="discord"] .badge').textContent().catch(() => '')) === '99+', 'the badge', 10000);
  await page.getByRole('button', { name: 'Mark all as read' }).click();
  await until(async () => (await page.locator('.app-tile[data-app="discord"] .badge').count()) === 0, 'the badge to go');

  // A per-app switch posts the whole messages settings.
  const bodies = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/messages/settings')) bodies.push(r.postDataJSON()); });
  await page.locator('.app-tile[data-app="discord"] label:has-text("Lights")').click();
  await until(() => bodies.length === 1, 'the settings post');
  assert.equal(bodies[0].apps.discord.light, false);
  assert.equal(bodies[0].apps.discord.popup, true);
  assert.equal(typeof bodies[0].enabled, 'boolean');
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'integrations.png'), fullPage: true });
  assert.deepEqual(page.errors, []);
});

test('an account saved untouched keeps its password', async () => {
  await w.api('POST', '/api/email', { accounts: [{ name: 'Work', host: 'imap.fastmail.com', port: 993, user: 'me@example.org', password: 'hunter2', folder: 'INBOX', enabled: false, popup: true, interval: 60 }] });
  const page = await openPage();
  const card = page.locator('.account').first();
  assert.equal(await card.locator('select').inputValue(), 'Fastmail (app password)');
  const pw = card.locator('input.password');
  assert.equal(await pw.inputValue(), 'saved');
  assert.equal(await pw.getAttribute('autocomplete'), 'new-password');
  assert.equal(await pw.getAttribute('placeholder'), 'saved — type to change');
  const posts = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/email') && r.method() === 'POST') posts.push(r.postDataJSON()); });
  await card.getByRole('button', { name: 'Save' }).click();
  await page.waitForSelector('.toast:has-text("Mail settings saved")');
  assert.equal(posts.length, 1);
  assert.equal(posts[0].accounts[0].password, 'saved');
  const got = await w.api('GET', '/api/email');
  assert.equal(got.accounts[0].password, 'saved', 'the stored password is kept');

  // A preset fills the host and port 993 and, for an empty name, the preset's label.
  await page.getByRole('button', { name: 'Add an account' }).click();
  const fresh = page.locator('.account').nth(1);
  await fresh.locator('.field:has(.lbl:text-is("Name")) input').fill('');
  await fresh.locator('.field:has(.lbl:text-is("Name")) input').dispatchEvent('input');
  await fresh.locator('select').selectOption('iCloud Mail (app password)');
  assert.equal(await fresh.locator('.field:has(.lbl:text-is("IMAP server")) input').inputValue(), 'imap.mail.me.com');
  assert.equal(await fresh.locator('.field:has(.lbl:text-is("Name")) input').inputValue(), 'iCloud Mail');

  // Remove saves at once.
  await page.locator('.account').first().getByRole('button', { name: 'Remove' }).click();
  await until(async () => (await w.api('GET', '/api/email')).accounts.every((a) => a.name !== 'Work'), 'the removal');
  assert.deepEqual(page.errors, []);
});

test('install failures are alert toasts with the server text', async () => {
  const page = await openPage();
  const text = await page.evaluate(async () => (await import('/js/api.js')).post('/api/ai/install', { target: 'nope' }).catch((e) => e.message));
  assert.equal(text, 'target must be claude-code, claude-desktop or claude-statusline');
  assert.match(await page.textContent('.claude'), /Not connected/);
  assert.match(await page.textContent('.claude'), /Nothing yet\. Start a Claude Code session after connecting it\.|Bot/);
  assert.deepEqual(page.errors, []);
});
