// The Plugins page: connected sessions, installed plug-ins with their controls, the pipes and a
// short guide. Every name, description, output line and error from a plug-in stays a text node.
import { state, get, post, on } from './api.js';
import { h, toast, ago, copy, ico, fail } from './dom.js';
import { onWindows } from './platform.js';

const ROLES = {
  media: 'Now playing', hardware: 'PC sensors', 'customised-ui': 'Draws on the screen',
  studio: 'Studio plugin', unknown: 'Connected',
};

export function roleWord(role) {
  return Object.hasOwn(ROLES, role) ? ROLES[role] : String(role ?? '');
}

// [class, text] of a plug-in's status tag.
export function statusTag(status) {
  switch (status) {
    case 'running': return ['live', 'Running'];
    case 'starting': return ['warn', 'Starting'];
    case 'exited': return ['warn', 'Stopped by itself'];
    case 'error': return ['bad', "Couldn't start"];
    default: return ['', 'Off'];
  }
}

// A homepage becomes a link only when it is a web address.
export function safeHome(url) {
  try {
    const u = new URL(String(url));
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : '';
  } catch { return ''; }
}

const COMPANION = 'qtl-macropad';
const OWN = 'vantorel-studio';

// Where a plug-in connects to a pipe name: a named pipe on Windows; elsewhere a Unix domain
// socket in the folder of the socket the program reports (`pipe` of its state).
export function pipeWhere(name, { windows = onWindows, socket = '' } = {}) {
  if (windows) return '\\\\.\\pipe\\' + String(name ?? '');
  const at = String(socket || '').lastIndexOf('/');
  const dir = at > 0 ? String(socket).slice(0, at) : '$XDG_RUNTIME_DIR/vantorel';
  return dir + '/' + String(name ?? '');
}

const PROTOCOL = `MAGIC = 0x564C5451

def send(f, kind, body):
    data = json.dumps(body).encode()
    f.write(struct.pack("<IBBBBI", MAGIC, 1, kind, 0, 0, len(data)) + data)

def read_exact(f, n):
    buf = b""
    while len(buf) < n:
        chunk = f.read(n - len(buf))
        if not chunk:
            raise EOFError
        buf += chunk
    return buf

def receive(f):
    magic, version, kind, _, _, size = struct.unpack("<IBBBBI", read_exact(f, 12))
    body = read_exact(f, size) if size else b""
    return kind, json.loads(body) if body else {}
`;

const SESSION = `    send(f, 0x01, {"app": "Coffee Counter", "appVersion": "1.0",
                   "protocolMin": 1, "protocolMax": 1,
                   "capabilities": ["vantorel.values"], "namespace": "coffee"})
    print(receive(f))  # HELLO_ACK
    cups = 0
    while True:
        time.sleep(60)
        cups += 1
        # Scenes read this as {{coffee.cups}}
        send(f, 0x20, {"event": "vantorel.values", "values": {"cups": cups}})
`;

// The Python example: Windows opens the named pipe as a file; elsewhere the socket is connected
// and read and written through a file of its own, unbuffered like the pipe.
export function pluginExample({ windows = onWindows, socket = '' } = {}) {
  if (windows) {
    return `import json, struct, time

PIPE = r"\\\\.\\pipe\\vantorel-studio"
${PROTOCOL}
with open(PIPE, "r+b", buffering=0) as f:
${SESSION}`;
  }
  return `import json, socket, struct, time

SOCKET = ${JSON.stringify(pipeWhere(OWN, { windows, socket }))}
${PROTOCOL.replace('    f.write(', '    f.sendall(').replace('        chunk = f.read(', '        chunk = f.recv(')}
with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as f:
    f.connect(SOCKET)
${SESSION}`;
}

export function manifest(windows = onWindows) {
  return `{
  "id": "coffee",
  "name": "Coffee Counter",
  "command": "${windows ? 'python' : 'python3'}",
  "args": ["main.py"]
}`;
}

