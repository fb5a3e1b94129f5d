// The Desk page: timer, office status sign, the pet, screensavers and the pad's home background.
// The live parts follow the streamed values (timer., status., pet.).
import { state, get, post, on, token, api } from './api.js';
import { h, toast, fail, fill, choice } from './dom.js';
import { AWAY_UNSEEN } from './platform.js';

export const SAVERS = {
  'saver-space': ['Deep Space', 'A ringed planet and its moon, stars drifting by'],
  'saver-rain': ['Digital Rain', 'Falling green code, 24 streams'],
  'saver-aquarium': ['Aquarium', 'Fish and bubbles past seaweed and sand'],
  'big-clock': ['Big Clock', 'The flip clock, date and weather'],
};

export const PRESETS = [1, 3, 5, 10, 15, 25, 30, 45, 60];

export function saverName(id) {
  return Object.hasOwn(SAVERS, id) ? SAVERS[id][0] : String(id ?? '');
}

// What the screensaver panel says ends a screensaver. Where the program has no source of the
// user's input (idleKnown false: no X11 idle time), nothing notices the user coming back, so
// automatic ones never start and one started here shows until Stop.
export function saverWords(idleKnown) {
  if (idleKnown !== false) {
    return {
      shown: (name) => 'Showing ' + name + ' on the pad. Leave the mouse for a moment; it stops when you use it again.',
      about: 'Screensavers start after the keyboard and mouse were left alone for a while and step aside the moment you are back. They never cover a running timer or the status sign, and cost the pad almost nothing: the stars, fish and bubbles move on the pad itself.',
    };
  }
  return {
    shown: (name) => 'Showing ' + name + ' on the pad until you press Stop here: Studio cannot tell when you use the computer again on this desktop.',
    away: "\"When I'm away from the PC\" is not offered here: " + AWAY_UNSEEN,
    about: "Studio cannot see the keyboard and mouse on this desktop, so screensavers do not start by themselves: start one with Try it (or a pad key) and end it with Stop. They never cover a running timer or the status sign, and cost the pad almost nothing: the stars, fish and bubbles move on the pad itself.",
  };
}

// The timer's main button as [text, class].
export function mainButton(st) {
  if (st === 'Done') return ['Stop the alarm', 'danger'];
  if (st === 'Running') return ['Pause', ''];
  if (st === 'Paused') return ['Carry on', ''];
  return ['Start', 'primary'];
}

// Where the converted picture goes on a w x h canvas: cover takes the larger ratio, contain the smaller.
export function fitRect(sw, sh, w, h2, fit) {
  const rx = w / sw;
  const ry = h2 / sh;
  const s = fit === 'contain' ? Math.min(rx, ry) : Math.max(rx, ry);
  const dw = sw * s;
  const dh = sh * s;
  return { x: (w - dw) / 2, y: (h2 - dh) / 2, w: dw, h: dh };
}

export function sentenceCase(word) {
  const t = String(word ?? '').toLowerCase();
  return t.charAt(0).toUpperCase() + t.slice(1);
}

function sw(label, checked, onchange) {
  const box = h('input', { type: 'checkbox', checked: !!checked });
  box.addEventListener('change', () => onchange(box.checked));
  return h('label', { class: 'switch' }, box, h('span', { class: 'track' }), h('span', {}, label));
}

