// The pad's screen drawn in the browser with the program's own grid arithmetic, so the sizes
// shown are the sizes the pad uses.
import { token } from './api.js';

export const SCREEN_W = 480;
export const SCREEN_H = 320;
export const STRIP_H = 200;

export const SYMBOLS = [
  ['audio', '♪'], ['video', '🎞'], ['list', '☰'], ['ok', '✓'], ['close', '✕'], ['power', '⏻'],
  ['settings', '⚙'], ['trash', '🗑'], ['home', '⌂'], ['download', '⤓'], ['drive', '🖴'],
  ['refresh', '↻'], ['mute', '🔇'], ['volume_mid', '🔉'], ['volume_max', '🔊'], ['image', '🖼'],
  ['edit', '✎'], ['prev', '⏮'], ['play', '▶'], ['pause', '⏸'], ['stop', '⏹'], ['next', '⏭'],
  ['eject', '⏏'], ['left', '◀'], ['right', '▶'], ['plus', '+'], ['minus', '−'], ['eye_open', '👁'],
  ['eye_close', '◡'], ['warning', '⚠'], ['shuffle', '🔀'], ['up', '▲'], ['down', '▼'], ['loop', '🔁'],
  ['directory', '📁'], ['upload', '⤒'], ['call', '✆'], ['cut', '✂'], ['copy', '⎘'], ['save', '💾'],
  ['charge', '⚡'], ['paste', '📋'], ['bell', '🔔'], ['keyboard', '⌨'], ['gps', '⌖'], ['file', '📄'],
  ['wifi', '📶'], ['battery_full', '█'], ['battery_3', '▆'], ['battery_2', '▄'], ['battery_1', '▂'],
  ['battery_empty', '▯'], ['usb', '⭍'], ['bluetooth', 'ᛒ'], ['backspace', '⌫'], ['sd_card', '▤'],
  ['new_line', '↵'],
].map(([name, glyph]) => ({ name, glyph }));

const GLYPH = new Map(SYMBOLS.map((s) => [s.name, s.glyph]));

// Track sizes in pixels, exactly as the program measures them.
export function tracks(defs, total, gap, pad) {
  const n = (defs || []).length;
  if (!n) return [];
  const sizes = new Array(n).fill(0);
  let fixed = 0;
  let weights = 0;
  const star = [];
  defs.forEach((raw, i) => {
    const t = String(raw);
    if (t.endsWith('*')) {
      const head = t.slice(0, -1);
      let w = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(head) ? Number(head) : 1;
      if (!Number.isFinite(w) || w <= 0) w = 1;
      star.push([i, w]);
      weights += w;
    } else {
      const m = /^[+]?\d+/.exec(t);
      sizes[i] = m ? parseInt(m[0], 10) : 0;
      fixed += sizes[i];
    }
  });
  const free = Math.max(0, total - 2 * pad - gap * (n - 1) - fixed);
  if (weights > 0) {
    let used = 0;
    for (const [i, w] of star) {
      sizes[i] = Math.trunc((free * w) / weights);
      used += sizes[i];
    }
    sizes[star[star.length - 1][0]] += free - used;
  }
  return sizes;
}

export const canvasH = (scene) => (scene && scene.fullscreen ? SCREEN_H : STRIP_H);

function spanBox(origin, sizes, gap, start, span) {
  let pos = origin;
  for (let i = 0; i < start && i < sizes.length; i++) pos += sizes[i] + gap;
  let len = 0;
  let count = 0;
  for (let i = start; i < start + span && i < sizes.length; i++) {
    if (i < 0) continue;
    len += sizes[i];
    count++;
  }
  if (count > 1) len += gap * (count - 1);
  return [pos, len];
}

export function layout(scene) {
  const g = scene.grid || { cols: ['*'], rows: ['*'], gap: 0, pad: 0 };
  const gap = g.gap || 0;
  const pad = g.pad || 0;
  const H = canvasH(scene);
  const cw = tracks(g.cols || [], SCREEN_W, gap, pad);
  const rh = tracks(g.rows || [], H, gap, pad);
  const origins = (sizes) => {
    const out = [];
    let p = pad;
    for (const s of sizes) { out.push(p); p += s + gap; }
    return out;
  };
  const rects = (scene.widgets || []).map((w) => {
    if (scene.layout === 'canvas') return { x: w.x || 0, y: w.y || 0, w: w.w || 0, h: w.h || 0 };
    const [x, width] = spanBox(pad, cw, gap, w.col || 0, Math.max(1, w.col_span || 1));
    const [y, height] = spanBox(pad, rh, gap, w.row || 0, Math.max(1, w.row_span || 1));
    return { x, y, w: width, h: height };
  });
  return { cw, rh, rects, colX: origins(cw), rowY: origins(rh) };
}

// The text as nodes, with {name} symbols turned into glyphs. Never markup.
export function richText(text) {
  const frag = document.createDocumentFragment();
  const src = String(text ?? '');
  const re = /\{([a-z0-9_]+)\}/g;
  let last = 0;
  let m;
  while ((m = re.exec(src))) {
    if (!GLYPH.has(m[1])) continue;
    if (m.index > last) frag.appendChild(document.createTextNode(src.slice(last, m.index)));
    const s = document.createElement('span');
    s.className = 'sym';
    s.title = '{' + m[1] + '}';
    s.textContent = GLYPH.get(m[1]);
    frag.appendChild(s);
    last = m.index + m[0].length;
  }
  if (last < src.length) frag.appendChild(document.createTextNode(src.slice(last)));
  return frag;
}

