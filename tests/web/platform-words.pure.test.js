// The words the pages pick by platform: Windows keeps its own texts as they are; elsewhere the
// texts say what Studio does there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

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

// The words a Linux user must not meet on the API and Plugins pages.
const WINDOWS_WORDS = /Windows|\.exe|APPDATA|PowerShell|\\\\\.\\pipe/;

test('the API page: Windows scripts as they were; elsewhere scripts that read the real data folder', async () => {
  const { examples, endpoints, shellWord } = await import('../../web/js/apipage.js');
  const origin = 'http://127.0.0.1:47913';
  assert.deepEqual(examples(origin, { windows: true, dataDir: 'C:\\Users\\me\\AppData\\Roaming\\Vantorel Studio' }), [
    ['PowerShell', String.raw`$key = Get-Content "$env:APPDATA\Vantorel Studio\api-token.txt"
Invoke-RestMethod -Method Post -Uri "http://127.0.0.1:47913/api/notify" ` + '`' + `
  -Headers @{ "X-Vantorel-Token" = $key } -ContentType "application/json" ` + '`' + `
  -Body '{"text": "{ok} Build passed", "seconds": 8, "bg": "#14532D"}'`],
    ['curl', String.raw`curl -X POST http://127.0.0.1:47913/api/values \
  -H "X-Vantorel-Token: YOUR_KEY" -H "Content-Type: application/json" \
  -d '{"stream.live": 1, "stream.viewers": 128}'`],
    ['Python', `import json, os, urllib.error, urllib.request

key = open(os.path.join(os.environ["APPDATA"], "Vantorel Studio", "api-token.txt")).read().strip()

def call(url, body=None):
    req = urllib.request.Request(url, data=json.dumps(body or {}).encode(), method="POST",
                                 headers={"X-Vantorel-Token": key, "Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req) as r:
            return json.load(r)
    except urllib.error.HTTPError as e:
        return json.load(e)

print(json.dumps(call("http://127.0.0.1:47913/api/scenes/system-monitor/activate")))
print(json.dumps(call("http://127.0.0.1:47913/api/notify", {"text": "{bell} Hello from Python", "seconds": 8})))`],
  ]);
  const hook = (rows) => rows.find((r) => r[1] === '/api/ai/hook?agent=…')[2];
  assert.equal(hook(endpoints(true)), 'forward a Claude Code hook payload (what VantorelStudio.exe --hook does)');
  assert.equal(hook(endpoints(false)), 'forward a Claude Code hook payload (what vantorel-studio --hook does)');
  for (const [m, p, d] of endpoints(false)) assert.doesNotMatch(d, WINDOWS_WORDS, m + ' ' + p);

  // A folder with a space and a quote, as the shell and Python really read it.
  const dir = mkdtempSync(path.join(tmpdir(), "it's a "));
  try {
    writeFileSync(path.join(dir, 'api-token.txt'), 'k3y\n');
    const linux = examples(origin, { windows: false, dataDir: dir });
    assert.deepEqual(linux.map(([n]) => n), ['Shell', 'curl', 'Python']);
    for (const [n, code] of linux) {
      assert.doesNotMatch(code, WINDOWS_WORDS, n);
      assert.ok(code.includes(origin + '/api/'), n);
    }
    const [, shell] = linux[0];
    const read = shell.split('\n')[0];
    assert.equal(read, 'key=$(cat ' + shellWord(dir + '/api-token.txt') + ')');
    assert.equal(execFileSync('bash', ['-c', read + '; printf %s "$key"']).toString(), 'k3y');
    const py = linux[2][1].split('\n').find((l) => l.startsWith('key = '));
    assert.equal(execFileSync('python3', ['-c', 'import os\n' + py + '\nprint(key, end="")']).toString(), 'k3y');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  for (const [w, want] of [['', "''"], ['a b', "'a b'"], ["it's", "'it'\\''s'"], ['$HOME `x` "q"', "'$HOME `x` \"q\"'"]]) {
    assert.equal(shellWord(w), want, w);
  }
});

test('the Plugins page: named pipes on Windows; elsewhere the sockets the program listens on', async () => {
  const { pipeWhere, pluginExample, manifest, pluginWords } = await import('../../web/js/plugins.js');
  assert.equal(pipeWhere('qtl-macropad', { windows: true }), String.raw`\\.\pipe\qtl-macropad`);
  const example = pluginExample({ windows: true });
  assert.ok(example.startsWith(`import json, struct, time

PIPE = r"\\\\.\\pipe\\vantorel-studio"
MAGIC = 0x564C5451
`), example);
  assert.ok(example.includes(`
with open(PIPE, "r+b", buffering=0) as f:
    send(f, 0x01, {"app": "Coffee Counter", "appVersion": "1.0",`), example);
  assert.match(manifest(true), /"command": "python",/);
  assert.deepEqual(pluginWords(true), {
    intro: 'Plugins are separate programs that feed data to the pad or draw on it. Studio speaks the same pipe protocol as Vantorel Config, so existing tolvaq plugins work here too.',
    none: 'No plugins are connected. Start one below, or run your own program against the pipe.',
    held: 'Another program holds this pipe. Close Vantorel Config so tolvaq plugins connect to Studio.',
    own: "Studio's own pipe. Always available, even if Vantorel Config is open.",
    companion: 'Same name Vantorel Config uses, so its music and PC monitor plugins connect here unchanged.',
    elevate: 'Asks for administrator rights when it starts.',
    any: 'Any language that can open a named pipe works',
    focus: 'The Focus Timer example in that folder is a complete PowerShell plugin.',
  });

  const socket = '/run/user/1000/vantorel/qtl-macropad';
  assert.equal(pipeWhere('vantorel-studio', { windows: false, socket }), '/run/user/1000/vantorel/vantorel-studio');
  assert.equal(pipeWhere('vantorel-studio', { windows: false, socket: '' }), '$XDG_RUNTIME_DIR/vantorel/vantorel-studio');
  const linux = pluginExample({ windows: false, socket });
  assert.ok(linux.includes('SOCKET = "/run/user/1000/vantorel/vantorel-studio"'), linux);
  assert.ok(linux.includes('socket.AF_UNIX'), linux);
  assert.match(manifest(false), /"command": "python3",/);
  const words = pluginWords(false);
  assert.equal(words.focus, 'The Focus Timer example in that folder is a complete Perl plugin.');
  // What the program answers when such a plug-in is started here.
  assert.match(words.elevate, /^Cannot start here: .*starting as administrator is not available on this system\.$/);
  // What a plug-in gets when it is stopped or the program quits.
  assert.match(words.stop, /SIGTERM .* kill it 5 seconds later/);
  for (const text of [linux, manifest(false), ...Object.values(words)]) {
    assert.doesNotMatch(text, WINDOWS_WORDS);
    assert.doesNotMatch(text, /\bpipe\b/i, 'a socket here, not a pipe');
  }
});

// Every text the pages can show, read from their source as the browser gets it: string pieces
// (quotes and template parts) outside comments and regular expressions, each with the code
// before it and whether it sits in a Windows-only place: the `windows` half of a words table, a
// branch taken on Windows (`onWindows ? …`, `if (windows) …`) or what such a branch opens.
const WIN_BEFORE = /(?:\bwindows\s*:|\b(?:onWindows|windows)\s*\?(?:\s*[\w.]+)?|\bif\s*\(\s*(?:onWindows|windows)\s*\)(?:\s*return)?)\s*$/;

export function textsOf(src) {
  const out = [];
  const stack = [{ win: false, tpl: false }];
  let code = '';
  let last = '';
  const regexCan = () => /(?:^|[(,=:[!&|?{};+\-*%<>~^]|\breturn|\btypeof|\bcase)\s*$/.test(code.slice(-20));
  const win = () => stack.at(-1).win || WIN_BEFORE.test(code);
  let i = 0;
  const n = src.length;
  const readString = (q) => {
    let s = '';
    i++;
    while (i < n && src[i] !== q) { if (src[i] === '\\') { s += src[i + 1]; i += 2; } else s += src[i++]; }
    i++;
    return s;
  };
  const readTemplate = () => {
    // From after ` or } up to ` or ${.
    let s = '';
    while (i < n && src[i] !== '`' && !(src[i] === '$' && src[i + 1] === '{')) { if (src[i] === '\\') { s += src[i + 1]; i += 2; } else s += src[i++]; }
    out.push({ text: s, win: win(), at: code.length });
    if (src[i] === '`') { i++; code += '""'; } else { i += 2; stack.push({ win: win(), tpl: true }); code += '${'; }
  };
  while (i < n) {
    const c = src[i];
    if (c === '/' && src[i + 1] === '/') { while (i < n && src[i] !== '\n') i++; continue; }
    if (c === '/' && src[i + 1] === '*') { i = src.indexOf('*/', i + 2) + 2; continue; }
    if (c === "'" || c === '"') { const w = win(); out.push({ text: readString(c), win: w }); code += '""'; continue; }
    if (c === '`') { i++; readTemplate(); continue; }
    if (c === '/' && regexCan()) {
      let inClass = false;
      i++;
      while (i < n && (src[i] !== '/' || inClass)) { if (src[i] === '\\') i++; else if (src[i] === '[') inClass = true; else if (src[i] === ']') inClass = false; i++; }
      i++;
      while (/[a-z]/.test(src[i] || '')) i++;
      code += '/r/';
      continue;
    }
    if (c === '{' || c === '(' || c === '[') { stack.push({ win: win(), tpl: false }); code += c; i++; continue; }
    if (c === '}' || c === ')' || c === ']') {
      const top = stack.pop();
      i++;
      if (top && top.tpl) { readTemplate(); continue; }
      code += c;
      continue;
    }
    code += c;
    last = c;
    i++;
  }
  void last;
  return out;
}

// Windows' own words: its program names, folders, drive letters, ports and shell.
const WINDOWS_SPEAK = /Vantorel Config|Vantorel Basic|Tolvaquin|\bWindows\b|APPDATA|PowerShell|\.exe\b|\bCOM\d*\b|\b[A-Z]:\\|Windows PC/;

// Texts that name a Windows thing on every system, each with why.
const ANYWHERE = [
  ['apipage.js', 'VantorelStudio.exe --hook', 'the endpoint rows as they are; endpoints() renames the program elsewhere (checked below)'],
  ['apipage.js', '$env:APPDATA', "examples(): the Windows scripts, after the branch for other systems (checked below)"],
  ['apipage.js', 'os.environ["APPDATA"]', 'the same'],
  ['apipage.js', 'PowerShell', 'the same'],
  ['notes.js', 'Windows Sticky Notes of a Windows PC', 'where a copy of the Sticky Notes file comes from'],
  ['main.js', 'Vantorel Config is open', "said only with the link's warning, which the watcher of that app sets where it runs"],
  ['plugins.js', 'From Vantorel Config', "the tag of the plug-ins found in that app's install folders, which are Windows folders"],
  ['screens.js', '(Vantorel Config)', "the knobs are set up in the maker's app alone, wherever it runs"],
];

test('no text built for Linux speaks Windows: the pages, the toasts and the word tables', async () => {
  const { readdirSync, readFileSync } = await import('node:fs');
  const dir = new URL('../../web/js/', import.meta.url);
  const found = [];
  const used = new Set();
  for (const f of readdirSync(dir).filter((x) => x.endsWith('.js'))) {
    for (const t of textsOf(readFileSync(new URL(f, dir), 'utf8'))) {
      if (t.win || !WINDOWS_SPEAK.test(t.text)) continue;
      const ok = ANYWHERE.find(([file, part]) => file === f && t.text.includes(part));
      if (ok) { used.add(ok); continue; }
      found.push(f + ': ' + t.text);
    }
  }
  assert.deepEqual(found, []);
  // Every exception is still needed.
  assert.deepEqual(ANYWHERE.filter((a) => !used.has(a)), []);
  assert.doesNotMatch(readFileSync(new URL('../index.html', dir), 'utf8'), WINDOWS_SPEAK);

  // What the pages put together on Linux.
  const { systemWords } = await import('../../web/js/platform.js');
  const { pluginWords } = await import('../../web/js/plugins.js');
  const { saverWords } = await import('../../web/js/desk.js');
  const { cleanupWords } = await import('../../web/js/pad.js');
  const { notShownReason } = await import('../../web/js/model.js');
  const { described } = await import('../../web/js/livedata.js');
  const { pillOf } = await import('../../web/js/main.js');
  const { endpoints, examples } = await import('../../web/js/apipage.js');
  const { stickyWords } = await import('../../web/js/notes.js');
  const { mailIntro } = await import('../../web/js/integrations.js');
  const linux = [
    ...Object.values(systemWords(false)), ...Object.values(pluginWords(false)),
    saverWords(false).shown('Aquarium'), saverWords(false).about, saverWords(false).away, ...Object.values(cleanupWords(false)),
    ...['searching', 'connecting', 'busy', 'paused', 'odd'].map(notShownReason),
    ...['C', 'D'].flatMap((l) => ['percent', 'free', 'total'].map((k) => described({ key: `disk.${l}.${k}` }).label)),
    ...['connected', 'busy', 'connecting', 'paused', 'searching'].map((status) => pillOf(true, { status, port: '/dev/ttyACM0' })[1]),
    ...endpoints(false).map((r) => r[2]), ...examples('http://127.0.0.1:1', { windows: false, dataDir: '/home/me/.config/Vantorel Studio' }).flat(),
    ...Object.entries(stickyWords(false, '/home/me/plum.sqlite')).filter(([k]) => k !== 'missing').map(([, v]) => String(v)),
    mailIntro('/home/me/.config/Vantorel Studio', false),
  ];
  assert.deepEqual(linux.filter((t) => WINDOWS_SPEAK.test(t)), []);
  // The busy toast takes the Pad page's words; the screensaver line says what ends one.
  assert.equal(systemWords(false).busyToast, "The pad's serial port is open in another program, a serial terminal for one. Close it, then Studio connects by itself.");
  assert.match(saverWords(false).shown('Aquarium'), /until you press Stop/);
  assert.match(saverWords(true).shown('Aquarium'), /it stops when you use it again\.$/);
});

test('the scanner finds texts where they are, and tells the Windows-only ones', () => {
  const src = `const a = 'one'; // 'not this'
const b = x / 2 + y / 3; const r = /it's/g; /* "nor this" */
const t = \`two \${f('three', { k: 'four' })} five\`;
const w = onWindows ? 'Windows A' : 'other B';
const T = { windows: { x: 'Windows C', y: h('p', {}, 'Windows D') }, other: { x: 'E' } };
function f(windows) { if (windows) { return { z: 'Windows F' }; } return plainError(onWindows
  ? "Windows G" : 'H'); }`;
  assert.deepEqual(textsOf(src).map((t) => [t.text, t.win]), [
    ['one', false], ['two ', false], ['three', false], ['four', false], [' five', false],
    ['Windows A', true], ['other B', false], ['Windows C', true], ['p', true], ['Windows D', true], ['E', false],
    ['Windows F', true], ['Windows G', true], ['H', false],
  ]);
});

test('an alert never shows the program\'s lower-case words alone', async () => {
  const { alertText } = await import('../../web/js/dom.js');
  for (const [message, want] of [
    ['pad not connected', "Studio couldn't do that. (pad not connected)"],
    ['400 Bad Request', "Studio couldn't do that. (400 Bad Request)"],
    ["The pad didn't show the message. (pad not connected)", "The pad didn't show the message. (pad not connected)"],
    ['Use a colour like #22D3EE', 'Use a colour like #22D3EE'],
  ]) assert.equal(alertText(message), want, message);
  assert.equal(alertText('text is empty', "The pad didn't show the message."), "The pad didn't show the message. (text is empty)");
});
