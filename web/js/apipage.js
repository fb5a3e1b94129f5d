// The API page: how scripts reach the local API. The access key is shown masked only.
import { state, post } from './api.js';
import { h, toast, fail, copy, ico } from './dom.js';
import { onWindows } from './platform.js';

export const ENDPOINTS = [
  ['POST', '/api/notify', 'show a message for a few seconds, then go back; body text, seconds, fg, bg, fullscreen'],
  ['POST', '/api/values', 'set custom.* values for scenes; body {"key": value, …}; keys without "custom." get it added'],
  ['GET', '/api/values', 'every live value with its source and last update'],
  ['GET', '/api/scenes', 'list scenes'],
  ['POST', '/api/scenes/{id}/activate', 'show a saved scene'],
  ['POST', '/api/mode', 'body {"mode":"nowplaying"|"off"} or {"mode":"scene","scene":"id"}'],
  ['POST', '/api/display', "send the pad's own layout JSON directly (image_b64 allowed; Studio copies the PNG to the pad)"],
  ['POST', '/api/media/{command}', 'play_pause, play, pause, next, previous'],
  ['GET', '/api/state', 'pad, screen, media and plug-in status in one call'],
  ['POST', '/api/card', 'pop-up card with an icon; body app, title, body, icon (bell, spark, check, alert, chat, mail…), color, seconds, flash'],
  ['POST', '/api/leds', 'key light alert; body effect (flash, pulse, sweep, stop), color, seconds'],
  ['POST', '/api/rotation/step', 'next or previous screen of the knob rotation; body {"dir": 1} or {"dir": -1}'],
  ['POST', '/api/rotation/show', 'show a screen by name or id, for example {"name":"Big Clock"}'],
  ['POST', '/api/action', 'run an action: next-screen, prev-screen, nowplaying, home, dismiss, ai-ack, media:play_pause…'],
  ['POST', '/api/ai/status', "report an agent's state for the AI Desk screen; body agent, state (working, thinking, needs_you, done, idle), detail, project"],
  ['POST', '/api/ai/hook?agent=…', 'forward a Claude Code hook payload (what VantorelStudio.exe --hook does)'],
  ['GET', '/api/messages', 'unread counts and the latest messages per app'],
  ['GET', '/api/events', 'server-sent events: device, display, values, media, plugins, key, action; pass ?token= because an event source cannot set headers'],
];

// The endpoint rows as said on this platform: the hook is run by the program under its own name.
export function endpoints(windows = onWindows) {
  if (windows) return ENDPOINTS;
  return ENDPOINTS.map((r) => r[1] === '/api/ai/hook?agent=…'
    ? [r[0], r[1], 'forward a Claude Code hook payload (what vantorel-studio --hook does)'] : r);
}