export const imageURL = (name) =>
  '/api/images/' + encodeURIComponent(name) + '?token=' + encodeURIComponent(token);

export function frameURL(name) {
  let u = '/api/frames/' + encodeURIComponent(name) + '?token=' + encodeURIComponent(token);
  // Redrawn under the same name: never reuse the cached copy.
  if (String(name).startsWith('l')) u += '&t=' + Date.now();
  return u;
}

const reducedMotion = () =>
  typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

function marquee(box, line, mode) {
  if (reducedMotion()) return;
  const over = line.scrollWidth - box.clientWidth;
  if (over <= 2) return;
  if (mode === 'SCROLL_CIRCULAR') {
    const width = line.scrollWidth;
    const copyNodes = [...line.childNodes].map((n) => n.cloneNode(true));
    line.appendChild(Object.assign(document.createElement('span'), { className: 'mq-gap' }));
    for (const n of copyNodes) line.appendChild(n);
    line.animate([{ transform: 'translateX(0)' }, { transform: 'translateX(-50%)' }], {
      duration: Math.max(4, width / 70) * 1000, iterations: Infinity, easing: 'linear',
    });
  } else {
    line.animate(
      [{ transform: 'translateX(0)' }, { transform: `translateX(${-over}px)` }, { transform: 'translateX(0)' }],
      { duration: Math.max(2, over / 40) * 2000, iterations: Infinity, easing: 'linear' });
  }
}

export function renderLCD(el, scene, resolved, { animate = true } = {}) {
  el.replaceChildren();
  const lay = layout(scene);
  (scene.widgets || []).forEach((w, i) => {
    let r = lay.rects[i];
    const res = resolved && resolved[i] ? resolved[i] : { text: w.text, fg: w.fg, bg: w.bg };
    const type = w.type || 'text';
    let text = res.text;
    if (type === 'bar' || type === 'line') {
      if (res.sub) {
        r = { x: r.x + (res.sub.dx || 0), y: r.y + (res.sub.dy || 0), w: res.sub.width ?? res.sub.w ?? 0, h: res.sub.height ?? res.sub.h ?? 0 };
      } else if (type === 'bar') {
        r = { x: r.x, y: r.y + Math.round(0.7 * r.h), w: r.w, h: Math.round(0.3 * r.h) };
      } else {
        return;
      }
      text = '';
    }
    const align = String(w.align || 'LEFT').toUpperCase();
    const mode = String(w.long_mode || 'WRAP').toUpperCase();
    const box = document.createElement('div');
    box.className = `w a-${align.toLowerCase()} m-${mode.toLowerCase()}`;
    box.dataset.index = String(i);
    Object.assign(box.style, { left: r.x + 'px', top: r.y + 'px', width: r.w + 'px', height: r.h + 'px' });
    if (res.bg) box.style.background = res.bg;
    box.style.color = res.fg || '#FFFFFF';
    const picture = type === 'image' || type === 'graphic';
    if (!picture) {
      if (w.border > 0) box.style.boxShadow = `inset 0 0 0 ${w.border}px ${w.border_color || '#FFFFFF'}`;
      if (w.border_radius > 0) box.style.borderRadius = w.border_radius + 'px';
    }
    if (picture) {
      box.classList.add('pic');
      if (res.image && res.image !== 'preview.png') {
        Object.assign(box.style, {
          backgroundImage: `url("${frameURL(res.image)}")`, backgroundPosition: 'center', backgroundRepeat: 'no-repeat',
        });
      } else if (type === 'image' && w.image) {
        const fit = w.fit === 'cover' ? 'cover' : w.fit === 'stretch' ? '100% 100%' : 'contain';
        Object.assign(box.style, {
          backgroundImage: `url("${imageURL(w.image)}")`, backgroundSize: fit, backgroundPosition: 'center', backgroundRepeat: 'no-repeat',
        });
      } else {
        const ph = document.createElement('span');
        ph.className = 'ph';
        ph.textContent = type === 'graphic' ? 'Drawing…' : 'Pick a picture';
        box.appendChild(ph);
      }
    } else if (text) {
      const line = document.createElement('div');
      line.className = 'line';
      line.appendChild(richText(text));
      box.appendChild(line);
      if (animate && (mode === 'SCROLL' || mode === 'SCROLL_CIRCULAR')) {
        requestAnimationFrame(() => marquee(box, line, mode));
      }
    }
    el.appendChild(box);
  });
  if (!scene.fullscreen) {
    const strip = document.createElement('div');
    strip.className = 'keystrip';
    strip.title = "The pad's own key strip stays visible in strip mode";
    for (let k = 1; k <= 6; k++) {
      const c = document.createElement('div');
      c.textContent = 'key ' + k;
      strip.appendChild(c);
    }
    el.appendChild(strip);
  }
  return lay;
}

export function scaledLCD(scale) {
  const lcd = document.createElement('div');
  lcd.className = 'lcd';
  lcd.style.transform = `scale(${scale})`;
  const clip = document.createElement('div');
  clip.className = 'lcd-clip';
  Object.assign(clip.style, { width: SCREEN_W * scale + 'px', height: SCREEN_H * scale + 'px' });
  clip.appendChild(lcd);
  return { clip, lcd };
}
