// The Sticky notes page: the program's notes, edited in place and saved by themselves, and the
// Windows notes read-only. Note texts stay text nodes.
import { get, post, del } from './api.js';
import { h, ico, toast } from './dom.js';
import { onWindows } from './platform.js';

export const COLOURS = {
  yellow: ['#FFD43B', '#FFF4B0', '#2E2600', '#4A3A00'],
  green: ['#69DB7C', '#D8F5DC', '#12301A', '#0B3B16'],
  pink: ['#FF8CC6', '#FFE0EF', '#3D1027', '#4D0B2C'],
  purple: ['#B794F6', '#EDE4FF', '#251245', '#2A0F57'],
  blue: ['#74C0FC', '#DCEEFF', '#0E2A42', '#062F4F'],
  gray: ['#C3C7CC', '#F0F1F3', '#222428', '#26292D'],
  charcoal: ['#495057', '#2B2F33', '#E9ECEF', '#F1F3F5'],
};
const colourOf = (c) => (Object.hasOwn(COLOURS, c) ? COLOURS[c] : COLOURS.yellow);

// A typed marker at the start of a text line turns it into a check or a bullet.
export function typedLine(text) {
  const t = String(text);
  for (const [marker, kind] of [['[] ', 'check'], ['[ ] ', 'check'], ['- ', 'bullet'], ['* ', 'bullet']]) {
    if (t.startsWith(marker)) return { kind, text: t.slice(marker.length) };
  }
  return null;
}

export function noteAge(updated, now = Date.now()) {
  const at = typeof updated === 'number' ? (updated < 1e12 ? updated * 1000 : updated) : Date.parse(updated);
  if (!Number.isFinite(at)) return '';
  const s = (now - at) / 1000;
  if (s < 45) return 'just now';
  if (s < 3600) return Math.round(s / 60) + ' min ago';
  if (s < 86400) return Math.round(s / 3600) + ' h ago';
  if (s < 7 * 86400) { const d = Math.round(s / 86400); return d + (d === 1 ? ' day ago' : ' days ago'); }
  const date = new Date(at);
  const opts = { day: 'numeric', month: 'short' };
  if (date.getFullYear() !== new Date(now).getFullYear()) opts.year = 'numeric';
  return 'on ' + date.toLocaleDateString(undefined, opts);
}

const fail = (e) => toast(e.message, true);
const LINE_NAMES = { check: 'Checklist item', bullet: 'Bullet', text: 'Text line' };

// A checkbox is named after its line, so a list read aloud tells which item is ticked.
export const doneName = (text) => (String(text ?? '').trim() ? 'Done: ' + String(text).trim() : 'Done: empty item');

// The words about the Sticky Notes app. Windows has the app; elsewhere only a copy of its
// database named in the settings (notes.path) is read, and without one there is no such source.
export function stickyWords(windows, path) {
  if (windows) {
    return {
      source: true, both: 'Studio + Windows', only: 'Windows only', onlyLine: 'The pad shows only the Windows notes.', heading: 'From Windows Sticky Notes',
      off: 'Choose "Studio + Windows" or "Windows only" to show them.',
      missing: 'The Windows Sticky Notes app is not on this PC or has made no note yet. The newer Sticky Notes inside OneNote keeps its notes in your Microsoft account, where Studio cannot read them, so notes are better written here.',
      ok: 'Read from the app a few seconds after a change.', foot: 'In Windows Sticky Notes',
    };
  }
  return {
    source: Boolean(path), both: 'Studio + Sticky Notes file', only: 'Sticky Notes file only', onlyLine: 'The pad shows only the notes of the Sticky Notes file.',
    heading: 'From the Sticky Notes file',
    off: 'Choose "Studio + Sticky Notes file" or "Sticky Notes file only" to show them.',
    missing: 'There is no Sticky Notes database at ' + String(path ?? '') + '. Copy plum.sqlite there from the Windows Sticky Notes of a Windows PC, or write notes here.',
    ok: 'Read from the file a few seconds after a change.', foot: 'In the Sticky Notes file',
  };
}

