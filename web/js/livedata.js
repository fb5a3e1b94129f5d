// The Live data page: every live value with its binding, the weather place, a hand-set value
// and the web data sources.
import { state, get, post, on } from './api.js';
import { h, toast, copy, fmtValue, debounce, plainError } from './dom.js';
import { onWindows } from './platform.js';

const GROUPS = {
  time: 'Clock', date: 'Calendar', cpu: 'Processor', mem: 'Memory', gpu: 'Graphics', disk: 'Storage',
  net: 'Network', sys: 'This PC', media: 'Now playing', weather: 'Weather', custom: 'From scripts and the API',
  board: 'Motherboard', hwmon: 'Hardware monitor plugin', proc: 'Busiest and largest apps', battery: 'Battery',
};

const ORDINAL = { 2: '2nd', 3: '3rd', 4: '4th', 5: '5th' };
// A disk's letter is a drive letter on Windows only; elsewhere the program's label names the
// mount point, and this is said only when it gave none.
const DISK = onWindows ? 'Drive ' : 'Disk ';
// The keys the program publishes without a description, one per core, app place and drive.
const UNDESCRIBED = [
  [/^cpu\.core\.(\d+)$/, (m) => ['Core ' + m[1] + ' load', '%']],
  [/^proc\.top([2-5])\.name$/, (m) => [ORDINAL[m[1]] + ' busiest app', '']],
  [/^proc\.top([2-5])\.cpu$/, (m) => [ORDINAL[m[1]] + ' busiest app CPU', '%']],
  [/^proc\.mem([2-5])\.name$/, (m) => [ORDINAL[m[1]] + ' largest app', '']],
  [/^proc\.mem([2-5])\.mem$/, (m) => [ORDINAL[m[1]] + ' largest app memory', 'bytes']],
  [/^disk\.([A-Z])\.percent$/, (m) => [DISK + m[1] + ' used', '%']],
  [/^disk\.([A-Z])\.free$/, (m) => [DISK + m[1] + ' free', 'bytes']],
  [/^disk\.([A-Z])\.total$/, (m) => [DISK + m[1] + ' size', 'bytes']],
];

// What a row shows as its description and unit: its own, else the one its key's pattern gives.
export function described(row) {
  const label = String(row.label ?? '');
  const unit = String(row.unit ?? '');
  if (label) return { label, unit };
  for (const [re, make] of UNDESCRIBED) {
    const m = re.exec(String(row.key ?? ''));
    if (m) { const [l, u] = make(m); return { label: l, unit: unit || u }; }
  }
  return { label, unit };
}

export function groupTitle(key) {
  const first = String(key).split('.')[0];
  return Object.hasOwn(GROUPS, first) ? GROUPS[first] : first;
}

// The rows the table shows, in the server's order.
export function visibleRows(rows, filter) {
  const f = String(filter || '').trim().toLowerCase();
  return (rows || []).filter((r) => {
    const key = String(r.key ?? '');
    if (key.endsWith('_error') && (r.value === '' || r.value === null || r.value === undefined)) return false;
    if (!f) return true;
    return key.toLowerCase().includes(f) || described(r).label.toLowerCase().includes(f);
  });
}

// A strict number test: only a plain decimal number becomes a number.
export function asNumberOrText(text) {
  const t = String(text);
  if (/^\s*-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?\s*$/.test(t)) {
    const n = Number(t);
    if (Number.isFinite(n)) return n;
  }
  return t;
}

// "name = path" lines into fields: split at the first "=", lines without a name or "=" dropped.
export function parseFieldLines(text) {
  const out = {};
  for (const line of String(text || '').split('\n')) {
    const i = line.indexOf('=');
    if (i < 0) continue;
    const name = line.slice(0, i).trim();
    if (!name) continue;
    out[name] = line.slice(i + 1).trim();
  }
  return out;
}

export function sourceInterval(text) {
  const n = parseInt(String(text), 10);
  return Number.isNaN(n) ? 60 : Math.max(5, n);
}

export function placeLabel(p) {
  const parts = [p.name, p.admin1, p.country].filter((x) => x !== undefined && x !== null && String(x) !== '').map(String);
  return parts.join(', ') + ' (' + Number(p.latitude).toFixed(2) + ', ' + Number(p.longitude).toFixed(2) + ')';
}

const fail = (e) => toast(e.message, true);