// The page's words that name the transport, the example plug-in's language and what becomes of
// a plug-in that asks for administrator rights: Windows starts it as administrator; elsewhere
// the program refuses to start it.
export const PLUGIN_WORDS = {
  windows: {
    intro: 'Plugins are separate programs that feed data to the pad or draw on it. Studio speaks the same pipe protocol as Vantorel Config, so existing tolvaq plugins work here too.',
    none: 'No plugins are connected. Start one below, or run your own program against the pipe.',
    held: 'Another program holds this pipe. Close Vantorel Config so tolvaq plugins connect to Studio.',
    own: "Studio's own pipe. Always available, even if Vantorel Config is open.",
    companion: 'Same name Vantorel Config uses, so its music and PC monitor plugins connect here unchanged.',
    elevate: 'Asks for administrator rights when it starts.',
    any: 'Any language that can open a named pipe works',
    focus: 'The Focus Timer example in that folder is a complete PowerShell plugin.',
  },
  other: {
    intro: "Plugins are separate programs that feed data to the pad or draw on it. Studio speaks the pad maker's plugin protocol over a Unix socket, so tolvaq plugins that run on this system work here too.",
    none: 'No plugins are connected. Start one below, or run your own program against the socket.',
    held: 'Another program holds this socket. Close it so tolvaq plugins connect to Studio.',
    own: "Studio's own socket. Always available, even while another program holds the other one.",
    companion: 'The name tolvaq plugins look for, so those that run on this system connect here unchanged.',
    elevate: 'Cannot start here: it asks for administrator rights, and starting as administrator is not available on this system.',
    any: 'Any language that can connect to a Unix domain socket works',
    focus: 'The Focus Timer example in that folder is a complete Perl plugin.',
    children: 'If Studio is killed or crashes, the plugin it started ends with it, but programs your plugin starts do not: make them end with your plugin. A wrapper script starts the real program with exec; a helper reads its standard input from your plugin and exits when that input ends.',
    stop: 'Stop, switching a plugin off and quitting Studio send SIGTERM to its process group and kill it 5 seconds later if it is still running: finish what you must and exit within that time.',
  },
};

export const pluginWords = (windows = onWindows) => PLUGIN_WORDS[windows ? 'windows' : 'other'];

