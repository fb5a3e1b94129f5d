// The Pad & settings page: the pad's status, quick tests, Studio's log, Now Playing and the serial
// console on the left; the settings on the right. Log lines, errors and lab questions stay text.
import { state, get, post, on, api } from './api.js';
import { h, ico, toast, copy, humanBytes, humanDuration } from './dom.js';
import { SYSTEM_WORDS, systemWords, AWAY_UNSEEN } from './platform.js';

export { SYSTEM_WORDS };

const say = systemWords();

// Colour class of one Studio log message.
export function logClass(message) {
  const m = String(message);
  if (/error|fail|could not|panic|not found/i.test(m)) return 'red';
  if (/pad lab/i.test(m)) return 'yellow';
  if (/display:|copying|removed/i.test(m)) return 'blue';
  return '';
}

// [date, time, message] of a log line; date and time are '' when missing.
export function splitLogLine(line) {
  const m = /^(\d{4}[/-]\d{2}[/-]\d{2} )?(\d{2}:\d{2}:\d{2}(?:\.\d+)?) ?(.*)$/.exec(String(line));
  if (!m) return ['', '', String(line)];
  return [(m[1] || '').trim(), m[2], m[3]];
}

// The cover size shown for the display settings.
export function coverSizeOf(d) {
  const s = d || {};
  if (s.smallCovers) return 88;
  if (s.coverSize && s.coverSize < 200) return 140;
  return 200;
}

// The display fields a chosen cover size saves.
export function coverSizeSave(size) {
  const n = Number(size);
  return { smallCovers: n === 88, coverSize: n === 140 ? 140 : 0, coversWhy: '' };
}

export function dropsInHour(drops, nowSec) {
  return (Array.isArray(drops) ? drops : []).filter((t) => Number(t) > nowSec - 3600 && Number(t) <= nowSec).length;
}

// The screen clean-up's choice and hint. Flash-free wipes only when nobody has used the PC for
// a while, which needs the desktop's idle time: without it (idleKnown false) it never wipes.
// Until the program has said (undefined), the words promise neither.
export function cleanupWords(idleKnown) {
  const piles = 'A picture screen piles up panels on the pad. Flash-free lets the pad drop its oldest ones itself';
  const back = ' restart while flash-free makes Studio go back to every 40 seconds by itself.';
  if (idleKnown === undefined) return { flashFree: 'Flash-free', hint: piles + '. A' + back };
  if (idleKnown !== false) {
    return {
      flashFree: 'Flash-free: never while you use the PC',
      hint: piles + ' and wipes the screen only when nobody has used the PC for a few minutes; a' + back,
    };
  }
  return {
    flashFree: 'Flash-free: no wipes',
    hint: piles + '. Its wipes when you are away do not happen here: ' + AWAY_UNSEEN + ' A' + back,
  };
}

// "3.1" → "3.1"; anything but digits, a dot and digits → ''.
export function keyStateOf(text) {
  const t = String(text ?? '').trim();
  return /^\d+\.\d+$/.test(t) ? t : '';
}

// Drops the oldest lines so a box holds at most max.
export function trimLines(box, max) {
  while (box.childElementCount > max) box.firstElementChild.remove();
}

const atBottom = (el) => el.scrollHeight - el.scrollTop - el.clientHeight <= 20;
const fail = (e) => toast(e.message, true);
const mmss = (s) => { const n = Math.max(0, Math.floor(Number(s) || 0)); return Math.floor(n / 60) + ':' + String(n % 60).padStart(2, '0'); };

const LAB = [
  ['pictures-canvas', 'Pictures (canvas)', 'Five kinds of picture, A to E, placed the way the tolvaq test app does. Run this first when pictures are missing.'],
  ['card', 'Pop-up card', 'A notification card with an icon.'],
  ['leds', 'Key lights', 'Flash, sweep and pulse effects.'],
  ['transition', 'Screen switch', 'Steps to the next screen with the name animation.'],
];

const START_CMD = JSON.stringify({
  type: 'start', w: 480, h: 200, bg: '#1E293B',
  items: [{ type: 'text', text: '{ok} Hello', align: 'center', x: 0, y: 88, w: 480 }],
}, null, 2);

