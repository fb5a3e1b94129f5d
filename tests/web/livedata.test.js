// The Live data page in Chromium against the real program. The place search asks a web service
// the program has no setting for, so only that answer comes from the browser: the tests run
// offline.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { World, ARTIFACTS, until } from './harness.js';

let w;
before(async () => {
  w = new World();
  await w.startStudio();
  await w.browser();
});
after(async () => { if (w) await w.close(); });

async function openPage(settingsPosts) {
  const page = await w.page();
  if (settingsPosts) {
    // Only watched: the program answers.
    page.on('request', (r) => {
      if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/settings') settingsPosts.push(r.postDataJSON());
    });
    await page.route('**/api/weather/search?*', (r) => {
      const q = new URL(r.request().url()).searchParams.get('q');
      if (q === 'Offline') return r.fulfill({ status: 400, json: { error: 'lookup geocoding-api.example: no such host' } });
      return r.fulfill({ json: q === 'Sydney' ? [{ name: 'Sydney', admin1: 'New South Wales', country: 'Australia', latitude: -33.8688, longitude: 151.2093 }] : [] });
    });
  }
  await w.goTo(page, 'data', '.livedata tbody tr');
  return page;
}

test('values: set by hand, typed, filtered, error values only with a message', async () => {
  const page = await openPage();
  const cases = [['42', 42], ['4 2', '4 2'], ['', '']];
  for (const [typed, want] of cases) {
    await page.fill('.setvalue input[aria-label="Key"]', 'custom.t');
    await page.fill('.setvalue input[aria-label="Value"]', typed);
    await page.press('.setvalue input[aria-label="Value"]', 'Enter');
    await until(async () => {
      const rows = await w.api('GET', '/api/values');
      const r = rows.find((x) => x.key === 'custom.t');
      return r && r.value === want;
    }, 'the value ' + typed);
  }
  await w.api('POST', '/api/values', { 'custom.fetch_error': '', 'custom.shown': '<b>x</b>' });
  await until(async () => (await page.locator('tr[data-key="custom.shown"]').count()) === 1, 'the table reload');
  assert.equal(await page.locator('tr[data-key="custom.fetch_error"]').count(), 0);
  assert.equal(await page.locator('tr[data-key="custom.shown"] td').nth(2).textContent(), '<b>x</b>');
  await w.api('POST', '/api/values', { 'custom.fetch_error': 'timeout' });
  await until(async () => (await page.locator('tr[data-key="custom.fetch_error"]').count()) === 1, 'the error row');
  assert.equal(await page.locator('tr.group').filter({ hasText: 'From scripts and the API' }).count(), 1);
  await page.fill('.livedata input[aria-label="Filter"]', 'zzz-nothing');
  assert.equal(await page.textContent('.livedata tbody'), 'No values match.');
  assert.deepEqual(page.errors, []);
});