export function mountNotes(view) {
  let st = null;
  let timer = null;
  let shownWindows = '';
  const page = h('div', { class: 'page notes' });
  view.append(page);
  const head = h('div', { class: 'page-head notes-head' });
  const board = h('div', { class: 'note-board' });
  const win = h('section', { class: 'sheet windows-notes' });

  const words = () => stickyWords(onWindows, (st.settings || {}).path);

  function drawHead() {
    const s = st.settings || {};
    const w = words();
    // Without the app or a file of it there is nothing to choose, unless the pad is set to it.
    const seg = !w.source && s.source !== 'windows' ? null : h('div', { class: 'seg', role: 'group', 'aria-label': 'Notes on the pad' },
      [['both', w.both], ['studio', 'Studio only'], ['windows', w.only]].map(([v, label]) =>
        h('button', { type: 'button', 'aria-pressed': String((s.source || 'both') === v), onclick: () => post('/api/notes/settings', { source: v, cycle: s.cycle || 30 })
          .then((r) => { st.settings = r.settings; st.windows = r.windows; st.windowsStatus = r.windowsStatus; drawHead(); drawWindows(); drawBoard(); }, fail) }, label)));
    head.replaceChildren(h('h1', {}, 'Sticky notes'),
      h('p', { class: 'muted' }, 'The pad shows the pinned and newest notes first, three at a time, turning the page every ' + (s.cycle || 30) + ' seconds when there are more.'),
      h('div', { class: 'toolbar' }, seg,
        h('button', { type: 'button', class: 'btn', onclick: () => post('/api/scenes/sticky-notes/activate').then(() => toast('Showing Sticky Notes on the pad'), fail) }, 'Show on pad'),
        h('button', { type: 'button', class: 'btn primary', onclick: () => newNote() }, 'New note')));
  }

  function newNote(from) {
    const body = from || { title: '', color: 'yellow', lines: [{ kind: 'check', text: '', done: false }] };
    return post('/api/notes', body).then((n) => {
      st.notes = [n, ...(st.notes || [])];
      drawBoard();
      const t = board.querySelector('.note-card .note-title');
      if (t && !from) t.focus();
      return n;
    }, fail);
  }

  function drawBoard() {
    const notes = st.notes || [];
    const parts = [];
    if ((st.settings || {}).source === 'windows') parts.push(h('p', { class: 'muted' }, words().onlyLine));
    if (!notes.length) {
      parts.push(h('button', { type: 'button', class: 'first-note', onclick: () => newNote() }, h('b', {}, 'Write your first note'),
        h('span', {}, 'A to-do list, a reminder, a phone number. Checklists tick off right here.')));
    } else {
      parts.push(...notes.map((n) => noteCard(n, false)));
    }
    board.replaceChildren(...parts);
  }

  function noteCard(n, readOnly) {
    const [headC, bodyC, ink, headInk] = colourOf(n.color);
    const card = h('div', { class: 'note-card', 'data-id': String(n.id ?? ''), style: { background: bodyC, color: ink } });
    const foot = h('div', { class: 'note-foot small' });
    const setFoot = (text) => { foot.textContent = text; };
    const age = () => noteAge(n.updated);
    setFoot(readOnly ? words().foot + (age() ? ' · edited ' + age() : '') : 'Edited ' + age());

    // Saves of one note run one after another: the latest copy goes after the one in flight.
    let inFlight = null;
    let again = false;
    const saveNow = () => {
      if (inFlight) { again = true; return inFlight; }
      inFlight = post('/api/notes', n).then((r) => {
        if (r && r.updated !== undefined) n.updated = r.updated;
        if (r && r.id && !n.id) n.id = r.id;
        setFoot('Saved · on the pad in a moment');
      }, fail).finally(() => {
        inFlight = null;
        if (again) { again = false; saveNow(); }
      });
      return inFlight;
    };
    let typing = null;
    const saveSoon = () => { clearTimeout(typing); typing = setTimeout(saveNow, 600); };

    const lines = h('div', { class: 'note-lines' });
    const focusLine = (i) => queueMicrotask(() => { const f = lines.querySelectorAll('input[type=text]')[i]; if (f) f.focus(); });
    function drawLines() {
      lines.replaceChildren(...n.lines.map((l, i) => {
        const input = h('input', { type: 'text', class: 'note-line' + (l.kind === 'check' && l.done ? ' done' : ''), value: l.text || '',
          disabled: readOnly, placeholder: l.kind === 'check' ? 'List item' : '', style: { color: ink },
          'aria-label': LINE_NAMES[l.kind] || LINE_NAMES.text });
        input.addEventListener('input', () => {
          l.text = input.value;
          if (mark && l.kind === 'check') mark.setAttribute('aria-label', doneName(l.text));
          if (l.kind === 'text') {
            const typed = typedLine(l.text);
            if (typed) { l.kind = typed.kind; l.text = typed.text; if (typed.kind === 'check') l.done = false; drawLines(); focusLine(i); }
          }
          saveSoon();
        });
        input.addEventListener('keydown', (e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            if (!l.text && l.kind !== 'text') { l.kind = 'text'; delete l.done; drawLines(); focusLine(i); saveSoon(); return; }
            n.lines.splice(i + 1, 0, l.kind === 'check' ? { kind: 'check', text: '', done: false } : { kind: l.kind, text: '' });
            drawLines(); focusLine(i + 1); saveSoon();
          } else if (e.key === 'Backspace' && !l.text) {
            if (l.kind !== 'text') { e.preventDefault(); l.kind = 'text'; delete l.done; drawLines(); focusLine(i); saveSoon(); }
            else if (n.lines.length > 1) { e.preventDefault(); n.lines.splice(i, 1); drawLines(); focusLine(Math.max(0, i - 1)); saveSoon(); }
          } else if (e.key === 'ArrowUp') { e.preventDefault(); focusLine(Math.max(0, i - 1)); }
          else if (e.key === 'ArrowDown') { e.preventDefault(); focusLine(i + 1); }
        });
        const mark = l.kind === 'check'
          ? h('input', { type: 'checkbox', checked: !!l.done, disabled: readOnly, 'aria-label': doneName(l.text), onchange: (e) => { l.done = e.target.checked; drawLines(); saveNow(); } })
          : l.kind === 'bullet' ? h('span', { class: 'bullet' }, '•') : null;
        return h('div', { class: 'note-row ' + l.kind }, mark, input);
      }));
    }
    n.lines = Array.isArray(n.lines) && n.lines.length ? n.lines : [{ kind: 'text', text: '' }];
    drawLines();

    const title = h('input', { type: 'text', class: 'note-title', value: n.title || '', placeholder: 'Title', 'aria-label': 'Title', disabled: readOnly,
      style: { color: headInk }, oninput: (e) => { n.title = e.target.value; saveSoon(); } });
    const headBox = h('div', { class: 'note-head', style: { background: headC } }, title);
    if (!readOnly) {
      headBox.append(
        h('button', { type: 'button', class: 'pin' + (n.pinned ? ' on' : ''), style: { color: headInk }, title: n.pinned ? 'Pinned: shown first on the pad' : 'Pin: show first on the pad',
          'aria-pressed': String(!!n.pinned), onclick: (e) => { n.pinned = !n.pinned; e.currentTarget.setAttribute('aria-pressed', String(n.pinned)); e.currentTarget.title = n.pinned ? 'Pinned: shown first on the pad' : 'Pin: show first on the pad'; saveNow(); } }, ico('pin')),
        h('span', { class: 'swatches' }, Object.keys(COLOURS).map((c) => h('button', { type: 'button', class: 'swatch', title: c, 'aria-label': c, style: { background: COLOURS[c][0] },
          onclick: () => {
            n.color = c;
            const [hc, bc, ik, hik] = colourOf(c);
            card.style.background = bc; card.style.color = ik; headBox.style.background = hc;
            for (const el of [title, ...headBox.querySelectorAll('.pin, .note-del')]) el.style.color = hik;
            for (const el of lines.querySelectorAll('.note-line')) el.style.color = ik;
            saveNow();
          } }))),
        h('button', { type: 'button', class: 'btn small ghost note-del', style: { color: headInk }, 'aria-label': 'Delete note', onclick: () => {
          if (!confirm("Delete this note? This can't be undone.")) return;
          del('/api/notes/' + encodeURIComponent(n.id)).then(() => { st.notes = st.notes.filter((x) => x !== n); card.remove(); if (!st.notes.length) drawBoard(); }, fail);
        } }, '×'));
    }
    const adders = readOnly ? null : h('div', { class: 'note-adders toolbar' }, [['check', 'Checklist'], ['bullet', 'Bullet'], ['text', 'Text']].map(([kind, label]) =>
      h('button', { type: 'button', class: 'btn small ghost', onclick: () => {
        const last = n.lines[n.lines.length - 1];
        if (last && !last.text) { last.kind = kind; if (kind === 'check') last.done = false; else delete last.done; } else n.lines.push(kind === 'check' ? { kind, text: '', done: false } : { kind, text: '' });
        drawLines(); focusLine(n.lines.length - 1); saveSoon();
      } }, label)));
    const copyBtn = readOnly ? h('button', { type: 'button', class: 'btn small', onclick: () => newNote({ title: n.title || '', color: n.color, lines: n.lines })
      .then((r) => { if (r) toast('Copied to your Studio notes'); }) }, 'Copy to Studio') : null;
    card.append(headBox, lines, adders, h('div', { class: 'row-head' }, foot, copyBtn));
    return card;
  }

  function drawWindows() {
    const status = String(st.windowsStatus ?? '');
    shownWindows = JSON.stringify([st.windows, st.windowsStatus]);
    const list = st.windows || [];
    const w = words();
    win.hidden = !w.source;
    if (!w.source) { win.replaceChildren(); return; }
    let tag; let body;
    if (status === 'off') {
      tag = h('span', { class: 'tag' }, 'Not shown on the pad');
      body = [h('p', { class: 'muted' }, w.off)];
    } else if (status === 'missing') {
      tag = h('span', { class: 'tag' }, 'Not found');
      body = [h('p', { class: 'muted' }, w.missing)];
    } else if (status !== 'ok') {
      tag = h('span', { class: 'tag warn' }, "Can't read");
      body = [h('p', { class: 'amber' }, status)];
    } else {
      tag = h('span', { class: 'tag live' }, list.length + (list.length === 1 ? ' note' : ' notes'));
      body = [h('p', { class: 'muted' }, w.ok), h('div', { class: 'note-board' }, list.map((n) => noteCard({ ...n, lines: (n.lines || []).map((l) => ({ ...l })) }, true)))];
    }
    win.replaceChildren(h('div', { class: 'sheet-head row-head' }, h('h2', {}, w.heading), tag), h('div', { class: 'sheet-body' }, body));
  }

  get('/api/notes').then((s) => {
    st = s || {};
    page.append(head, board, win);
    drawHead();
    drawBoard();
    drawWindows();
    timer = setInterval(() => {
      get('/api/notes').then((s2) => {
        if (JSON.stringify([s2.windows, s2.windowsStatus]) === shownWindows) return;
        st.windows = s2.windows; st.windowsStatus = s2.windowsStatus;
        drawWindows();
      }, () => {});
    }, 5000);
  }, (e) => {
    page.append(h('div', { class: 'empty' }, h('b', {}, "Can't load notes"), h('p', {}, e.message)));
  });
  return () => { clearInterval(timer); };
}