// A word for a POSIX shell: single quotes keep spaces and every other character as they are.
export function shellWord(text) {
  return "'" + String(text).replace(/'/g, "'\\''") + "'";
}

// The key as its first 6 characters, "…" and its last 4; "…" alone without a key.
export function maskKey(key) {
  const k = String(key || '');
  if (!k) return '…';
  if (k.length <= 10) return '…';
  return k.slice(0, 6) + '…' + k.slice(-4);
}

// The Python example needs nothing outside the standard library, so it runs on a bare python3.
// A refusal's body says why; urllib raises on it, so the body is read there too.
function python(origin, keyFile) {
  return `import json, os, urllib.error, urllib.request

key = open(${keyFile}).read().strip()

def call(url, body=None):
    req = urllib.request.Request(url, data=json.dumps(body or {}).encode(), method="POST",
                                 headers={"X-Vantorel-Token": key, "Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req) as r:
            return json.load(r)
    except urllib.error.HTTPError as e:
        return json.load(e)

print(json.dumps(call("${origin}/api/scenes/system-monitor/activate")))
print(json.dumps(call("${origin}/api/notify", {"text": "{bell} Hello from Python", "seconds": 8})))`;
}

// The scripts on this platform. Elsewhere than Windows they read the key from the data folder
// the program really uses, which may hold spaces and quotes.
export function examples(origin, { windows = onWindows, dataDir = '' } = {}) {
  if (!windows) {
    const dir = String(dataDir || '');
    // Without the folder (the state not read yet) the shell finds the default one itself.
    const file = dir ? shellWord(dir + '/api-token.txt') : '"${XDG_CONFIG_HOME:-$HOME/.config}/Vantorel Studio/api-token.txt"';
    const pyFile = dir ? `os.path.join(${JSON.stringify(dir)}, "api-token.txt")`
      : 'os.path.join(os.environ.get("XDG_CONFIG_HOME") or os.path.expanduser("~/.config"), "Vantorel Studio", "api-token.txt")';
    return [
      ['Shell', `key=$(cat ${file})
curl -X POST ${origin}/api/notify \\
  -H "X-Vantorel-Token: $key" -H "Content-Type: application/json" \\
  -d '{"text": "{ok} Build passed", "seconds": 8, "bg": "#14532D"}'`],
      ['curl', `curl -X POST ${origin}/api/values \\
  -H "X-Vantorel-Token: YOUR_KEY" -H "Content-Type: application/json" \\
  -d '{"stream.live": 1, "stream.viewers": 128}'`],
      ['Python', python(origin, pyFile)],
    ];
  }
  return [
    ['PowerShell', `$key = Get-Content "$env:APPDATA\\Vantorel Studio\\api-token.txt"
Invoke-RestMethod -Method Post -Uri "${origin}/api/notify" \`
  -Headers @{ "X-Vantorel-Token" = $key } -ContentType "application/json" \`
  -Body '{"text": "{ok} Build passed", "seconds": 8, "bg": "#14532D"}'`],
    ['curl', `curl -X POST ${origin}/api/values \\
  -H "X-Vantorel-Token: YOUR_KEY" -H "Content-Type: application/json" \\
  -d '{"stream.live": 1, "stream.viewers": 128}'`],
    ['Python', python(origin, 'os.path.join(os.environ["APPDATA"], "Vantorel Studio", "api-token.txt")')],
  ];
}

export function mountApi(view) {
  const origin = location.origin;
  const key = () => String((state.settings && state.settings.token) || '');
  const text = h('input', { type: 'text', class: 'try-text', value: '{bell} Hello from the API page', 'aria-label': 'Message' });
  const head = (title) => h('h2', { class: 'sheet-head' }, title);
  view.append(h('div', { class: 'page apipage' },
    h('div', { class: 'page-head' }, h('h1', {}, 'API'),
      h('p', { class: 'muted' }, 'Studio listens on this computer only. Anything that can make an HTTP request can show messages, set values or switch scenes.')),
    h('div', { class: 'cols' },
      h('div', { class: 'stack' },
        h('section', { class: 'sheet examples' }, head('Examples'),
          h('div', { class: 'sheet-body' }, examples(origin, { dataDir: state.dataDir }).map(([name, code]) => h('div', { class: 'example' },
            h('h3', {}, name),
            // The button sits in its own row above the code, so it never hides a line's end.
            h('div', { class: 'code snippet' }, h('button', { type: 'button', class: 'btn small copy', 'aria-label': 'Copy the ' + name + ' example', onclick: () => copy(code, 'Example copied') }, ico('copy'), 'Copy'),
              // One block per line: a line that wraps on a phone goes on indented under its start.
              h('pre', { tabindex: 0, 'aria-label': name + ' example' }, code.split('\n').map((l) => h('span', { class: 'ln' }, l)))))))),
        h('section', { class: 'sheet endpoints' }, head('Endpoints'),
          h('div', { class: 'sheet-body' }, h('table', {}, h('tbody', {}, endpoints().map(([m, p, d]) =>
            h('tr', { class: 'endpoint' }, h('td', { class: 'method' }, m), h('td', { class: 'mono path' }, p), h('td', { class: 'desc' }, d)))))))),
      h('div', { class: 'stack' },
        h('section', { class: 'sheet access' }, head('Access key'),
          h('div', { class: 'sheet-body' },
            h('p', { class: 'muted' }, 'Put the key in the header ', h('code', {}, 'X-Vantorel-Token'),
              '. Scripts on this PC can also read it from ', h('code', {}, 'api-token.txt'), ' in the data folder.'),
            h('p', { class: 'mono key' }, maskKey(key())),
            h('div', { class: 'toolbar' },
              h('button', { type: 'button', class: 'btn', onclick: () => copy(key(), 'Key copied') }, 'Copy key'),
              h('button', { type: 'button', class: 'btn', onclick: () => post('/api/open', { what: 'data' }).catch((e) => fail(e, "Studio couldn't open the data folder.")) }, 'Open data folder')),
            h('p', { class: 'base' }, 'Base address: ', h('span', { class: 'mono' }, origin)))),
        h('section', { class: 'sheet try' }, head('Try it'),
          h('div', { class: 'sheet-body' },
            text,
            h('div', { class: 'toolbar' }, h('button', { type: 'button', class: 'btn primary', onclick: () => post('/api/notify', { text: text.value, seconds: 6 }).then(() => toast('Sent to the pad'), (e) => fail(e, "The pad didn't show the message.")) },
              'Show on the pad for 6 seconds'))))))));
}