function sw(label, checked, onchange, hint) {
  return h('div', { class: 'set-row' },
    h('label', { class: 'switch' }, h('input', { type: 'checkbox', checked: !!checked, onchange: (e) => onchange(e.target.checked, e.target) }),
      h('span', { class: 'track' }), label),
    hint ? h('div', { class: 'muted small' }, hint) : null);
}

function select(label, value, opts, onchange) {
  return h('label', { class: 'field' }, label ? h('span', {}, label) : null,
    h('select', { onchange: (e) => onchange(e.target.value, e.target) },
      opts.map(([v, t]) => h('option', { value: v, selected: String(v) === String(value) }, t))));
}

export function mountPad(view) {
  const timers = [];
  const offs = [];
  const left = h('div', { class: 'stack' });
  const right = h('div', { class: 'stack' });
  view.append(h('div', { class: 'page pad' },
    h('div', { class: 'page-head' }, h('h1', {}, 'Pad & settings'),
      h('p', { class: 'muted' }, 'Connection details, Now Playing, what Studio sends in the background, and a console of the serial traffic.')),
    h('div', { class: 'cols' }, left, right)));

  // ---- pad panel
  const padBox = h('section', { class: 'sheet pad-panel' });
  function drawPad() {
    const d = state.device || {};
    const tags = {
      connected: ['live', 'Connected'], busy: ['warn', 'In use by another program'], connecting: ['warn', 'Connecting'],
      paused: ['', 'Released'], searching: ['', 'Not found'],
    };
    const [cls, text] = Object.hasOwn(tags, d.status) ? tags[d.status] : ['', d.status ? String(d.status) : 'Unknown'];
    const body = [];
    if (d.warning) body.push(h('div', { class: 'amber' }, String(d.warning)));
    if (d.status === 'connected') {
      const prof = state.settings && state.settings.padProfile;
      const row = (k, ...v) => [h('dt', {}, k), h('dd', {}, ...v)];
      body.push(h('dl', { class: 'facts' },
        row('Model', String(d.model ?? ''), d.typeCode !== undefined ? '  (type ' + d.typeCode + ')' : ''),
        row('Firmware', String(d.firmware ?? '')),
        row('Device ID', String(d.id ?? '')),
        row('Serial port', String(d.port ?? '')),
        row('Profiles', String(d.profiles ?? ''), prof ? '  (Studio puts it on profile ' + prof + ' when it connects)' : ''),
        row('USB drive', d.drive ? String(d.drive) : h('span', { class: 'amber' }, 'Not found yet — pictures and cover art need it')),
        row('Connected for', d.since ? humanDuration(Date.now() / 1000 - d.since) : '')));
      body.push(h('div', { class: 'toolbar' },
        d.customDisplay ? h('span', { class: 'tag live' }, 'Custom screens on') : h('span', { class: 'tag' }, 'Custom screens off'),
        d.nowPlaying ? h('span', { class: 'tag live' }, 'Now Playing supported') : h('span', { class: 'tag warn' }, 'Now Playing needs newer firmware')));
      if (Number(d.typeCode) === 6 && Number(d.firmware) < 6) {
        body.push(h('div', { class: 'amber' }, 'Custom screens and Now Playing need firmware 6 or newer on the 12-key pad.'));
      }
    } else if (d.status === 'busy') {
      body.push(h('p', {}, say.busy));
    } else {
      body.push(h('p', {}, 'Plug the pad in with a USB data cable. Studio looks for it every two seconds.'));
      if (d.error) body.push(h('small', { class: 'muted' }, String(d.error)));
    }
    const n = dropsInHour(state.display && state.display.padDrops, Date.now() / 1000);
    body.push(n > 0
      ? h('div', { class: 'amber drops' }, 'The pad restarted (or was unplugged) ' + n + ' time' + (n === 1 ? '' : 's') + ' in the last hour while a screen showed. The Studio log has the details.')
      : h('div', { class: 'muted drops' }, 'No pad restarts in the last hour.'));
    const act = (a, done) => post('/api/device/' + a).then(() => { if (done) toast(done); }, fail);
    body.push(h('div', { class: 'toolbar' },
      h('button', { type: 'button', class: 'btn', disabled: d.status !== 'connected', onclick: () => act('test', 'Sent a test message') }, 'Send a test message'),
      h('button', { type: 'button', class: 'btn', onclick: () => act('reconnect') }, 'Reconnect'),
      d.status === 'paused'
        ? h('button', { type: 'button', class: 'btn', onclick: () => act('resume', 'Reconnecting') }, 'Use the pad again')
        : h('button', { type: 'button', class: 'btn', title: 'Close the serial port so another app, such as a firmware tool, can use it', onclick: () => act('pause', 'Pad released') }, 'Release pad'),
      d.drive ? h('button', { type: 'button', class: 'btn', onclick: () => post('/api/open', { what: 'drive' }).catch(fail) }, 'Open USB drive') : null));
    padBox.replaceChildren(h('h2', { class: 'sheet-head' }, 'Your pad', h('span', { class: 'tag status' + (cls ? ' ' + cls : '') }, text)),
      h('div', { class: 'sheet-body' }, body));
  }

  // ---- pad lab
  const ask = h('div', { class: 'lab-ask' });
  const labBox = h('section', { class: 'sheet lab' }, h('h2', { class: 'sheet-head' }, 'Quick tests for your firmware'),
    h('div', { class: 'sheet-body' },
      h('div', { class: 'lab-grid' }, LAB.map(([id, title, desc]) => h('button', { type: 'button', class: 'btn lab-test', 'data-test': id, onclick: () => runLab(id, title) },
        h('b', {}, title), h('small', { class: 'muted' }, desc)))), ask));
  function runLab(id, title) {
    post('/api/lab/' + encodeURIComponent(id)).then((r) => {
      const rep = r || {};
      const answer = (ok, choice) => post('/api/lab/result', { test: id, ok, choice }).then((res) => {
        const disp = res && res.display;
        if (disp) state.settings = { ...(state.settings || {}), display: disp };
        let msg;
        if (id.startsWith('pictures')) {
          const d = disp || {};
          const mode = id === 'pictures-canvas' ? 'canvas' : 'grid';
          // The program keeps the letters as one text ("AC"); a list reads the same.
          const raw = (d.labSeen && d.labSeen[mode]) || '';
          const seen = Array.isArray(raw) ? raw.map(String) : Array.from(String(raw));
          msg = seen.length
            ? 'Noted: ' + seen.join(', ') + ' showed. Studio uses ' + (d.pictureFormat === 'bin' ? 'LVGL .bin' : 'PNG') + ' pictures in ' + (d.pictureMode || 'grid') + ' mode.'
            : 'Noted: no pictures. Run the other picture test too, then send both results to Vantorel support.';
        } else {
          msg = ok ? 'Great, noted.' : 'Thanks — Studio adjusted its settings. If it still misbehaves, send studio.log from the data folder.';
        }
        ask.replaceChildren(h('p', { class: 'lab-done' }, msg));
        drawRight();
      }, fail);
      let answers;
      if (rep.input !== undefined && rep.input !== null && rep.input !== false) {
        const field = h('input', { type: 'text', placeholder: String(rep.input) });
        answers = [field, h('button', { type: 'button', class: 'btn primary', onclick: () => answer(true, field.value.trim() || 'none') }, 'Send')];
      } else if (Array.isArray(rep.choices) && rep.choices.length) {
        answers = rep.choices.map((c, i) => {
          const [v, l] = Array.isArray(c) ? c : [c && c.value, c && c.label];
          return h('button', { type: 'button', class: 'btn' + (i === 0 ? ' primary' : ''), onclick: () => answer(String(v) !== 'none', String(v)) }, String(l ?? v));
        });
      } else {
        answers = [h('button', { type: 'button', class: 'btn primary', onclick: () => answer(true, '') }, 'Yes'),
          h('button', { type: 'button', class: 'btn', onclick: () => answer(false, '') }, 'No')];
      }
      ask.replaceChildren(h('p', {}, h('b', {}, title), ': ', String(rep.ask || 'Look at the pad.')),
        rep.wrote ? h('p', { class: 'muted small' }, 'Studio copied files to the pad for this test.') : null,
        h('div', { class: 'toolbar' }, answers));
    }, fail);
  }

  // ---- Studio log
  let lastSize = -1;
  let logText = '';
  let live = true;
  const filter = h('input', { type: 'search', placeholder: 'Filter, e.g. pad lab, display, error', oninput: () => drawLog(false) });
  const logInfo = h('div', { class: 'muted small log-info' });
  const logBox = h('div', { class: 'logbox dark studio-log', tabindex: 0, role: 'log', 'aria-label': 'Studio log' });
  function drawLog(first) {
    const stick = first || atBottom(logBox);
    const f = filter.value.trim().toLowerCase();
    const lines = logText.split('\n').filter((l) => l && (!f || l.toLowerCase().includes(f))).slice(-1500);
    logBox.replaceChildren(...lines.map((l) => {
      const [date, time, msg] = splitLogLine(l);
      return h('div', { class: 'line ' + logClass(msg) }, date ? date + ' ' : '', time ? h('span', { class: 'dim' }, time + ' ') : '', msg);
    }));
    if (stick) logBox.scrollTop = logBox.scrollHeight;
  }
  function loadLog(force) {
    return get('/api/studio-log').then((r) => {
      const rep = r || {};
      if (!force && rep.size === lastSize) return;
      const first = lastSize < 0;
      lastSize = rep.size;
      logText = String(rep.text ?? '');
      logInfo.textContent = rep.truncated ? 'Last 256 KB of ' + String(rep.path ?? '') : String(rep.path ?? '');
      drawLog(first);
    }, (e) => { logInfo.textContent = e.message; });
  }
  async function download() {
    try {
      const res = await api('GET', '/api/studio-log/download', undefined, true);
      if (!res.ok) throw new Error(await res.text());
      const url = URL.createObjectURL(await res.blob());
      const a = h('a', { href: url, download: 'studio.log' });
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    } catch (e) { fail(e); }
  }
  const logSection = h('section', { class: 'sheet studio-log-sheet' },
    h('h2', { class: 'sheet-head' }, 'Studio log', h('small', { class: 'muted' }, 'What Studio sent, copied and decided')),
    h('div', { class: 'sheet-body' },
      h('div', { class: 'toolbar' }, filter,
        h('label', { class: 'switch' }, h('input', { type: 'checkbox', checked: true, class: 'live-switch', onchange: (e) => { live = e.target.checked; } }), h('span', { class: 'track' }), 'Live'),
        h('button', { type: 'button', class: 'btn', onclick: () => loadLog(true) }, 'Refresh'),
        h('button', { type: 'button', class: 'btn', onclick: () => copy(logText, 'Copied the log') }, 'Copy'),
        h('button', { type: 'button', class: 'btn', onclick: download }, 'Download'),
        h('button', { type: 'button', class: 'btn', onclick: () => post('/api/open', { what: 'data' }).catch(fail) }, 'Open folder')),
      logInfo, logBox));

  // ---- Now Playing
  // Built once and updated in place every second: the buttons stay the same nodes, so the
  // keyboard focus and a press in progress survive the redraw.
  const npBox = h('section', { class: 'sheet nowplaying' });
  const npTag = h('span', { class: 'tag live' }, 'On the pad');
  const npHead = h('h2', { class: 'sheet-head' }, 'Now playing');
  const npIdle = h('div', { class: 'sheet-body' }, h('p', { class: 'muted' }, say.nothingPlaying));
  const media = (c) => post('/api/media/' + c).catch(fail);
  const npButton = (label, icon, command) =>
    h('button', { type: 'button', class: 'btn', title: label, 'aria-label': label, onclick: () => media(command) }, ico(icon));
  const np = {
    empty: h('div', { class: 'cover empty' }),
    title: h('b', { class: 'np-title' }),
    who: h('div', {}),
    line: h('div', { class: 'muted small' }),
    bar: h('progress', { max: 1, value: 0 }),
    play: npButton('Play', 'play', 'play_pause'),
  };
  const npBody = h('div', { class: 'sheet-body np' }, np.empty,
    h('div', { class: 'np-text' }, np.title, np.who, np.line, np.bar,
      h('div', { class: 'toolbar' }, npButton('Previous', 'prev', 'previous'), np.play, npButton('Next', 'next', 'next'))));
  npBox.append(npHead, npIdle);
  let art = { hash: null, el: null };
  let npKey = '';
  function artFor(hash) {
    if (art.hash === hash && art.el) return art.el;
    if (art.el && art.el.src.startsWith('blob:')) URL.revokeObjectURL(art.el.src);
    const img = h('img', { class: 'cover', width: 112, height: 112, alt: '' });
    art = { hash, el: img };
    api('GET', '/api/media/art?h=' + encodeURIComponent(hash), undefined, true).then(async (res) => {
      if (!res.ok || art.el !== img) return;
      img.src = URL.createObjectURL(await res.blob());
    }, () => {});
    return img;
  }
  // Writes only what changed, so a screen reader hears no repeats.
  const setText = (el, text) => { if (el.textContent !== text) el.textContent = text; };
  function drawNow() {
    const m = state.media || {};
    const onPad = !!(state.display && state.display.nowPlaying);
    if (onPad && npTag.parentNode !== npHead) npHead.append(npTag);
    if (!onPad && npTag.parentNode) npTag.remove();
    if (!m.active) {
      if (npIdle.parentNode !== npBox) npBox.replaceChildren(npHead, npIdle);
      return;
    }
    if (npBody.parentNode !== npBox) npBox.replaceChildren(npHead, npBody);
    const cover = m.hasArt && m.artHash ? artFor(String(m.artHash)) : np.empty;
    if (npBody.firstChild !== cover) npBody.firstChild.replaceWith(cover);
    let line = String(m.state ?? '') + ' in ' + String(m.source || 'an app') + ' · ' + mmss(m.pos) + ' / ' + mmss(m.dur);
    if (m.artPending) line += ' · looking up the cover…';
    else if (m.artFrom) line += ' · cover from ' + String(m.artFrom);
    else if (m.hasArt) line += ' · cover from ' + String(m.source || 'the player');
    setText(np.title, String(m.title || 'Unknown title'));
    setText(np.who, [m.artist, m.album].filter(Boolean).map(String).join(' — '));
    setText(np.line, line);
    np.bar.value = m.dur ? Math.min(1, (Number(m.pos) || 0) / Number(m.dur)) : 0;
    const playing = m.state === 'Playing';
    const word = playing ? 'Pause' : 'Play';
    if (np.play.title !== word) {
      np.play.title = word;
      np.play.setAttribute('aria-label', word);
      np.play.replaceChildren(ico(playing ? 'pause' : 'play'));
    }
  }

  // ---- console
  const conBox = h('div', { class: 'logbox dark console', tabindex: 0, role: 'log', 'aria-label': 'Serial console' });
  const addLine = (l) => {
    if (!l || typeof l !== 'object') return;
    const stick = atBottom(conBox);
    const tx = l.dir === 'tx';
    conBox.append(h('div', { class: 'line ' + (tx ? 'pink' : 'green') }, new Date(Number(l.at) || 0).toLocaleTimeString() + ' ', tx ? '→ ' : '← ', String(l.text ?? '')));
    trimLines(conBox, 400);
    if (stick) conBox.scrollTop = conBox.scrollHeight;
  };
  const kind = h('select', { class: 'raw-kind', 'aria-label': 'Command kind' }, ['cus', 'pcs', 'tvq'].map((k) => h('option', { value: k }, k)));
  const raw = h('textarea', { class: 'mono raw-text', rows: 8, spellcheck: false, 'aria-label': 'Command' }, START_CMD);
  function sendRaw() {
    let body;
    if (kind.value === 'tvq') body = { kind: 'tvq', text: raw.value.trim() };
    else {
      try { body = { kind: kind.value, payload: JSON.parse(raw.value) }; } catch (e) { fail(e); return; }
    }
    post('/api/device/raw', body).catch(fail);
  }
  const conSection = h('section', { class: 'sheet console-sheet' },
    h('h2', { class: 'sheet-head' }, '→ to the pad   ← from the pad'),
    h('div', { class: 'sheet-body' }, conBox,
      h('div', { class: 'toolbar' }, kind, h('button', { type: 'button', class: 'btn primary', onclick: sendRaw }, 'Send to pad')), raw,
      h('p', { class: 'muted small' }, 'cus = custom screen JSON, pcs = clock / stats / now-playing JSON, tvq = raw configuration command (for example 5 asks for the firmware version).')));

  left.append(padBox, labBox, logSection, npBox, conSection);

  // ---- settings
  let lastKey = null;
  let idleKnown; // GET /api/saver's; unknown until it answers
  let keyActs = null; // the page's copy
  const removed = new Set();
  let scenes = [];
  let ports = [];
  let driveLine = 'Checking the pad drive…';

  const settings = () => state.settings || {};
  const disp = () => settings().display || {};
  function save(patch, done = 'Saved') {
    return post('/api/settings', patch).then((s) => {
      if (s && typeof s === 'object') state.settings = s;
      if (done) toast(done);
      drawRight();
      return true;
    }, (e) => { fail(e); return false; });
  }
  const saveDisp = (fields, done) => save({ display: fields }, done);

  function loadDrive() {
    get('/api/drive').then((r) => {
      driveLine = String(r.studioFiles) + ' Studio pictures (' + humanBytes(r.studioBytes) + ') on the pad · ' + humanBytes(r.free) + ' free of ' + humanBytes(r.total);
      drawRight();
    }, (e) => { driveLine = e.message; drawRight(); });
  }

  const ACTIONS = [['', 'Nothing'], ['next-scene', 'Next scene'], ['prev-scene', 'Previous scene'], ['scene', 'Show scene…'],
    ['mode', 'Screen mode…'], ['media', 'Media…'], ['notify', 'Show message…']];
  const MODES = [['nowplaying', 'Now Playing'], ['off', "Pad's own screen"]];
  const MEDIA = [['play_pause', 'Play / pause'], ['next', 'Next track'], ['previous', 'Previous track']];

  function keyRows() {
    if (!keyActs) keyActs = structuredClone(settings().keyActions || {});
    return Object.keys(keyActs).sort().map((k) => {
      const a = keyActs[k];
      let val = null;
      if (a.do === 'scene') {
        val = select('', a.value, [['', 'Pick a scene'], ...scenes.map((s) => [String(s.id), String(s.name || s.id)])], (v) => { a.value = v; });
      } else if (a.do === 'mode' || a.do === 'media') {
        const list = a.do === 'mode' ? MODES : MEDIA;
        if (!a.value) a.value = list[0][0];
        val = select('', a.value, list, (v) => { a.value = v; });
      } else if (a.do === 'notify') {
        val = h('input', { type: 'text', placeholder: 'Message', value: String(a.value ?? ''), oninput: (e) => { a.value = e.target.value; } });
      }
      return h('div', { class: 'key-row', 'data-key': k }, h('code', {}, k),
        select('', a.do, ACTIONS, (v) => { keyActs[k] = { do: v, value: '' }; drawRight(); }),
        val || h('span', {}),
        h('button', { type: 'button', class: 'btn remove', title: 'Remove', onclick: () => { delete keyActs[k]; removed.add(k); drawRight(); } }, '×'));
    });
  }

  function addKey() {
    let k = lastKey;
    if (!k) k = keyStateOf(window.prompt('Key and state, e.g. 3.1') || '');
    if (!k) return;
    if (!keyActs) keyActs = structuredClone(settings().keyActions || {});
    keyActs[k] = { do: 'next-scene', value: '' };
    removed.delete(k);
    drawRight();
  }

  function drawRight() {
    if (right.contains(document.activeElement) && document.activeElement.matches('input[type=text], textarea')) return;
    const s = settings();
    const d = disp();
    const why = (t) => (t ? h('div', { class: 'amber' }, String(t)) : null);
    const pics = d.pictures === 'small' || d.pictures === 'off' ? d.pictures : 'big';
    const cleanup = cleanupWords(idleKnown);
    right.replaceChildren(
      h('section', { class: 'sheet background' }, h('h2', { class: 'sheet-head' }, 'Background'),
        h('div', { class: 'sheet-body' },
          select('Show the pad\'s Now Playing screen', d.nowPlaying || 'auto',
            [['auto', 'Whenever music is playing'], ['mode', 'Only when I pick Now Playing'], ['off', 'Never']], (v) => saveDisp({ nowPlaying: v })),
          sw('Keep the pad clock in sync', d.heartbeat, (v) => saveDisp({ heartbeat: v }), 'Sends the time once a second, as the configuration app does.'),
          sw("Feed the pad's PC monitor screen", d.pcStats, (v) => saveDisp({ pcStats: v }), 'Adds CPU, memory, GPU, disk and network to that heartbeat.'),
          sw(say.readMedia, s.builtinMedia, (v) => save({ builtinMedia: v }), 'The built-in reader for Spotify, browsers and other players. Takes effect after a restart.'),
          sw('Send custom screens to every pad model', s.forceCustomDisplay, (v) => save({ forceCustomDisplay: v }),
            'Needed for the 12-key pad: the configuration app enables custom screens only on the 8-key pad. After a restart.'))),
      h('section', { class: 'sheet effects' }, h('h2', { class: 'sheet-head' }, 'Pictures & effects'),
        h('div', { class: 'sheet-body' },
          select('Pictures on the pad', pics, [['big', "Bigger pictures (88 x 88: Pulse's dials fill their row)"],
            ['small', "Small pictures (64 x 64, the size of the pad's own key icons)"], ['off', "Text only (nothing for the pad to unpack: it can't make it restart)"]],
          (v) => saveDisp({ pictures: v, picturesOffWhy: '' })),
          h('div', { class: 'muted small' }, 'Pictures of 120 x 120 that changed made the pad restart every 20-30 seconds. A restart while bigger pictures show makes Studio go back to small ones by itself, and two restarts within half an hour with small ones switch to text only.'),
          why(d.picturesOffWhy),
          select('Screen clean-up', d.cleanup || '', [['', cleanup.flashFree], ['regular', 'Every 40 seconds (a short blink)']],
            (v) => saveDisp({ cleanup: v, cleanupWhy: '' })),
          h('div', { class: 'muted small cleanup-hint' }, cleanup.hint),
          why(d.cleanupWhy),
          sw('Album art on Now Playing', !d.noAlbumArt, (v) => saveDisp({ noAlbumArt: !v }),
            'The cover goes up to 200 x 200. Each new album copies one picture (about 50-100 KB) to the pad when the song changes; off shows a record instead and copies nothing.'),
          sw('Find the real cover online', !d.noOnlineCovers, (v) => saveDisp({ noOnlineCovers: !v }),
            say.onlineCovers),
          select('Album cover size', coverSizeOf(d), [[200, 'Large: 200 x 200'], [140, 'Medium: 140 x 140'], [88, 'Small: 88 x 88']],
            (v) => saveDisp(coverSizeSave(v))),
          h('div', { class: 'muted small' }, 'A restart while a cover shows makes covers one size smaller by themselves.'),
          why(d.coversWhy),
          sw('Key lights follow the screen', d.screenLights, (v) => saveDisp({ screenLights: v }),
            "Each screen can light the keys (Pulse a rainbow or its Sections colours, Now Playing the song's progress): at most 8 colour changes a second on text screens and 4 on picture screens, skipping a step whenever the pad is busy drawing."),
          d.calmLights ? h('div', { class: 'calm' }, h('div', { class: 'amber' }, String(d.calmLightsWhy || 'Key lights change at most once a second on picture screens.')),
            h('button', { type: 'button', class: 'btn', onclick: () => saveDisp({ calmLights: false, calmLightsWhy: '' }) }, 'Smooth key lights again')) : null,
          sw('Keep the screen', d.sticky, (v) => saveDisp({ sticky: v }),
            "Nothing takes over the pad's screen (no full-screen cards, messages, screen-switch cards or plug-in screens); notifications still show as a banner over the screen."),
          h('button', { type: 'button', class: 'btn', onclick: () => post('/api/messages/test', { app: 'discord' }).then(() => toast('Sent a test notification to the pad'), fail) }, 'Send a test notification'),
          sw('Show the screen name when switching', d.transition, (v) => saveDisp({ transition: v })),
          sw('Key light alerts', d.ledFx, (v) => saveDisp({ ledFx: v }), 'Flashes for notifications while no program screen shows.'),
          h('div', { class: 'toolbar' }, h('span', { class: 'muted small drive-line' }, driveLine),
            h('button', { type: 'button', class: 'btn', onclick: cleanDrive }, 'Clean up pad drive')))),
      h('section', { class: 'sheet key-actions' }, h('h2', { class: 'sheet-head' }, 'Key actions'),
        h('div', { class: 'sheet-body' },
          h('p', { class: 'muted small' }, 'When the pad reports a key press over USB, Studio can switch scenes or control media. Plugins receive the same presses as pad.key events.'),
          lastKey ? h('p', { class: 'last-key' }, 'Last key: ' + lastKey.split('.')[0] + ', state ' + lastKey.split('.')[1])
            : h('p', { class: 'muted last-key' }, 'Press a key on the pad that is set to a PC action to see its number here.'),
          keyRows(),
          h('div', { class: 'toolbar' },
            h('button', { type: 'button', class: 'btn', onclick: addKey }, 'Add key'),
            h('button', { type: 'button', class: 'btn primary', onclick: saveKeys }, 'Save key actions')))),
      h('section', { class: 'sheet app' }, h('h2', { class: 'sheet-head' }, 'App'),
        h('div', { class: 'sheet-body' },
          sw(say.autostart, s.startWithWindows, (v) => save({ startWithWindows: v })),
          sw('Open this window when Studio starts', s.openOnStart, (v) => save({ openOnStart: v })),
          select('Serial port (restart Studio after changing)', s.serialPort || '', [['', 'Find it automatically'], ...ports.map((p) => [String(p), String(p)])],
            (v) => save({ serialPort: v })),
          h('label', { class: 'field' }, h('span', {}, "Pad's USB drive (restart Studio after changing)"),
            h('input', { type: 'text', class: 'drive-field', placeholder: say.drive, value: String(s.drive ?? ''), onchange: (e) => save({ drive: e.target.value }) })),
          h('div', { class: 'toolbar' },
            h('button', { type: 'button', class: 'btn', onclick: () => post('/api/open', { what: 'data' }).catch(fail) }, 'Open data folder'),
            h('button', { type: 'button', class: 'btn danger', onclick: quit }, 'Quit Studio')),
          h('p', { class: 'muted small' }, 'Vantorel Studio ' + String(state.version ?? '') + '. Open source. Data folder: ' + String(state.dataDir ?? '')))));
  }

  function saveKeys() {
    const body = structuredClone(keyActs || {});
    for (const k of removed) if (!Object.hasOwn(body, k)) body[k] = null;
    save({ keyActions: body }, 'Key actions saved').then((ok) => {
      if (!ok) return;
      removed.clear();
      keyActs = null;
      drawRight();
    });
  }

  function cleanDrive() {
    if (!window.confirm('Delete the pictures Studio copied to the pad (except the current screen)? They are copied again when needed.')) return;
    post('/api/drive/cleanup').then((r) => { toast('Removed ' + ((r && r.removed) ?? 0) + ' pictures'); loadDrive(); }, fail);
  }

  function quit() {
    if (!window.confirm('Quit Vantorel Studio? The pad goes back to its own screen and plugins stop.')) return;
    post('/api/quit').catch(fail);
  }

  // ---- wiring
  drawPad();
  drawNow();
  drawRight();
  if (!state.settings) get('/api/settings').then((s) => { state.settings = s; drawPad(); drawRight(); }, () => {});
  get('/api/scenes').then((l) => { scenes = Array.isArray(l) ? l : (l && l.scenes) || []; drawRight(); }, () => {});
  get('/api/ports').then((l) => { ports = Array.isArray(l) ? l : []; drawRight(); }, () => {});
  get('/api/device/log').then((l) => { for (const x of (Array.isArray(l) ? l : []).slice(-300)) addLine(x); }, () => {});
  // A reply without the answer leaves the words neutral.
  get('/api/saver').then((r) => { if (typeof (r && r.idleKnown) === 'boolean') idleKnown = r.idleKnown; drawRight(); }, () => {});
  loadDrive();
  loadLog(true);
  offs.push(on('device', drawPad));
  offs.push(on('media', drawNow));
  let dropsKey = JSON.stringify((state.display && state.display.padDrops) || []);
  offs.push(on('display', (d) => {
    const k = JSON.stringify([d && d.nowPlaying, d && d.mode && d.mode.kind]);
    if (k !== npKey) { npKey = k; drawNow(); }
    // The drop count lives in the display record: redraw the pad panel when it changed.
    const dk = JSON.stringify((d && d.padDrops) || []);
    if (dk !== dropsKey) { dropsKey = dk; drawPad(); }
  }));
  offs.push(on('log', addLine));
  offs.push(on('key', (k) => {
    if (!k) return;
    lastKey = String(k.key ?? '') + '.' + String(k.state ?? '');
    drawRight();
  }));
  timers.push(setInterval(drawNow, 1000));
  timers.push(setInterval(() => { if (live && document.visibilityState === 'visible') loadLog(false); }, 3000));
  return () => {
    for (const o of offs) o();
    for (const t of timers) clearInterval(t);
    if (art.el && art.el.src.startsWith('blob:')) URL.revokeObjectURL(art.el.src);
  };
}
