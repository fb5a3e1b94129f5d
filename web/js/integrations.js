// The Integrations page: the AI agent right now, the Claude hooks, chats and mail accounts.
// Chat titles and bodies, mail senders and subjects and agent activity stay text nodes.
import { state, get, post, on } from './api.js';
import { h, toast, copy, plainError, readableColour } from './dom.js';
import { onWindows } from './platform.js';

const STATE_COLOURS = {
  'Needs you': '#B86E00', Working: '#C2410C', Thinking: '#7C3AED', Done: '#10A36B', Idle: '#5E6B7A', Offline: '#8592A1',
};
export const stateColour = (s) => (Object.hasOwn(STATE_COLOURS, s) ? STATE_COLOURS[s] : '#5E6B7A');

const notificationsName = onWindows ? 'Windows notifications' : 'desktop notifications';

export function unreadBadge(n) {
  const v = Number(n) || 0;
  return v > 99 ? '99+' : String(v);
}

// [tag text, problem text or ''] of a mail account's status.
export function mailTag(status) {
  const s = String(status ?? '');
  // An account not checked yet (new, or not saved) has no status: no tag at all.
  if (s === '') return ['', ''];
  if (s.startsWith('OK')) {
    const i = s.indexOf(' · ');
    return [i >= 0 ? s.slice(i + 3) : s, ''];
  }
  return ['Problem', s];
}

// A mail account's problem or failed test in plain words, the server's text after it.
export function mailProblem(text) {
  const t = String(text ?? '');
  let say = "Checking this account failed. Look over its settings, then press Test.";
  if (/log ?in|auth|password|credential|invalid user/i.test(t)) {
    say = 'The mail server turned the login down. Check the user name, and use an app password made for Studio.';
  } else if (/connect|dial|lookup|resolve|refused|unreachable|timed? ?out|network|tls|certificate/i.test(t)) {
    say = "Studio couldn't reach the mail server. Check the IMAP server and port and that this PC is online.";
  } else if (/folder|mailbox|select/i.test(t)) {
    say = 'The mail server has no such folder. Check the folder name (INBOX for the inbox).';
  }
  return plainError(say, t);
}

// The notifications reader's status, when it is a failure, in plain words.
export function notificationsProblem(text) {
  return plainError(onWindows
    ? "Studio can't read Windows notifications. Check that notifications are on in Windows' settings, then restart Studio."
    : "Studio can't read desktop notifications. Start Studio from within your desktop session, where it can reach the session's message bus.", text);
}

// The mail section's first line: what it is for and how its passwords are kept. Elsewhere they
// are encrypted under a key file in the data folder, which a copy of the folder carries along.
export function mailIntro(dataDir, windows = onWindows) {
  if (windows) return 'Unread counts for the Inbox screen. Outlook and the Windows Mail app are already covered by notifications. Passwords are encrypted with your Windows account; use an app password.';
  const dir = String(dataDir ?? '');
  return 'Unread counts for the Inbox screen. Passwords are encrypted under a key in password.key, beside config.json in Studio\'s data folder' +
    (dir ? ' (' + dir + ')' : '') + ', so anyone with a copy of that folder can read them; use an app password.';
}

export const PRESETS = [
  ['Custom', ''],
  ['Gmail (app password)', 'imap.gmail.com'],
  ['iCloud Mail (app password)', 'imap.mail.me.com'],
  ['Yahoo Mail (app password)', 'imap.mail.yahoo.com'],
  ['Fastmail (app password)', 'imap.fastmail.com'],
  ['Zoho Mail', 'imap.zoho.com'],
];

const fail = (e) => toast(e.message, true);
const dash = (v) => (v === undefined || v === null || v === '' ? '—' : String(v));
const localTime = (at) => {
  const d = new Date(typeof at === 'number' ? at : Date.parse(at));
  return isNaN(d) ? '' : d.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
};

function sw(label, checked, onchange, hint) {
  return h('div', { class: 'sw-row' },
    h('label', { class: 'switch' }, h('input', { type: 'checkbox', checked: !!checked, onchange: (e) => onchange(e.target.checked) }),
      h('span', { class: 'track' }), label),
    hint ? h('div', { class: 'hint' }, hint) : null);
}

