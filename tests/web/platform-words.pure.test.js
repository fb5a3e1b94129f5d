// The words the pages pick by platform: Windows keeps its own texts as they are; elsewhere the
// texts say what Studio does there.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { mailIntro } from '../../web/js/integrations.js';
import { stickyWords, doneName } from '../../web/js/notes.js';
import { SYSTEM_WORDS } from '../../web/js/pad.js';

test('Windows keeps its texts; elsewhere no text speaks of Windows but the Sticky Notes file', () => {
  assert.equal(mailIntro('C:\\Users\\me\\AppData\\Roaming\\Vantorel Studio', true),
    'Unread counts for the Inbox screen. Outlook and the Windows Mail app are already covered by notifications. Passwords are encrypted with your Windows account; use an app password.');
  assert.equal(mailIntro('/home/me/.config/Vantorel Studio', false),
    "Unread counts for the Inbox screen. Passwords are encrypted under a key in password.key, beside config.json in Studio's data folder (/home/me/.config/Vantorel Studio), so anyone with a copy of that folder can read them; use an app password.");

  const win = stickyWords(true, '');
  assert.deepEqual([win.source, win.both, win.only, win.heading, win.foot],
    [true, 'Studio + Windows', 'Windows only', 'From Windows Sticky Notes', 'In Windows Sticky Notes']);
  assert.equal(SYSTEM_WORDS.windows.autostart, 'Start with Windows (in the tray)');
  assert.equal(SYSTEM_WORDS.windows.readMedia, 'Read media from Windows');
  assert.equal(SYSTEM_WORDS.windows.drive, 'Automatic, e.g. E:\\');

  // Without a Sticky Notes file there is no such source to offer.
  assert.equal(stickyWords(false, '').source, false);
  const file = stickyWords(false, '/home/me/plum.sqlite');
  assert.equal(file.source, true);
  for (const [k, v] of Object.entries(file)) {
    if (k === 'missing') {
      // The one mention: where a copy of the file comes from.
      assert.match(v, /^There is no Sticky Notes database at \/home\/me\/plum\.sqlite\. Copy plum\.sqlite there from the Windows Sticky Notes of a Windows PC/);
    } else {
      assert.doesNotMatch(String(v), /Windows/, k);
    }
  }
  for (const [k, v] of Object.entries(SYSTEM_WORDS.other)) assert.doesNotMatch(v, /Windows|E:\\/, k);
});

test('a checkbox is named after its line', () => {
  for (const [text, want] of [['Milk', 'Done: Milk'], ['  Bread ', 'Done: Bread'], ['', 'Done: empty item'], [undefined, 'Done: empty item'], ['   ', 'Done: empty item']]) {
    assert.equal(doneName(text), want, JSON.stringify(text));
  }
});
