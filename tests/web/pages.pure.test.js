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