export function mountData(view) {
  let rows = [];
  let filter = '';
  const tbody = h('tbody', {});
  const weatherBox = h('section', { class: 'sheet weather' });
  const setBox = h('section', { class: 'sheet setvalue' });
  const webBox = h('section', { class: 'sheet webdata' });
  const filterInput = h('input', { type: 'text', placeholder: 'Filter, e.g. cpu or weather', 'aria-label': 'Filter',
    oninput: (e) => { filter = e.target.value; drawRows(); } });
  view.append(h('div', { class: 'page livedata' },
    h('div', { class: 'page-head' }, h('h1', {}, 'Live data'),
      h('p', { class: 'muted' }, 'Everything here can go on the pad. Click a key to copy its binding, then paste it into a text widget.')),
    h('div', { class: 'cols' },
      h('section', { class: 'sheet values' }, h('div', { class: 'sheet-body' }, filterInput,
        h('table', {}, h('thead', {}, h('tr', {}, h('th', {}, 'Binding'), h('th', {}, 'What it is'), h('th', {}, 'Now'), h('th', {}, 'From'))), tbody))),
      h('div', { class: 'stack' }, weatherBox, setBox, webBox))));

  function drawRows() {
    const shown = visibleRows(rows, filter);
    const out = [];
    let group = null;
    for (const r of shown) {
      const first = String(r.key).split('.')[0];
      if (first !== group) {
        group = first;
        out.push(h('tr', { class: 'group' }, h('td', { colspan: '4' }, groupTitle(r.key))));
      }
      const binding = '{{' + r.key + '}}';
      const { label, unit } = described(r);
      out.push(h('tr', { 'data-key': String(r.key) },
        h('td', {}, h('span', { class: 'chip', title: 'Copy ' + binding, onclick: () => copy(binding) }, String(r.key))),
        h('td', {}, label),
        h('td', { title: typeof r.value === 'object' ? JSON.stringify(r.value) : String(r.value ?? '') }, fmtValue(r.value, unit || undefined)),
        h('td', { class: 'muted' }, String(r.source ?? ''))));
    }
    if (!out.length) out.push(h('tr', {}, h('td', { colspan: '4', class: 'muted' }, 'No values match.')));
    tbody.replaceChildren(...out);
  }
  const reload = () => get('/api/values').then((r) => { rows = Array.isArray(r) ? r : []; drawRows(); }, () => {});

  // Weather
  const weather = () => ({ enabled: false, city: '', lat: 0, lon: 0, units: 'metric', ...((state.settings || {}).weather || {}) });
  const statusText = (w) => (w.enabled && w.city ? 'Showing weather for ' + w.city + '.' : 'Off. Search for your city to turn it on.');
  const saveWeather = (w) => post('/api/settings', { weather: w }).then((s) => {
    if (s && typeof s === 'object') state.settings = s; else state.settings = { ...(state.settings || {}), weather: w };
    drawWeather(w.enabled && w.city ? 'Showing weather for ' + w.city + '.' : 'Off.');
    toast(w.enabled ? 'Weather set to ' + w.city : 'Weather off');
  }, fail);

  function drawWeather(line) {
    const w = weather();
    const results = h('div', { class: 'places' });
    const city = h('input', { type: 'text', placeholder: 'City, e.g. Sydney', value: w.city || '',
      onkeydown: (e) => { if (e.key === 'Enter') find(); } });
    const find = () => {
      const q = city.value.trim();
      if (!q) return;
      get('/api/weather/search?q=' + encodeURIComponent(q)).then((list) => {
        const found = Array.isArray(list) ? list : [];
        results.replaceChildren(...(found.length
          ? found.map((p) => h('button', { type: 'button', class: 'btn place', onclick: () => {
            results.replaceChildren();
            saveWeather({ ...weather(), enabled: true, city: String(p.name ?? ''), lat: Number(p.latitude), lon: Number(p.longitude) });
          } }, placeLabel(p)))
          : [h('p', { class: 'muted' }, 'No places found. Try the nearest bigger town.')]));
      }, (e) => {
        // Shown under the search it belongs to, with a next step, not as a passing toast.
        results.replaceChildren(h('p', { class: 'err', role: 'alert' },
          plainError('The place search did not answer. Check the internet connection and search again.', e && e.message ? e.message : e)));
      });
    };
    const units = w.units === 'imperial' ? 'imperial' : 'metric';
    const segBtn = (v, label) => h('button', { type: 'button', 'aria-pressed': String(units === v),
      onclick: () => { if (units !== v) saveWeather({ ...weather(), units: v }); } }, label);
    weatherBox.replaceChildren(
      h('h2', { class: 'sheet-head' }, 'Weather'),
      h('div', { class: 'sheet-body' },
        h('p', { class: 'status' }, line || statusText(w)),
        h('div', { class: 'toolbar' }, city, h('button', { type: 'button', class: 'btn', onclick: find }, 'Find')),
        results,
        h('div', { class: 'seg', role: 'group', 'aria-label': 'Units' }, segBtn('metric', '°C, km/h'), segBtn('imperial', '°F, mph')),
        w.enabled ? h('button', { type: 'button', class: 'btn', onclick: () => saveWeather({ ...weather(), enabled: false }) }, 'Turn weather off') : null,
        h('p', { class: 'hint' }, 'Forecasts come from Open-Meteo every 10 minutes, no account needed.')));
  }

  // Set a value
  function drawSet() {
    const key = h('input', { type: 'text', class: 'mono', value: 'custom.message', 'aria-label': 'Key' });
    const value = h('input', { type: 'text', placeholder: 'Hello pad', 'aria-label': 'Value' });
    const send = () => {
      const k = key.value.trim();
      if (!k) return;
      const v = value.value === '' ? '' : asNumberOrText(value.value);
      post('/api/values', { [k]: v }).then(() => toast('Set ' + k), fail);
    };
    const enter = (e) => { if (e.key === 'Enter') send(); };
    key.addEventListener('keydown', enter);
    value.addEventListener('keydown', enter);
    setBox.replaceChildren(h('h2', { class: 'sheet-head' }, 'Set a value'),
      h('div', { class: 'sheet-body' },
        h('div', { class: 'field' }, h('label', {}, 'Key'), key),
        h('div', { class: 'field' }, h('label', {}, 'Value'), value),
        h('button', { type: 'button', class: 'btn primary', onclick: send }, 'Set value'),
        h('p', { class: 'hint' }, 'Values set here live under custom. Try it with the Notification Board scene.')));
  }

  // Web data
  const sources = () => ((state.settings || {}).httpSources || []);
  const saveSources = (list, message) => post('/api/settings', { httpSources: list }).then((s) => {
    if (s && typeof s === 'object') state.settings = s; else state.settings = { ...(state.settings || {}), httpSources: list };
    toast(message);
    drawSources();
  }, (e) => { fail(e); });

  function drawSources() {
    const list = sources();
    webBox.replaceChildren(
      h('div', { class: 'sheet-head row-head' }, h('h2', {}, 'Web data'), h('button', { type: 'button', class: 'btn', onclick: () => editSource(null) }, 'Add source')),
      h('div', { class: 'sheet-body' },
        h('p', { class: 'muted' }, 'Poll any JSON URL (crypto prices, a home server, a sales API) and pick fields to show.'),
        list.length ? list.map((s) => {
          const fields = Object.keys(s.fields || {});
          return h('div', { class: 'source-row', 'data-id': String(s.id ?? '') },
            h('div', { class: 'row-head' }, h('b', {}, String(s.name || s.id || '')),
              h('span', { class: 'tag' + (s.enabled ? ' live' : '') }, s.enabled ? 'On' : 'Off'),
              h('button', { type: 'button', class: 'btn', onclick: () => editSource(s) }, 'Edit')),
            h('div', { class: 'mono small muted' }, fields.length ? fields.map((f) => 'custom.' + s.id + '.' + f).join('  ') : String(s.url ?? '')));
        }) : h('p', { class: 'muted' }, 'No sources yet.')));
  }

  function editSource(src) {
    const isNew = !src;
    const s = src || { id: '', name: '', url: '', interval: 60, fields: {}, headers: {}, enabled: true };
    const name = h('input', { type: 'text', placeholder: 'Bitcoin price', value: s.name || '' });
    const url = h('input', { type: 'text', placeholder: 'https://api.coinbase.com/v2/prices/BTC-USD/spot', value: s.url || '' });
    const interval = h('input', { type: 'number', min: '5', value: String(s.interval ?? 60) });
    const fields = h('textarea', { class: 'mono', placeholder: 'price = data.amount\nfirst = items.0.name' },
      Object.entries(s.fields || {}).map(([k, v]) => k + ' = ' + v).join('\n'));
    const enabled = h('input', { type: 'checkbox', checked: s.enabled !== false });
    const save = () => {
      const entry = { ...s, headers: s.headers || {}, name: name.value.trim(), url: url.value.trim(),
        interval: sourceInterval(interval.value), fields: parseFieldLines(fields.value), enabled: enabled.checked };
      const list = sources().slice();
      const i = isNew ? -1 : list.findIndex((x) => x.id === s.id);
      if (i >= 0) list[i] = entry; else list.push(entry);
      saveSources(list, 'Source saved');
    };
    const remove = () => saveSources(sources().filter((x) => x.id !== s.id), 'Source removed');
    webBox.replaceChildren(
      h('h2', { class: 'sheet-head' }, isNew ? 'New source' : 'Edit source'),
      h('div', { class: 'sheet-body editor' },
        h('div', { class: 'field' }, h('label', {}, 'Name'), name),
        h('div', { class: 'field' }, h('label', {}, 'JSON URL'), url),
        h('div', { class: 'field' }, h('label', {}, 'Check every (seconds)'), interval),
        h('div', { class: 'field' }, h('label', {}, 'Fields'), fields, h('div', { class: 'hint' }, 'One per line as name = path. Dots for nesting, numbers for list items.')),
        h('label', { class: 'switch' }, enabled, h('span', { class: 'track' }), 'Poll this source'),
        h('div', { class: 'toolbar' },
          h('button', { type: 'button', class: 'btn primary', onclick: save }, 'Save'),
          isNew ? null : h('button', { type: 'button', class: 'btn danger', onclick: remove }, 'Remove'),
          h('button', { type: 'button', class: 'btn', onclick: drawSources }, 'Cancel'))));
  }

  drawRows();
  reload();
  drawWeather();
  drawSet();
  drawSources();
  const later = debounce(reload, 400);
  const off = on('values', () => later());
  return () => { off(); };
}