export function mountIntegrations(view) {
  let ai = null;
  let msgs = null;
  let mail = null; // { accounts, status }; accounts is the working copy
  const now = h('section', { class: 'sheet ai-now' });
  const claude = h('section', { class: 'sheet claude' });
  const chats = h('section', { class: 'sheet chats' });
  const mailBox = h('section', { class: 'sheet mail' });
  view.append(h('div', { class: 'page integrations' },
    h('div', { class: 'page-head' }, h('h1', {}, 'Integrations'),
      h('p', { class: 'muted' }, `Everything here runs on this PC: Studio reads ${notificationsName} and window titles and talks to Claude through hooks and MCP.`)),
    h('div', { class: 'cols' }, h('div', { class: 'stack' }, now, claude), h('div', { class: 'stack' }, chats, mailBox))));

  function drawNow() {
    const v = state.values || {};
    const val = (k) => v[k];
    const st = val('ai.state') || 'Offline';
    const app = (k) => (val(k) === undefined ? '—' : val(k) ? 'Open' : 'Closed');
    const rows = [
      ['Agent', dash(val('ai.agent'))], ['Project', dash(val('ai.project'))], ['Doing', dash(val('ai.tool') || val('ai.detail'))],
      ['Time on task', dash(val('ai.elapsed_text'))], ['Tools used', String(val('ai.tools') ?? 0)],
      ['Claude app', app('ai.claude.running')], ['ChatGPT app', app('ai.chatgpt.running')],
    ];
    now.replaceChildren(
      h('h2', { class: 'sheet-head' }, 'AI right now ', h('span', { class: 'tag ai-state', style: { color: readableColour(stateColour(st)) } }, String(st))),
      h('div', { class: 'sheet-body' },
        h('dl', { class: 'kv' }, rows.map(([k, t]) => [h('dt', {}, k), h('dd', {}, t)])),
        h('div', { class: 'code ai-detail' }, val('ai.detail') ? String(val('ai.detail')) : 'No agent activity yet.')));
  }

  const install = (target, remove, ok) => post('/api/ai/install', { target, remove }).then((r) => { ai = r; drawClaude(); toast(ok); }, fail);
  const saveAI = (key, v) => {
    const s = { ...(ai.settings || {}), [key]: v };
    post('/api/ai/settings', s).then((r) => { ai = r; drawClaude(); }, fail);
  };

  function activity() {
    const log = ((ai && ai.log) || []).slice(-8).reverse();
    return h('div', { class: 'activity' }, log.length
      ? log.map((e) => h('div', { class: 'act-row' }, h('span', { class: 'muted' }, localTime(e.at)), ' ', h('b', {}, String(e.agent ?? '')), ' ',
        e.project ? String(e.project) + ' · ' : '', String(e.text ?? '')))
      : h('p', { class: 'muted' }, 'Nothing yet. Start a Claude Code session after connecting it.'));
  }

  function drawClaude() {
    if (!ai) return;
    const s = ai.settings || {};
    let limits;
    if (ai.statusLine === 'ours') {
      limits = ai.statusLineChained
        ? 'Usage limits are on. Your own status line still shows: Studio runs it and sends the limits.'
        : "Usage limits are on. Studio's status line sends model, context and limits and shows them in Claude Code.";
    } else if (ai.statusLine === 'theirs') {
      limits = 'Usage limits are off. Turning them on keeps your own status line, which Studio then runs.';
    } else {
      limits = 'Usage limits are off. Connect Claude Code first.';
    }
    claude.replaceChildren(
      h('h2', { class: 'sheet-head' }, 'Connect Claude'),
      h('div', { class: 'sheet-body' },
        h('div', { class: 'card cc' },
          h('div', { class: 'card-head' }, h('b', {}, 'Claude Code'), h('span', { class: 'tag' + (ai.hooksInstalled ? ' live' : '') }, ai.hooksInstalled ? 'Connected' : 'Not connected')),
          h('p', { class: 'muted' }, 'The pad shows what Claude Code is doing on the AI Desk screen and the 5-hour and weekly usage limits, pulses the keys amber when it needs permission and pops up when it finishes. Studio adds hooks and a status line to ',
            h('code', {}, String(ai.settingsPath ?? '')), ' (keeping a backup); sessions started afterwards report to the pad.'),
          h('div', { class: 'toolbar' },
            ai.hooksInstalled
              ? h('button', { type: 'button', class: 'btn', onclick: () => install('claude-code', true, 'Claude Code hooks removed') }, 'Remove hooks')
              : h('button', { type: 'button', class: 'btn primary', onclick: () => install('claude-code', false, 'Connected. New Claude Code sessions report to the pad.') }, 'Connect Claude Code'),
            h('button', { type: 'button', class: 'btn', onclick: () => copy(ai.claudeCodeMcp || '') }, 'Copy MCP command')),
          h('p', { class: 'limits' }, limits),
          ai.statusLine !== 'ours' && ai.hooksInstalled
            ? h('button', { type: 'button', class: 'btn', onclick: () => install('claude-statusline', false, "Usage limits are on. They show after Claude Code's next reply.") }, 'Turn on usage limits')
            : null,
          h('p', { class: 'hint' }, 'Optional pad tools for Claude Code: ', h('code', {}, String(ai.claudeCodeMcp ?? ''))),
          h('p', { class: 'hint' }, onWindows ? 'The hooks point at this copy of VantorelStudio.exe, so moving it needs Connect again.'
            : 'The hooks point at this copy of vantorel-studio, so moving it needs Connect again.')),
        h('div', { class: 'card cd' },
          h('div', { class: 'card-head' }, h('b', {}, 'Claude desktop app'), h('span', { class: 'tag' + (ai.desktopInstalled ? ' live' : '') }, ai.desktopInstalled ? 'Pad tools added' : 'Not added')),
          h('p', { class: 'muted' }, 'Studio adds a local MCP server to ', h('code', {}, String(ai.desktopPath ?? '')), '. Restart the Claude app afterwards.'),
          h('div', { class: 'toolbar' },
            ai.desktopInstalled
              ? h('button', { type: 'button', class: 'btn', onclick: () => install('claude-desktop', true, 'Pad tools removed') }, 'Remove pad tools')
              : h('button', { type: 'button', class: 'btn', onclick: () => install('claude-desktop', false, 'Added. Quit and reopen the Claude app.') }, 'Add pad tools to Claude'),
            h('button', { type: 'button', class: 'btn', onclick: () => copy(ai.desktopSnippet || '') }, 'Copy config'))),
        h('div', { class: 'card' },
          h('div', { class: 'card-head' }, h('b', {}, 'ChatGPT desktop app')),
          h('p', { class: 'muted' }, "ChatGPT has no plug-in for this, so Studio counts the time spent in it (the app or its web version) and shows Done on the AI Desk when it sends a notification. Notifications must be on in ChatGPT's settings. The same works for the Claude app and its web version.")),
        h('h3', {}, 'On the pad'),
        sw('Pop up when an agent needs me or finishes', s.popups, (v) => saveAI('popups', v)),
        sw('Pulse the keys while an agent waits for me', s.lights, (v) => saveAI('lights', v)),
        sw('Jump to the AI Desk screen while an agent works', s.switchToAI, (v) => saveAI('switchToAI', v)),
        sw('Show my prompt text', s.showPrompts, (v) => saveAI('showPrompts', v), 'Off by default so prompts stay off your desk.'),
        sw('Notice the Claude and ChatGPT apps', s.watchApps, (v) => saveAI('watchApps', v),
          "Time in Claude, ChatGPT and Claude Code is counted from the front window's program and title; only minutes are kept."),
        h('h3', {}, 'Recent agent activity'),
        activity()));
  }

  const saveMsgs = (settings) => post('/api/messages/settings', settings).then(() => loadMsgs(), fail);
  const loadMsgs = () => get('/api/messages').then((m) => { msgs = m; drawChats(); });

  function drawChats() {
    if (!msgs) return;
    const s = msgs.settings || {};
    const set = (key, v) => saveMsgs({ ...s, [key]: v });
    const appSet = (id, key, v) => {
      const apps = { ...(s.apps || {}) };
      apps[id] = { popup: true, light: true, ...(apps[id] || {}), [key]: v };
      saveMsgs({ ...s, apps });
    };
    const note = (msgs.status || {}).notifications;
    const tiles = (msgs.apps || []).filter((a) => a.id !== 'claude' && a.id !== 'chatgpt').map((a) => {
      const pref = (s.apps || {})[a.id] || { popup: true, light: true };
      const colour = /^#[0-9a-fA-F]{3,8}$/.test(String(a.color)) ? a.color : '#5E6B7A';
      return h('div', { class: 'app-tile', 'data-app': String(a.id) },
        h('div', { class: 'app-head' }, h('span', { class: 'dot', style: { background: colour } }), h('b', {}, String(a.name ?? a.id)),
          a.unread > 0 ? h('span', { class: 'tag badge', style: { background: readableColour(colour, '#FFFFFF'), color: '#fff' } }, unreadBadge(a.unread)) : null),
        h('div', { class: 'muted small last' }, a.last ? String(a.last) : a.running ? 'Open · no new messages' : 'Not open'),
        h('div', { class: 'toolbar' },
          h('label', { class: 'switch' }, h('input', { type: 'checkbox', checked: pref.popup !== false, onchange: (e) => appSet(a.id, 'popup', e.target.checked) }), h('span', { class: 'track' }), 'Pop-up'),
          h('label', { class: 'switch' }, h('input', { type: 'checkbox', checked: pref.light !== false, onchange: (e) => appSet(a.id, 'light', e.target.checked) }), h('span', { class: 'track' }), 'Lights')));
    });
    const feed = (msgs.feed || []).slice(0, 6);
    chats.replaceChildren(
      h('div', { class: 'sheet-head row-head' }, h('h2', {}, 'Chats & notifications'),
        h('label', { class: 'switch' }, h('input', { type: 'checkbox', checked: !!s.enabled, onchange: (e) => set('enabled', e.target.checked) }), h('span', { class: 'track' }), 'On')),
      h('div', { class: 'sheet-body' },
        note
          ? (String(note).startsWith('Reading') || note === 'Off'
            ? h('p', { class: 'note' }, String(note))
            : h('p', { class: 'note amber' }, notificationsProblem(note)))
          : h('p', { class: 'muted' }, onWindows
            ? 'Studio reads the notifications Windows shows (Discord, Telegram, WhatsApp, Outlook, Slack, Teams…), their taskbar badges and unread counts in window titles. Each app must be allowed to show Windows notifications.'
            : 'Studio reads the desktop notifications apps show (Discord, Telegram, Signal, Thunderbird, Slack, a browser\'s web apps…) and unread counts in window titles. Each app must be allowed to show desktop notifications.'),
        h('div', { class: 'app-tiles' }, tiles),
        sw('Pop-ups', s.popups, (v) => set('popups', v)),
        sw('Flash keys', s.lights, (v) => set('lights', v)),
        sw('Show message text', s.showText, (v) => set('showText', v)),
        sw('Do not disturb', s.quiet, (v) => set('quiet', v)),
        h('div', { class: 'toolbar' },
          h('button', { type: 'button', class: 'btn', onclick: () => post('/api/messages/test', { app: 'discord' }).then(() => { toast('Sent a test message'); return loadMsgs(); }).catch(fail) }, 'Send a test message'),
          h('button', { type: 'button', class: 'btn', onclick: () => post('/api/messages/clear', {}).then(() => loadMsgs()).catch(fail) }, 'Mark all as read')),
        h('h3', {}, 'Latest'),
        h('div', { class: 'feed' }, feed.map((f) => {
          const colour = /^#[0-9a-fA-F]{3,8}$/.test(String(f.color)) ? f.color : '';
          return h('div', { class: 'feed-row' }, h('span', { class: 'muted' }, localTime(f.at)), ' ',
            h('b', { style: colour ? { color: readableColour(colour) } : null }, String(f.appName ?? f.app ?? '')), ' ', String(f.title ?? ''),
            f.body ? ' — ' + String(f.body) : '');
        }))));
  }

  const loadMail = () => get('/api/email').then((m) => { mail = { accounts: m.accounts || [], status: m.status || {} }; drawMail(); });
  const saveMail = () => post('/api/email', { accounts: mail.accounts }).then(() => loadMail()).then(() => toast('Mail settings saved'), fail);

  function accountCard(a, i) {
    const presetOf = () => (PRESETS.find(([, host]) => host && host === a.host) || PRESETS[0])[0];
    const [tag, problem] = mailTag(mail.status[a.id] ?? '');
    const field = (label, input) => h('label', { class: 'field' }, h('span', { class: 'lbl' }, label), input);
    const text = (key, attrs = {}) => h('input', { type: 'text', value: a[key] ?? '', oninput: (e) => { a[key] = e.target.value; }, ...attrs });
    const name = text('name');
    const host = text('host', { placeholder: 'imap.example.com' });
    const port = h('input', { type: 'number', value: a.port ?? 993, oninput: (e) => { a.port = Number(e.target.value) || 0; } });
    const preset = h('select', {
      onchange: (e) => {
        const p = PRESETS.find(([l]) => l === e.target.value);
        if (!p || !p[1]) return;
        a.host = p[1]; a.port = 993; host.value = a.host; port.value = '993';
        if (!a.name) { a.name = p[0].split(' (')[0]; name.value = a.name; }
      },
    }, PRESETS.map(([l]) => h('option', { value: l }, l)));
    preset.value = presetOf();
    const test = h('button', { type: 'button', class: 'btn' }, 'Test');
    test.onclick = () => {
      test.textContent = 'Checking…'; test.disabled = true;
      post('/api/email/test', a).then((r) => {
        let t = 'Works: ' + String(r.unread ?? 0) + ' unread';
        if (r.subject) t += ' · latest “' + String(r.subject) + '”';
        toast(t);
      }, (e) => toast(mailProblem(e.message), true)).finally(() => { test.textContent = 'Test'; test.disabled = false; });
    };
    return h('div', { class: 'card account', 'data-index': String(i) },
      h('div', { class: 'card-head' }, h('b', {}, String(a.name || 'Mail account')),
        tag ? h('span', { class: 'tag' + (problem ? ' warn' : ' live') }, tag) : null),
      problem ? h('p', { class: 'amber' }, mailProblem(problem)) : null,
      field('Name', name), field('Provider', preset), field('IMAP server', host), field('Port', port),
      field('User name / address', text('user', { placeholder: 'you@example.com' })),
      field('App password', h('input', {
        type: 'password', autocomplete: 'new-password', value: a.password ?? '', class: 'password',
        placeholder: a.password === 'saved' ? 'saved — type to change' : '', oninput: (e) => { a.password = e.target.value; },
      })),
      field('Folder', text('folder', { placeholder: 'INBOX' })),
      field('Check every (seconds)', h('input', { type: 'number', value: a.interval ?? '', placeholder: '60', oninput: (e) => { a.interval = Number(e.target.value) || 0; } })),
      sw('On', a.enabled, (v) => { a.enabled = v; }),
      sw('Pop up new mail', a.popup, (v) => { a.popup = v; }),
      h('div', { class: 'toolbar' }, test,
        h('button', { type: 'button', class: 'btn primary', onclick: saveMail }, 'Save'),
        h('button', { type: 'button', class: 'btn danger', onclick: () => { mail.accounts.splice(i, 1); saveMail(); } }, 'Remove')));
  }

  function drawMail() {
    if (!mail) return;
    mailBox.replaceChildren(
      h('h2', { class: 'sheet-head' }, 'Mail (IMAP)'),
      h('div', { class: 'sheet-body' },
        h('p', { class: 'muted' }, mailIntro(state.dataDir)),
        mail.accounts.map(accountCard),
        h('button', {
          type: 'button', class: 'btn', onclick: () => {
            mail.accounts.push({ name: 'Gmail', host: 'imap.gmail.com', port: 993, user: '', password: '', folder: 'INBOX', enabled: true, popup: true, interval: 60 });
            drawMail();
          },
        }, 'Add an account')));
  }

  drawNow();
  get('/api/ai').then((r) => { ai = r; drawClaude(); }, fail);
  loadMsgs().catch(fail);
  loadMail().catch(fail);
  const off = on('values', drawNow);
  const timer = setInterval(() => {
    loadMsgs().catch(() => {});
    get('/api/ai').then((r) => {
      ai = r;
      const box = claude.querySelector('.activity');
      if (box) box.replaceWith(activity());
    }, () => {});
  }, 4000);
  return () => { off(); clearInterval(timer); };
}
