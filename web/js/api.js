// The API client and the page's shared live state.

export const state = {
  device: null, display: null, media: null, plugins: null, values: {}, settings: null,
  version: '', dataDir: '', pipe: '', connected: false,
};

const STORE_KEY = 'vantorel.token';
export let token = '';

// The token from an address fragment, or '' when it holds none.
export function tokenFromHash(hash) {
  const m = /token=([0-9a-fA-F]{16,})/.exec(hash || '');
  return m ? m[1] : '';
}

// Reads the token once: from the address (then moves it out of the address bar) or storage.
export function init() {
  const fromHash = tokenFromHash(location.hash);
  if (fromHash) {
    token = fromHash;
    try { localStorage.setItem(STORE_KEY, fromHash); } catch { /* private mode */ }
    history.replaceState(null, '', location.pathname + location.search + '#studio');
  } else {
    try { token = localStorage.getItem(STORE_KEY) || ''; } catch { token = ''; }
  }
  return token;
}

// The request options of one call: JSON bodies get their type, form data goes as it is.
export function requestInit(method, body, tok) {
  const headers = { 'X-Vantorel-Token': tok };
  const init = { method, headers };
  if (body !== undefined) {
    if (typeof FormData !== 'undefined' && body instanceof FormData) {
      init.body = body;
    } else {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
  }
  return init;
}

export async function api(method, path, body, raw) {
  const res = await fetch(path, requestInit(method, body, token));
  if (raw) return res;
  let data = null;
  try {
    const text = await res.text();
    data = text ? JSON.parse(text) : null;
  } catch { data = null; }
  if (res.status < 200 || res.status > 299) {
    throw new Error((data && data.error) || res.status + ' ' + res.statusText);
  }
  return data;
}

export const get = (path) => api('GET', path);
export const post = (path, body = {}) => api('POST', path, body);
export const del = (path) => api('DELETE', path);

const subs = new Map();

export function on(event, fn) {
  if (!subs.has(event)) subs.set(event, new Set());
  subs.get(event).add(fn);
  return () => subs.get(event)?.delete(fn);
}

export function emit(event, data) {
  for (const fn of [...(subs.get(event) || [])]) {
    try { fn(data); } catch (e) { console.error(e); }
  }
}

const LIVE = ['device', 'display', 'media', 'plugins', 'values'];

export async function loadState() {
  const s = await get('/api/state');
  Object.assign(state, s || {});
  for (const k of LIVE) emit(k, state[k]);
  return state;
}

// Events taken per live key, so a state read can tell whether an event overtook it.
const taken = Object.fromEntries(LIVE.map((k) => [k, 0]));

// Reads the state again once the event stream listens: changes made while it did not (before
// its first hello, or during a gap) are told now. A key whose event came while the read was on
// its way keeps the event, which may be the newer of the two. The rest of the state (settings,
// version) is taken again only after a gap: the program may have restarted, while right after
// the first read a page may already hold newer settings of its own.
async function catchUp(afterGap) {
  const at = { ...taken };
  const s = (await get('/api/state')) || {};
  if (afterGap) {
    for (const k of Object.keys(s)) {
      if (!LIVE.includes(k)) state[k] = s[k];
    }
  }
  for (const k of LIVE) {
    if (!(k in s) || taken[k] !== at[k]) continue;
    const changed = JSON.stringify(s[k]) !== JSON.stringify(state[k]);
    state[k] = s[k];
    if (changed) emit(k, s[k]);
  }
}

let source = null;
let hellos = 0;
let retryTimer = null;

export function connectEvents() {
  if (source) source.close();
  clearTimeout(retryTimer);
  const es = new EventSource('/api/events?token=' + encodeURIComponent(token));
  source = es;
  es.addEventListener('hello', () => {
    state.connected = true;
    emit('link', true);
    // Device, plug-ins and display come only on change: catch up on what happened between the
    // first state read (or the last stream) and this one.
    catchUp(hellos++ > 0).catch(() => {});
  });
  for (const name of [...LIVE, 'log', 'key', 'action']) {
    es.addEventListener(name, (e) => {
      let data = null;
      try { data = JSON.parse(e.data); } catch { return; }
      if (LIVE.includes(name)) { state[name] = data; taken[name]++; }
      emit(name, data);
    });
  }
  es.onerror = () => {
    state.connected = false;
    emit('link', false);
    // After a refused reconnection the browser gives up for good: start again ourselves.
    if (es.readyState === 2 && source === es) {
      retryTimer = setTimeout(connectEvents, 3000);
    }
  };
}
