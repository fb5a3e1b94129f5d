// The editor's pickers: live values, symbols and graphics, each a popover beside what opened it.
import { api, get } from './api.js';
import { h, $, fail, popover, fmtValue } from './dom.js';
import { described } from './livedata.js';
import { SYMBOLS } from './lcd.js';
import { GRAPHIC_PRESETS } from './model.js';

// GET /api/values as a list of {key, value, unit, label}, whether it comes as a list or a map.
export function listOfValues(v) {
  if (Array.isArray(v)) return v.map((e) => ({ key: e.key, value: e.value, unit: e.unit, label: e.label }));
  if (v && typeof v === 'object') {
    return Object.entries(v).map(([key, e]) => (e && typeof e === 'object' && 'value' in e
      ? { key, value: e.value, unit: e.unit, label: e.label } : { key, value: e }));
  }
  return [];
}

export function pickerRows(values, search) {
  const q = String(search || '').toLowerCase();
  return listOfValues(values)
    .filter((e) => e.key && !e.key.endsWith('_error') && e.key !== 'hwmon.last')
    .map((e) => ({ ...e, ...described(e) }))
    .filter((e) => !q || e.key.toLowerCase().includes(q) || String(e.label || '').toLowerCase().includes(q))
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

// A picker opens beside or below the field it fills, never over it, the scene's action row
// or the header.
function pickerPlace(field, width) {
  const studio = field.closest('.studio');
  return { width, near: [field], keep: [studio && studio.querySelector('.bench-head'), document.querySelector('header.top')], returnTo: field };
}

export async function valuePicker(anchor, pick, field) {
  let values = [];
  try { values = await get('/api/values'); } catch (e) { fail(e, "Studio couldn't list the live values."); return; }
  const list = h('div', { class: 'pop-list' });
  const search = h('input', { type: 'text', placeholder: 'Search live values…', 'aria-label': 'Search live values' });
  let close = null;
  const draw = () => {
    const rows = pickerRows(values, search.value);
    if (!rows.length) { list.replaceChildren(h('p', { class: 'hint' }, 'Nothing matches. Values from plugins and the API show up here once they arrive.')); return; }
    const out = [];
    let group = null;
    for (const r of rows) {
      const g = r.key.split('.')[0];
      if (g !== group) { group = g; out.push(h('div', { class: 'pop-group' }, g)); }
      out.push(h('button', { type: 'button', class: 'pop-item', onclick: () => { close(); pick(r.key); } },
        h('span', { class: 'mono' }, r.key), h('b', {}, fmtValue(r.value, r.unit)), h('span', { class: 'muted' }, r.label || '')));
    }
    list.replaceChildren(...out);
  };
  search.addEventListener('input', draw);
  draw();
  close = popover(anchor, [h('div', { class: 'pop-head' }, search), list], pickerPlace(field || anchor, 360));
  setTimeout(() => search.focus(), 0);
}

export function symbolPicker(anchor, pick, field) {
  let close = null;
  close = popover(anchor, [h('div', { class: 'pop-head hint' }, "The glyphs approximate the pad's icons."),
    h('div', { class: 'pop-list sym-grid' }, SYMBOLS.map((s) => h('button', { type: 'button', class: 'pop-item', title: '{' + s.name + '}', onclick: () => { close(); pick(s.name); } },
      h('span', { class: 'g' }, s.glyph), s.name)))], pickerPlace(field || anchor, 380));
  // The keyboard goes into the box, so its keys act there.
  setTimeout(() => { const first = $('.pop .sym-grid button'); if (first) first.focus(); }, 0);
}

// The program draws the graphic; the caller owns the object URL and revokes it.
export async function graphicPicture(spec, w, h2) {
  const r = await api('POST', '/api/graphic/preview', { spec, w, h: h2 }, true);
  // Errors of this route come as plain text, not JSON.
  if (!r.ok) throw new Error((await r.text()) || r.status + ' ' + r.statusText);
  return URL.createObjectURL(await r.blob());
}

// Sets an img from a drawn graphic unless its owner closed meanwhile; the URL lands in urls.
function drawGraphicInto(img, spec, w, h2, urls, isOpen) {
  graphicPicture(spec, w, h2).then((u) => {
    if (!isOpen()) { URL.revokeObjectURL(u); return; }
    urls.push(u);
    img.src = u;
  }, () => { /* a failed picture leaves the tile empty */ });
}

const revokeAll = (urls) => { for (const u of urls.splice(0)) URL.revokeObjectURL(u); };

// add: what a chosen card does (the editor adds the widget).
export function graphicPicker(anchor, add) {
  const urls = [];
  let open = true;
  let close = null;
  const cards = GRAPHIC_PRESETS.map((p) => {
    const img = h('img', { class: 'thumb', alt: '', width: 92, height: 72 });
    drawGraphicInto(img, p.graphic, 184, 144, urls, () => open);
    return h('button', { type: 'button', class: 'gfx-card', onclick: () => {
      close();
      add(p);
    } }, img, h('b', {}, p.label), h('span', {}, p.desc));
  });
  close = popover(anchor, [
    h('div', { class: 'pop-head hint' }, 'Studio draws these as pictures and copies them to the pad once; live values pick the right frame.'),
    h('div', { class: 'pop-list gfx-cards' }, cards)], { width: 420, onClose: () => { open = false; revokeAll(urls); } });
  setTimeout(() => { if (open && cards[0]) cards[0].focus(); }, 0);
}