test('weather and web sources post only their own part', async () => {
  // Set from outside: the page's saves must leave it alone.
  await w.api('POST', '/api/settings', { display: { pictures: 'small' } });
  const posts = [];
  const page = await openPage(posts);
  await page.fill('.weather input[type=text]', '  Sydney ');
  await page.press('.weather input[type=text]', 'Enter');
  await page.click('.weather .place');
  await page.waitForSelector('.toast:has-text("Weather set to Sydney")');
  assert.deepEqual(Object.keys(posts[0]), ['weather']);
  assert.equal(await page.textContent('.weather .status'), 'Showing weather for Sydney.');
  let saved = await w.api('GET', '/api/settings');
  assert.deepEqual(saved.weather, { enabled: true, city: 'Sydney', lat: -33.8688, lon: 151.2093, units: 'metric' });
  assert.equal(saved.display.pictures, 'small');
  await page.click('.weather button:has-text("°F, mph")');
  saved = await until(async () => { const s = await w.api('GET', '/api/settings'); return s.weather.units === 'imperial' && s; }, 'the units');
  assert.equal(saved.weather.city, 'Sydney');
  assert.deepEqual(Object.keys(posts.at(-1)), ['weather']);
  await page.waitForSelector('.weather button[aria-pressed="true"]:has-text("°F, mph")');
  assert.equal(await page.textContent('.weather .status'), 'Showing weather for Sydney.');
  await page.fill('.weather input[type=text]', 'Nowhere');
  await page.click('.weather button:has-text("Find")');
  await page.waitForSelector('.weather .places:has-text("No places found. Try the nearest bigger town.")');
  // Without the internet the search says so where it was asked, with the program's own reason.
  await page.fill('.weather input[type=text]', 'Offline');
  await page.click('.weather button:has-text("Find")');
  const said = await (await page.waitForSelector('.weather .places .err')).textContent();
  assert.equal(said, 'The place search did not answer. Check the internet connection and search again. (lookup geocoding-api.example: no such host)');

  await page.click('.webdata button:has-text("Add source")');
  await page.fill('.webdata .field:has(label:text-is("Name")) input', 'Coin');
  await page.fill('.webdata .field:has(label:text-is("JSON URL")) input', 'ftp://x');
  await page.fill('.webdata .field:has(label:text-is("Check every (seconds)")) input', '2');
  await page.fill('.webdata textarea', 'price = data.amount = x\nbroken line');
  await page.click('.webdata button:has-text("Save")');
  await page.waitForSelector('.toast.bad:has-text("data source \\"Coin\\": URL must start with http:// or https://")');
  assert.equal(await page.textContent('.webdata .sheet-head'), 'New source', 'the editor stays open');
  assert.deepEqual((await w.api('GET', '/api/settings')).httpSources, [], 'nothing saved');
  await page.fill('.webdata .field:has(label:text-is("JSON URL")) input', 'http://127.0.0.1:9/p.json');
  await page.click('.webdata button:has-text("Save")');
  await page.waitForSelector('.toast:has-text("Source saved")');
  const last = posts.at(-1);
  assert.deepEqual(Object.keys(last), ['httpSources']);
  assert.equal(last.httpSources[0].interval, 5);
  assert.deepEqual(last.httpSources[0].fields, { price: 'data.amount = x' });
  assert.deepEqual(last.httpSources[0].headers, {});
  saved = await w.api('GET', '/api/settings');
  assert.deepEqual(saved.httpSources, [{ id: 'coin', name: 'Coin', url: 'http://127.0.0.1:9/p.json', interval: 5, fields: { price: 'data.amount = x' }, enabled: true }], 'empty headers are left out');
  assert.equal(saved.weather.city, 'Sydney');
  assert.equal(saved.display.pictures, 'small');
  const file = JSON.parse(readFileSync(path.join(w.data, 'config.json'), 'utf8'));
  assert.equal(file.httpSources[0].id, 'coin');
  assert.equal(await page.textContent('.webdata .source-row .mono'), 'custom.coin.price');
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, 'livedata.png'), fullPage: true });
  // Edited, the source keeps its id: the program matches it by id.
  await page.click('.webdata .source-row button:has-text("Edit")');
  await page.fill('.webdata .field:has(label:text-is("Name")) input', 'Coin price');
  await page.click('.webdata button:has-text("Save")');
  await until(async () => (await w.api('GET', '/api/settings')).httpSources[0]?.name === 'Coin price', 'the edit');
  assert.equal((await w.api('GET', '/api/settings')).httpSources.length, 1);
  assert.equal(posts.at(-1).httpSources[0].id, 'coin');
  await page.click('.webdata .source-row button:has-text("Edit")');
  await page.click('.webdata button:has-text("Remove")');
  await page.waitForSelector('.toast:has-text("Source removed")');
  assert.deepEqual(posts.at(-1), { httpSources: [] });
  assert.deepEqual((await w.api('GET', '/api/settings')).httpSources, []);
  assert.match(await page.textContent('.webdata .sheet-body'), /No sources yet\./);
  assert.deepEqual(page.errors, []);
});