export async function mountDesk(view) {
  let timer = null;
  let office = null;
  let pet = null;
  let saver = null;
  let bg = null;
  let alive = true;
  const panels = {
    timer: h('section', { class: 'sheet panel desk-timer' }),
    office: h('section', { class: 'sheet panel desk-office' }),
    pet: h('section', { class: 'sheet panel desk-pet' }),
    saver: h('section', { class: 'sheet panel desk-saver' }),
    bg: h('section', { class: 'sheet panel desk-bg' }),
  };
  view.append(h('div', { class: 'page desk' },
    h('div', { class: 'page-head' }, h('h1', {}, 'Desk'),
      h('p', { class: 'muted' }, 'The timer and stopwatch, your office status sign, the pet monkey, the screensavers and the picture behind the pad\'s own home screen.')),
    h('div', { class: 'desk-grid' }, Object.values(panels))));

  // Every action: post, alert on error, optional success toast, hand back the reply.
  async function act(path, body, okText) {
    try {
      const r = await post(path, body);
      if (okText) toast(okText);
      return r;
    } catch (e) { fail(e); return null; }
  }

  const live = (k, fallback) => {
    const v = state.values && state.values[k];
    return v !== undefined && v !== null ? v : fallback;
  };

  // Timer
  const tFields = {
    len: h('input', { type: 'text', placeholder: '7:30, 90s, 1h', 'aria-label': 'Length' }),
    label: h('input', { type: 'text', maxlength: 24, placeholder: 'What for? (Pasta)', 'aria-label': 'Label' }),
  };
  const tFace = h('div', { class: 'timer-face' });
  const tTag = h('span', { class: 'tag' });
  const tMain = h('button', { type: 'button', class: 'btn' });
  const tSwitches = h('div', { class: 'stack' });
  async function timerAct(body, okText) {
    const r = await act('/api/timer', body, okText);
    if (r) { timer = r; drawTimer(); }
    return r;
  }
  function startTyped() {
    const d = tFields.len.value.trim();
    if (!d) { toast('Type a length, like 7:30 or 90s', true); tFields.len.focus(); return; }
    timerAct({ action: 'start', duration: d, label: tFields.label.value });
  }
  for (const f of Object.values(tFields)) f.addEventListener('keydown', (e) => { if (e.key === 'Enter') startTyped(); });
  tMain.addEventListener('click', () => timerAct({ action: 'toggle' }));
  panels.timer.append(
    h('div', { class: 'panel-head' }, h('h2', {}, 'Timer'), tTag),
    tFace,
    h('div', { class: 'row-actions' }, tMain,
      h('button', { type: 'button', class: 'btn', onclick: () => timerAct({ action: 'add', duration: '-1m' }) }, '−1 min'),
      h('button', { type: 'button', class: 'btn', onclick: () => timerAct({ action: 'add', duration: '1m' }) }, '+1 min'),
      h('button', { type: 'button', class: 'btn', onclick: () => timerAct({ action: 'reset' }) }, 'Reset'),
      h('button', { type: 'button', class: 'btn', title: 'Count up from zero', onclick: () => timerAct({ action: 'stopwatch', label: tFields.label.value }) }, 'Stopwatch')),
    h('div', { class: 'row-actions presets' }, PRESETS.map((m) => h('button', {
      type: 'button', class: 'btn preset', onclick: () => timerAct({ action: 'start', duration: String(m), label: tFields.label.value }),
    }, m === 60 ? '60 min' : String(m)))),
    h('div', { class: 'row-actions' }, tFields.len, tFields.label, h('button', { type: 'button', class: 'btn primary', onclick: startTyped }, 'Start')),
    tSwitches,
    h('p', { class: 'muted small' }, 'The knob on the pad\'s Timer screen starts, pauses and continues. When time is up the digits, the screen and the keys flash red and the PC beeps. Pad keys can run timer:toggle, timer:start:5m and timer:add:1m.'));

  function drawTimer() {
    if (!timer) { fill(tFace, h('p', { class: 'muted' }, 'The timer is not available.')); return; }
    const tv = timer.values || {};
    const v = (k, d) => live(k, tv[k] ?? d);
    const st = String(v('timer.state', 'Ready'));
    const variant = String(v('timer.variant', 'w'));
    const digits = String(v('timer.display', '00:00'));
    const progress = Math.max(0, Math.min(1, Number(v('timer.progress', 0)) || 0));
    tFace.className = 'timer-face v-' + variant + (st === 'Done' ? ' done' : '') + (st === 'Paused' ? ' paused' : '') + (v('timer.flash', false) ? ' flash' : '');
    fill(tFace, 
      h('div', { class: 'timer-head' }, String(v('timer.head', '') || 'TIMER')),
      h('div', { class: 'timer-digits' }, [...digits].map((c) => (c === ':' ? h('span', { class: 'colon' }, ':') : h('span', { class: 'flip' }, c)))),
      h('div', { class: 'timer-bar' }, h('div', { style: { width: progress * 100 + '%' } })),
      h('div', { class: 'timer-info' }, String(v('timer.info', ''))));
    tTag.className = 'tag ' + ({ Running: 'live', Paused: 'warn', Done: 'bad' }[st] || '');
    tTag.textContent = st;
    const [text, cls] = mainButton(st);
    tMain.textContent = text;
    tMain.className = 'btn timer-main' + (cls ? ' ' + cls : '');
    const s = timer.settings || {};
    if (!tSwitches.contains(document.activeElement)) {
      fill(tSwitches, 
        sw("Beep when time's up", !s.noSound, (on2) => timerAct({ noSound: !on2 })),
        sw('Show the Timer screen when a timer starts or ends', !s.noSwitch, (on2) => timerAct({ noSwitch: !on2 })));
    }
  }

  // Office status
  const oMsg = h('input', { type: 'text', maxlength: 40, placeholder: 'Message (optional): Back at 3', 'aria-label': 'Message' });
  const oMin = choice([[0, 'Until I change it'], [15, 'For 15 minutes'], [30, 'For 30 minutes'], [60, 'For 1 hour'], [120, 'For 2 hours'], [240, 'For 4 hours']], 0, () => {}, { 'aria-label': 'For how long' });
  const oBanner = h('div', { class: 'status-banner' });
  const oButtons = h('div', { class: 'status-buttons' });
  const oSwitches = h('div', { class: 'stack' });
  async function officeAct(body) {
    const r = await act('/api/office', body);
    if (r) { office = r; drawOffice(); }
  }
  function drawOffice() {
    if (!office) { fill(panels.office, h('div', { class: 'panel-head' }, h('h2', {}, 'Office status')), h('p', { class: 'muted' }, 'The status sign is not available.')); return; }
    if (!oBanner.isConnected) {
      fill(panels.office, h('div', { class: 'panel-head' }, h('h2', {}, 'Office status')), oBanner, oButtons,
        h('div', { class: 'row-actions' }, oMsg, oMin), oSwitches,
        h('p', { class: 'muted small' }, 'Pad keys can run status:dnd, status:meeting:60 and status:cycle.'));
    }
    const statuses = Array.isArray(office.statuses) ? office.statuses : [];
    const shown = office.shown || {};
    const sid = String(live('status.id', shown.ID ?? office.state?.id ?? ''));
    const def = statuses.find((s) => s.ID === sid) || shown;
    const color = def.Color || '#22C55E';
    oBanner.style.borderColor = color;
    fill(oBanner, 
      h('div', { class: 'status-word', style: { color } }, String(def.Word ?? '')),
      h('div', {}, String(live('status.line', def.Line ?? ''))),
      h('div', { class: 'muted small' }, String(live('status.until', ''))));
    const cur = office.state ? office.state.id : '';
    fill(oButtons, ...statuses.filter((s) => s.ID !== 'call').map((s) => h('button', {
      type: 'button', class: 'btn status-btn' + (s.ID === cur ? ' current' : ''), 'aria-pressed': s.ID === cur ? 'true' : 'false',
      onclick: () => officeAct({ id: s.ID, message: oMsg.value.trim(), minutes: Number(oMin.value) }),
    }, h('span', { class: 'dot', style: { background: s.Color || '#22C55E' } }), sentenceCase(s.Word))));
    if (!oSwitches.contains(document.activeElement)) {
      const st = office.state || {};
      fill(oSwitches, 
        sw('Show "On a call" while the microphone or camera is in use' + (office.call ? ' (now: ' + String(office.callBy ?? '') + ')' : ''), !!st.autoCall, (v) => officeAct({ autoCall: v })),
        sw('Bring the Status screen up when the status changes', !(office.settings || {}).noSwitch, (v) => officeAct({ noSwitch: !v })));
    }
  }

  // Pet
  const pName = h('input', { type: 'text', class: 'pet-name', maxlength: 14, 'aria-label': 'Name' });
  pName.addEventListener('change', async () => {
    const r = await act('/api/pet', { action: 'rename', name: pName.value });
    if (r) { pet = r; drawPet(); }
  });
  const pImg = h('img', { class: 'pet-pic', width: 156, height: 282, alt: '' });
  const pBody = h('div', { class: 'stack' });
  const pBubble = h('div', { class: 'bubble' });
  let pose = '';
  async function petAct(body) {
    const r = await act('/api/pet', body);
    if (r) {
      pet = r;
      drawPet();
      if (r.said) { pBubble.textContent = String(r.said); pBubble.hidden = false; }
    }
  }
  function drawPet() {
    if (!pet) { fill(panels.pet, h('div', { class: 'panel-head' }, h('h2', {}, 'Pet')), h('p', { class: 'muted' }, 'The pet is not available.')); return; }
    if (!pImg.isConnected) {
      fill(panels.pet, h('div', { class: 'panel-head' }, h('h2', {}, 'Pet')),
        h('div', { class: 'pet-stage' }, pImg, pBubble), pName, pBody,
        h('div', { class: 'row-actions' },
          h('button', { type: 'button', class: 'btn', onclick: () => petAct({ action: 'feed' }) }, '🍌 Feed a banana'),
          h('button', { type: 'button', class: 'btn', onclick: () => petAct({ action: 'cuddle' }) }, '♥ Cuddle'),
          h('button', { type: 'button', class: 'btn', onclick: () => petAct({ action: 'play' }) }, '♪ Play')),
        h('p', { class: 'muted small' }, 'He gets hungry, tired and lonely over the hours, and catches up on them while Studio is closed. He dances to music, sleeps at night and while you are away, and waves when you are back. The knob on his screen gives a cuddle; pad keys can run pet:feed, pet:cuddle and pet:play.'),
        h('a', { href: '#desk', class: 'small', onclick: (e) => {
          e.preventDefault();
          if (confirm('Start again with a new monkey? His days together and bananas go back to zero.')) petAct({ action: 'reset' });
        } }, 'Start again'));
    }
    const pv = pet.values || {};
    const v = (k, d) => live(k, pv[k] ?? d);
    const p = String(v('pet.pose', '') || pet.pose || 'idle');
    if (p !== pose) {
      pose = p;
      pImg.src = '/api/pet/picture?scale=2&pose=' + encodeURIComponent(p) + '&token=' + encodeURIComponent(token);
    }
    if (document.activeElement !== pName) pName.value = String((pet.state && pet.state.name) || 'Mango');
    const say = v('pet.say', '');
    if (say) { pBubble.textContent = String(say); pBubble.hidden = false; } else if (!pBubble.textContent) pBubble.hidden = true;
    const meter = (label, key) => {
      const f = Math.max(0, Math.min(1, Number(v(key, 0)) || 0));
      return h('div', { class: 'meter' }, h('span', {}, label),
        h('div', { class: 'meter-bar' }, h('div', { style: { width: f * 100 + '%', background: String(v(key + '_color', '') || '#4ADE80') } })));
    };
    fill(pBody, 
      h('span', { class: 'tag' }, String(v('pet.mood', '') || pet.mood || '')),
      h('div', { class: 'muted' }, String(v('pet.info', ''))),
      meter('Food', 'pet.food'), meter('Happy', 'pet.happy'), meter('Energy', 'pet.energy'));
  }

  // Screensavers
  async function saverAct(body, okText) {
    const r = await act('/api/saver', body, okText);
    if (r) { saver = r; drawSaver(); }
  }
  function drawSaver() {
    if (!saver) { fill(panels.saver, h('div', { class: 'panel-head' }, h('h2', {}, 'Screensavers'))); return; }
    const s = saver.settings || {};
    const pick = String(s.pick || 'cycle');
    const say = saverWords(saver.idleKnown);
    const radio = (id, title, blurb, extra) => {
      const r = h('input', { type: 'radio', name: 'saver-pick', value: id, checked: pick === id });
      r.addEventListener('change', () => saverAct({ pick: id }));
      return h('div', { class: 'saver-row' }, h('label', {}, r, h('b', {}, title), h('span', { class: 'muted small' }, ' ' + blurb)), extra);
    };
    fill(panels.saver, 
      h('div', { class: 'panel-head' }, h('h2', {}, 'Screensavers'), saver.active ? h('span', { class: 'tag live' }, 'Showing ' + saverName(saver.active)) : null,
        saver.active ? h('button', { type: 'button', class: 'btn small', onclick: () => saverAct({ action: 'stop' }) }, 'Stop') : null),
      // Only where the program can tell that the user is away; elsewhere the setting would do nothing.
      saver.idleKnown === false ? h('p', { class: 'muted small away-unknown' }, say.away)
        : h('div', { class: 'row-actions' }, sw("When I'm away from the PC", !!s.on, (v) => saverAct({ on: v })), h('span', {}, 'after'),
          choice([2, 5, 10, 15, 30, 60].map((m) => [m, m + ' min']), s.after ?? 5, (v) => saverAct({ after: Number(v) }), { 'aria-label': 'After' })),
      radio('cycle', 'Each in turn', 'All of them, taking turns', h('span', {}, 'each for ',
        choice([1, 2, 5, 10, 30].map((m) => [m, m + ' min']), s.turn ?? 5, (v) => saverAct({ turn: Number(v) }), { 'aria-label': 'Each for' }))),
      (saver.savers || []).map((id) => radio(String(id), saverName(id), Object.hasOwn(SAVERS, id) ? SAVERS[id][1] : '',
        h('button', { type: 'button', class: 'btn', onclick: () => saverAct({ action: 'start', id }, say.shown(saverName(id))) }, 'Try it'))),
      h('p', { class: 'muted small' }, say.about));
  }

  // Pad background
  let work = '';
  let chosen = null;
  let converted = null; // { png: Blob, url }
  let nowUrl = '';
  let putNote = null;
  const file = h('input', { type: 'file', accept: 'image/*', 'aria-label': 'Picture' });
  const fit = choice([['cover', 'Fill the screen'], ['contain', 'Whole picture']], 'cover', () => convert(), { 'aria-label': 'Fit' });
  const dither = h('input', { type: 'checkbox', checked: true });
  dither.addEventListener('change', () => convert());
  file.addEventListener('change', () => { chosen = file.files && file.files[0]; convert(); });
  const bgBody = h('div', { class: 'stack' });
  const workFile = () => (bg && (bg.files || []).find((f) => f.name === work)) || { name: work || 'bg_dark.bin', w: 480, h: 320, bits: 4 };

  async function fields(extra) {
    const f = workFile();
    const bmp = await createImageBitmap(chosen);
    const c = document.createElement('canvas');
    c.width = f.w || 480;
    c.height = f.h || 320;
    const g = c.getContext('2d');
    g.fillStyle = '#000';
    g.fillRect(0, 0, c.width, c.height);
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'high';
    const r = fitRect(bmp.width, bmp.height, c.width, c.height, fit.value);
    g.drawImage(bmp, r.x, r.y, r.w, r.h);
    bmp.close();
    const png = await new Promise((res) => c.toBlob(res, 'image/png'));
    const fd = new FormData();
    fd.append('picture', png, 'picture.png');
    fd.append('fit', 'cover');
    fd.append('dither', dither.checked ? '1' : '0');
    for (const [k, v] of Object.entries(extra || {})) fd.append(k, v);
    return fd;
  }
  async function sendPicture(extra) {
    const res = await api('POST', '/api/background/' + encodeURIComponent(workFile().name), await fields(extra), true);
    if (!res.ok) {
      const t = await res.text();
      let msg = t;
      try { msg = JSON.parse(t).error || t; } catch { /* plain text */ }
      throw new Error(msg || res.status + ' ' + res.statusText);
    }
    return res;
  }
  let convSeq = 0;
  async function convert() {
    if (!chosen) return;
    const seq = ++convSeq;
    try {
      const res = await sendPicture({ preview: '1' });
      const blob = await res.blob();
      if (seq !== convSeq || !alive) return;
      if (converted) URL.revokeObjectURL(converted.url);
      converted = { url: URL.createObjectURL(blob) };
    } catch (e) {
      if (seq === convSeq) { converted = null; toast(e.message && e.message !== 'Failed to fetch' ? e.message : "Can't read that picture", true); }
    }
    drawBg();
  }
  async function loadNow() {
    const f = workFile();
    if (nowUrl) { URL.revokeObjectURL(nowUrl); nowUrl = ''; }
    if (!bg || !bg.drive || !f.exists) return;
    try {
      const res = await api('GET', '/api/background/' + encodeURIComponent(f.name) + '/png?t=' + Date.now(), undefined, true);
      if (res.ok && alive) nowUrl = URL.createObjectURL(await res.blob());
    } catch { /* shown as missing */ }
  }
  async function putOnPad() {
    try {
      const res = await sendPicture({});
      const r = await res.json();
      if (r) bg = r;
      putNote = bg.canRestart ? 'restart' : 'plug';
      await loadNow();
      drawBg();
    } catch (e) { fail(e); }
  }
  async function download() {
    try {
      const res = await sendPicture({ download: '1' });
      const blob = await res.blob();
      const url = URL.createObjectURL(blob);
      const a = h('a', { href: url, download: workFile().name });
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
      toast('Saved ' + workFile().name + ': copy it into the app_icons folder on the pad\'s drive (replace the old one), eject, then restart the pad');
    } catch (e) { fail(e); }
  }
  function restart() {
    if (!confirm('Restart the pad now? It disconnects for a few seconds and Studio connects again by itself.')) return;
    act('/api/pad/restart', {}, 'Restarting the pad…');
  }
  function drawBg() {
    if (!bg) { fill(panels.bg, h('div', { class: 'panel-head' }, h('h2', {}, 'Pad background'))); return; }
    const files = Array.isArray(bg.files) ? bg.files : [];
    if (!work) work = (files.find((f) => f.name === 'bg_dark.bin') || files[0] || { name: 'bg_dark.bin' }).name;
    const f = workFile();
    const bits = Number(f.bits) || 4;
    const colours = 2 ** bits;
    const fw = f.w || 480;
    const fh = f.h || 320;
    const canPut = !!converted && !!bg.drive;
    const why = bg.why ? String(bg.why) : "Studio can't see the pad's USB drive.";
    const putTip = !converted ? 'Choose a picture first' : (!bg.drive ? why : 'Write ' + f.name + ' to ' + String(bg.folder ?? ''));
    const now = nowUrl ? h('img', { src: nowUrl, alt: 'On the pad now', class: 'pixels' })
      : h('p', { class: 'muted' }, bg.drive ? 'No ' + f.name + ' on the pad yet' : "Studio can't see the pad's drive yet");
    const mine = converted ? h('img', { src: converted.url, alt: 'Your picture', class: 'pixels' })
      : h('p', { class: 'muted' }, 'Choose a picture below: a photo, a wallpaper, your logo');
    let note = null;
    if (putNote === 'restart') note = h('p', { class: 'ok-text' }, "It's on the pad. The pad loads its background when it starts: ", h('button', { type: 'button', class: 'btn', onclick: restart }, 'Restart the pad now'));
    else if (putNote === 'plug') note = h('p', { class: 'ok-text' }, "It's on the pad (" + String(bg.root ?? '') + '). The pad loads its background when it starts: unplug it and plug it back in.');
    let where;
    if (bg.drive) {
      where = h('p', { class: 'muted small' }, "The pad's drive: " + String(bg.root ?? '') + (bg.via === 'found' ? ' (found by its app_icons folder)' : bg.via === 'setting' ? ' (from Pad & settings)' : ''));
    } else {
      where = h('div', { class: 'warn-box' }, 'Why "Put it on the pad" is off: ' + why,
        h('p', {}, 'It turns on by itself once the drive shows up. Meanwhile "Download" saves the converted file: copy it into the drive\'s app_icons folder by hand (replace the old one), eject, then restart the pad.'));
    }
    fill(bgBody, 
      h('p', { class: 'muted' }, 'Studio converts any picture to the pad\'s format (app_icons/' + f.name + ', ' + fw + ' × ' + fh + ', ' + colours + ' colours), keeps the pad\'s own file as a backup and can put it back.'),
      h('div', { class: 'bg-pair' },
        h('figure', {}, h('figcaption', {}, 'On the pad now'), h('div', { class: 'bg-frame' }, now)),
        h('figure', {}, h('figcaption', {}, 'Your picture'), h('div', { class: 'bg-frame' }, mine))),
      converted ? h('p', { class: 'muted small' }, 'This is exactly what the pad will show (' + colours + ' colours, ' + fw + ' x ' + fh + ').') : null,
      h('div', { class: 'row-actions' }, file, fit, h('label', { class: 'switch' }, dither, h('span', { class: 'track' }), h('span', {}, 'Smooth colours (dither)'))),
      h('div', { class: 'row-actions' },
        h('button', { type: 'button', class: 'btn primary', disabled: !canPut, title: putTip, onclick: putOnPad }, 'Put it on the pad'),
        h('button', { type: 'button', class: 'btn', disabled: !converted, onclick: download }, 'Download ' + f.name),
        f.backup ? h('button', { type: 'button', class: 'btn', onclick: async () => {
          const r = await act('/api/background/' + encodeURIComponent(f.name) + '/restore', {}, "The pad's original background is back. Restart the pad to see it.");
          if (r) { bg = r; await loadNow(); drawBg(); }
        } }, 'Put the original back') : null,
        h('button', { type: 'button', class: 'btn', disabled: !bg.canRestart, onclick: restart,
          title: bg.canRestart ? 'The pad loads its background when it starts' : 'Studio needs the pad\'s USB connection for this: unplug the pad and plug it back in' }, 'Restart the pad')),
      note, where);
    fill(panels.bg, 
      h('div', { class: 'panel-head' }, h('h2', {}, 'Pad background'),
        h('div', { class: 'seg' }, files.map((x) => h('button', {
          type: 'button', class: 'btn' + (x.name === work ? ' on' : ''), 'aria-pressed': x.name === work ? 'true' : 'false',
          onclick: async () => { work = x.name; await loadNow(); drawBg(); convert(); },
        }, x.theme === 'dark' ? 'Dark theme' : 'Bright theme')))),
      bgBody);
  }
  let bgBusy = false;
  async function refreshBg(force) {
    if (bgBusy) return;
    bgBusy = true;
    try {
      const r = await get('/api/background');
      if (!alive || !r) return;
      const key = (b) => JSON.stringify([b && b.drive, b && b.root, b && b.canRestart, b && b.why]);
      const changed = force || key(r) !== key(bg);
      bg = r;
      if (changed) { await loadNow(); drawBg(); }
    } catch { /* the next refresh tries again */ } finally { bgBusy = false; }
  }

  const [t0, o0, p0, s0] = await Promise.allSettled([get('/api/timer'), get('/api/office'), get('/api/pet'), get('/api/saver')]);
  if (!alive) return () => {};
  timer = t0.status === 'fulfilled' ? t0.value : null;
  office = o0.status === 'fulfilled' ? o0.value : null;
  pet = p0.status === 'fulfilled' ? p0.value : null;
  saver = s0.status === 'fulfilled' ? s0.value : null;
  drawTimer();
  drawOffice();
  drawPet();
  drawSaver();
  drawBg();
  refreshBg(true);

  const offValues = on('values', () => { drawTimer(); drawOffice(); drawPet(); });
  const offDevice = on('device', () => refreshBg(false));
  const tick = setInterval(() => {
    get('/api/office').then((r) => { if (alive && r) { office = r; drawOffice(); } }, () => {});
    get('/api/saver').then((r) => {
      if (!alive || !r) return;
      const changed = !saver || r.active !== saver.active;
      saver = r;
      if (changed) drawSaver();
    }, () => {});
    get('/api/pet').then((r) => { if (alive && r) { pet = r; drawPet(); } }, () => {});
    if (!bg || !bg.drive) refreshBg(false);
  }, 5000);
  return () => {
    alive = false;
    offValues();
    offDevice();
    clearInterval(tick);
    if (converted) URL.revokeObjectURL(converted.url);
    if (nowUrl) URL.revokeObjectURL(nowUrl);
  };
}
