// Pure helpers of the Integrations and Plugins pages.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { unreadBadge, mailTag, stateColour } from '../../web/js/integrations.js';
import { roleWord, statusTag, safeHome } from '../../web/js/plugins.js';

test('unread badges, mail tags and agent colours', () => {
  for (const [n, want] of [[0, '0'], [99, '99'], [100, '99+'], [150, '99+'], ['x', '0']]) assert.equal(unreadBadge(n), want, String(n));
  const tags = [
    ['OK · 3 unread', ['3 unread', '']],
    ['OK', ['OK', '']],
    ['login failed', ['Problem', 'login failed']],
    ['', ['Problem', '']],
  ];
  for (const [s, want] of tags) assert.deepEqual(mailTag(s), want, s);
  assert.equal(stateColour('Needs you'), '#B86E00');
  assert.equal(stateColour('Dreaming'), '#5E6B7A');
  assert.equal(stateColour('constructor'), '#5E6B7A');
});

test('plug-in roles, status tags and homepages', () => {
  assert.equal(roleWord('media'), 'Now playing');
  assert.equal(roleWord('mixer'), 'mixer');
  assert.equal(roleWord('toString'), 'toString');
  const tags = [['running', 'Running'], ['starting', 'Starting'], ['exited', 'Stopped by itself'], ['error', "Couldn't start"], ['', 'Off']];
  for (const [s, want] of tags) assert.equal(statusTag(s)[1], want, s);
  for (const [u, ok] of [['https://example.org/x', true], ['http://a.b', true], ['javascript:alert(1)', false], ['file:///etc/passwd', false], ['', false]]) {
    assert.equal(safeHome(u) !== '', ok, u);
  }
});

test('live data: field lines, the number test, intervals, groups and rows', async () => {
  const { parseFieldLines, asNumberOrText, sourceInterval, groupTitle, visibleRows, placeLabel } = await import('../../web/js/livedata.js');
  assert.deepEqual(parseFieldLines('price = data.amount = x\n= nameless\nno equals\n  usd=rates.0.usd  \n'),
    { price: 'data.amount = x', usd: 'rates.0.usd' });
  const nums = [['42', 42], ['-1.5', -1.5], ['4 2', '4 2'], ['', ''], ['0x10', '0x10'], ['Infinity', 'Infinity'], ['1e3', 1000], ['abc', 'abc'], ['.5', 0.5]];
  for (const [t, want] of nums) assert.equal(asNumberOrText(t), want, JSON.stringify(t));
  for (const [t, want] of [['2', 5], ['30', 30], ['x', 60], ['', 60], ['7.9', 7]]) assert.equal(sourceInterval(t), want, t);
  assert.equal(groupTitle('cpu.load'), 'Processor');
  assert.equal(groupTitle('thing.x'), 'thing');
  const rows = [{ key: 'weather.temp', label: 'Temperature', value: 3 }, { key: 'weather.fetch_error', value: '' },
    { key: 'weather.last_error', value: 'timeout' }, { key: 'cpu.load', label: 'CPU load', value: 1 }];
  assert.deepEqual(visibleRows(rows, '').map((r) => r.key), ['weather.temp', 'weather.last_error', 'cpu.load']);
  assert.deepEqual(visibleRows(rows, 'TEMPER').map((r) => r.key), ['weather.temp']);
  assert.equal(placeLabel({ name: 'Sydney', admin1: '', country: 'Australia', latitude: -33.8688, longitude: 151.2093 }), 'Sydney, Australia (-33.87, 151.21)');
});

test('API page: the masked key and examples on the current address', async () => {
  const { maskKey, examples } = await import('../../web/js/apipage.js');
  assert.equal(maskKey('0123456789abcdef0123'), '012345…0123');
  assert.equal(maskKey(''), '…');
  assert.equal(maskKey(undefined), '…');
  for (const [, code] of examples('http://127.0.0.1:47913')) assert.match(code, /http:\/\/127\.0\.0\.1:47913\/api\//);
});