export function mountPlugins(view) {
  const shown = new Set(); // plug-ins whose output is open
  const left = h('div', { class: 'stack' });
  const right = h('div', { class: 'stack' });
  const words = pluginWords();
  view.append(h('div', { class: 'page plugins' },
    h('div', { class: 'page-head' }, h('h1', {}, 'Plugins'),
      h('p', { class: 'muted' }, words.intro)),
    h('div', { class: 'cols' }, left, right)));

  let events = 0; // "plugins" events taken so far
  const take = (st) => {
    if (st && typeof st === 'object') state.plugins = st;
    drawLeft();
  };
  // Every change of the program comes as an event, in order. An event that came while an action
  // was on its way may be newer than the action's reply, so then the reply is dropped: a quick
  // plug-in must not show as running after it has ended.
  const act = (p) => {
    const at = events;
    return p.then((st) => { if (events === at) take(st); }, fail);
  };

  function drawLeft() {
    const st = state.plugins || {};
    const sessions = st.sessions || [];
    const installed = st.installed || [];
    const now = Date.now();
    const sess = sessions.length
      ? sessions.map((s) => h('div', { class: 'plug-row session' },
        h('div', { class: 'plug-title' }, h('span', { class: 'dot live' }), h('b', {}, String(s.app ?? '')),
          h('span', { class: 'tag' }, roleWord(s.role)), h('span', { class: 'muted' }, 'v' + String(s.version ?? ''))),
        h('div', { class: 'muted small' },
          String(s.events ?? 0) + ' messages · last ' + (s.lastEvent ? ago(now - s.lastEvent) : 'none yet') +
          ' · via ' + pipeWhere(s.pipe, { socket: state.pipe }) + (s.pid ? ' · process ' + s.pid : '')),
        s.lastError ? h('div', { class: 'err' }, String(s.lastError)) : null))
      : [h('p', { class: 'muted' }, words.none)];

    const inst = installed.length
      ? installed.map((p) => {
        const [cls, text] = statusTag(p.status);
        const live = p.status === 'running' || p.status === 'starting';
        const home = safeHome(p.homepage);
        const out = shown.has(p.id)
          ? h('div', { class: 'logbox' }, (p.log && p.log.length) ? p.log.map((l) => h('div', {}, String(l))) : 'No output yet.')
          : null;
        return h('div', { class: 'plug-row installed', 'data-id': String(p.id ?? '') },
          h('div', { class: 'plug-title' }, h('b', {}, String(p.name || p.id || '')),
            h('span', { class: 'tag status' + (cls ? ' ' + cls : '') }, text),
            p.source === 'vendor' ? h('span', { class: 'tag' }, 'From Vantorel Config') : null,
            p.kind ? h('small', { class: 'muted' }, String(p.kind)) : null,
            home ? h('a', { href: home, target: '_blank', rel: 'noopener noreferrer', class: 'muted small' }, 'Homepage') : null),
          h('div', { class: 'muted' }, String(p.description || p.command || '')),
          !live && p.exit ? h('div', { class: 'exit ' + (p.status === 'error' ? 'err' : 'amber') }, String(p.exit)) : null,
          p.elevate ? h('div', { class: 'muted small elevate' }, words.elevate) : null,
          h('div', { class: 'toolbar' },
            h('label', { class: 'switch', title: 'Start with Studio' },
              h('input', { type: 'checkbox', checked: !!p.enabled,
                onchange: (e) => act(post('/api/plugins/' + encodeURIComponent(p.id) + '/' + (e.target.checked ? 'enable' : 'disable'))) }),
              h('span', { class: 'track' }), 'Auto'),
            h('button', { type: 'button', class: 'btn', onclick: () => act(post('/api/plugins/' + encodeURIComponent(p.id) + '/' + (live ? 'stop' : 'start'))) },
              live ? 'Stop' : 'Start'),
            h('button', { type: 'button', class: 'btn', onclick: () => { if (shown.has(p.id)) shown.delete(p.id); else shown.add(p.id); drawLeft(); } }, 'Output')),
          out);
      })
      : [h('p', { class: 'muted' }, 'Nothing installed yet. Drop a folder with a plugin.json into the plugins folder.')];

    left.replaceChildren(
      h('section', { class: 'sheet connected' },
        h('h2', { class: 'sheet-head' }, 'Connected now',
          sessions.length ? h('span', { class: 'tag live count' }, sessions.length + ' running') : null),
        h('div', { class: 'sheet-body' }, sess)),
      h('section', { class: 'sheet installed-list' },
        h('div', { class: 'sheet-head row-head' }, h('h2', {}, 'Installed'),
          h('span', { class: 'toolbar' },
            h('button', { type: 'button', class: 'btn', onclick: () => post('/api/open', { what: 'plugins' }).catch(fail) }, 'Open plugins folder'),
            h('button', { type: 'button', class: 'btn', onclick: () => { const at = events; post('/api/plugins/rescan').then((st) => { if (events === at) take(st); toast('Plugins folder rescanned'); }, fail); } },
              ico('refresh'), 'Rescan'))),
        h('div', { class: 'sheet-body' }, inst)));
  }

  function drawRight() {
    const pipes = (state.plugins && state.plugins.pipes) || {};
    const row = (name, okText) => {
      const st = Object.hasOwn(pipes, name) ? String(pipes[name]) : 'not started';
      const ok = st === 'listening';
      const text = ok ? okText
        : /in use/i.test(st) ? words.held : st;
      return h('div', { class: 'pipe-row', 'data-pipe': name },
        h('span', { class: 'dot ' + (ok ? 'live' : 'warn') }),
        h('div', {}, h('div', { class: 'mono' }, pipeWhere(name, { socket: state.pipe })), h('div', { class: 'muted small' }, text)));
    };
    const example = pluginExample({ socket: state.pipe });
    right.replaceChildren(
      h('section', { class: 'sheet pipes' }, h('h2', { class: 'sheet-head' }, 'Where plugins connect'),
        h('div', { class: 'sheet-body' },
          row(COMPANION, words.companion),
          row(OWN, words.own))),
      h('section', { class: 'sheet guide' }, h('h2', { class: 'sheet-head' }, 'Write your own'),
        h('div', { class: 'sheet-body' },
          h('p', {}, words.any + ': send the 12-byte QTLV header plus JSON. Publish values with ',
            h('code', {}, 'vantorel.values'), ', pop messages with ', h('code', {}, 'vantorel.notify'), ", or draw directly with the pad's own layout JSON."),
          h('div', { class: 'code' }, h('button', { type: 'button', class: 'btn copy', onclick: () => copy(example, 'Example copied') }, ico('copy'), 'Copy'),
            h('pre', { tabindex: 0 }, example)),
          h('p', {}, 'To have Studio start it, put it in its own folder inside the plugins folder with a ', h('code', {}, 'plugin.json'), ' such as:'),
          h('div', { class: 'code' }, h('pre', { tabindex: 0 }, manifest())),
          words.children ? h('p', { class: 'muted' }, words.children) : null,
          words.stop ? h('p', { class: 'muted' }, words.stop) : null,
          h('p', { class: 'muted' }, words.focus),
          h('p', { class: 'muted' }, 'Prefer plain HTTP? See the ', h('a', { href: '#api' }, 'API page'), '.'))));
  }

  if (!state.plugins) {
    const at = events;
    get('/api/plugins').then((st) => { if (events === at) take(st); drawRight(); }, () => {});
  }
  drawLeft();
  drawRight();
  const off = on('plugins', (st) => { events++; take(st); });
  const timer = setInterval(drawLeft, 5000);
  return () => { off(); clearInterval(timer); };
}
