// Starts the real program against the fake pad and opens the UI in Debian's Chromium.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const build = process.env.VANTOREL_BUILD_DIR || path.join(repo, 'build');
const STUDIO = path.join(build, 'cmd/vantorel-studio/vantorel-studio');
const FAKE_PAD = path.join(build, 'tests/vantorel-fake-pad');
export const ARTIFACTS = path.join(here, 'artifacts');

// spawn's arguments for a child that ends with this process however it ends: setpriv asks the
// kernel for the signal when we go, and the shell runs the program only if we had not gone by
// then. A program that is not there is spawned as is, so its 'error' event stays.
function tied(signal, cmd, args) {
  const found = cmd.includes('/') ? existsSync(cmd)
    : (process.env.PATH || '').split(':').some((d) => existsSync(path.join(d || '.', cmd)));
  if (!found || !existsSync('/usr/bin/setpriv')) return [cmd, args];
  return ['/usr/bin/setpriv', ['--pdeathsig', signal, '--', '/bin/sh', '-c', '[ "$PPID" = "$0" ] && exec "$@"',
    String(process.pid), cmd, ...args]];
}

// Every page's tab and what shows once the page has drawn its data.
export const PAGES = [
  ['studio', '.studio .bench-head, .studio .bench .empty'],
  ['screens', '.screens .screen-row'],
  ['notes', '.notes .note-board'],
  ['desk', '.desk .timer-face .timer-digits'],
  ['integrations', '.integrations .mail .sheet-body'],
  ['data', '.livedata tbody tr'],
  ['plugins', '.plugins .installed-list'],
  ['pad', '.pad .key-actions'],
  ['api', '.apipage .access .key'],
];

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Resolves once cond() gives a truthy value; waits on the real world (a process starting),
// never on timing logic.
export async function until(cond, what, limitMs = 15000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error('gave up waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Resolves with what a child process printed (standard output and error, as far as they are
// piped) once ok(text) holds. It fails when the child ends first or the limit passes, and the
// failure says what the child printed and how it ended. The limit only bounds a hang: on a busy
// 2-core machine starting an interpreter and getting the program's answer took more than 15 s.
export function childSays(child, ok, what, limitMs = 90000) {
  let out = '';
  return new Promise((resolve, reject) => {
    const streams = [child.stdout, child.stderr].filter(Boolean);
    const done = (err) => {
      clearTimeout(timer);
      for (const s of streams) s.off('data', onData);
      child.off('close', onClose);
      if (err) reject(new Error(`${err}; it printed ${JSON.stringify(out)}`));
      else resolve(out);
    };
    const onData = (d) => { out += d; if (ok(out)) done(); };
    const onClose = (code, signal) => done(`${what}: the child ended (${signal ?? 'exit code ' + code}) first`);
    const timer = setTimeout(() => done(`gave up waiting ${limitMs / 1000} s for ${what}`), limitMs);
    for (const s of streams) s.on('data', onData);
    child.once('close', onClose);
  });
}

// Whether frames hold a message's banner: the sender's line and the text (one text widget of a
// grid scene, or panels of their own on a canvas).
export function hasBanner(frames, text) {
  return frames.some((f) => f.payload.includes('{bell}') && f.payload.includes('MESSAGE')) &&
    frames.some((f) => f.payload.includes(text));
}

// A private X server (Debian's xvfb) on a display number it picks itself, as { display, stop };
// null where Xvfb is not installed or does not start, so a developer's run skips what needs it.
// A run that asks for it (VANTOREL_REQUIRE_XVFB=1, as CI's .ci/run does, where scripts/deps
// installs it) fails instead, with the reason, rather than hide a lost test in a skip.
export async function startXvfb() {
  const x = spawn(...tied('TERM', 'Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '800x600x24']), { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const ended = new Promise((r) => x.once('exit', r));
  let failed = null; // not started: no exit to wait for
  const num = await new Promise((resolve) => {
    let out = '';
    x.once('error', (e) => { failed = e; resolve(null); });
    x.stdio[3].on('data', (d) => { out += d; if (out.includes('\n')) resolve(out.trim()); });
    x.stdio[3].once('end', () => resolve(null));
  });
  const stop = async () => { if (!failed && x.exitCode === null && x.signalCode === null) { x.kill('SIGTERM'); await ended; } };
  if (!num) {
    await stop();
    if (process.env.VANTOREL_REQUIRE_XVFB === '1') {
      const why = failed ? `Xvfb could not be run (${failed.message})` : 'Xvfb did not start (it gave no display number)';
      throw new Error(`${why}, and VANTOREL_REQUIRE_XVFB=1 asks for it`);
    }
    return null;
  }
  return { display: ':' + num, stop };
}

export class World {
  constructor() {
    this.dir = mkdtempSync(path.join(tmpdir(), 'vantorel-web-'));
    this.data = path.join(this.dir, 'data');
    this.drive = path.join(this.dir, 'drive');
    this.run = path.join(this.dir, 'run');
    this.bin = path.join(this.dir, 'bin');
    for (const d of [this.drive, this.bin]) mkdirSync(d);
    mkdirSync(this.run, { mode: 0o700 });
    // The shell's opener opens nothing; it notes what it was asked to open in opened.txt.
    this.opened = path.join(this.dir, 'opened.txt');
    writeFileSync(path.join(this.bin, 'xdg-open'), '#!/bin/sh\necho "$1" >> "' + this.opened + '"\nexit 0\n', { mode: 0o755 });
  }

  async startPad() {
    this.pad = spawn(...tied('TERM', FAKE_PAD, [this.dir]), { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = createInterface({ input: this.pad.stdout });
    this.padLines = lines;
    this.padPath = await new Promise((resolve, reject) => {
      lines.once('line', resolve);
      this.pad.once('exit', () => reject(new Error('fake pad ended')));
    });
  }

  // Every frame other than a query that the fake pad has received so far, in order, as
  // { kind, payload }.
  padFrames() {
    return new Promise((resolve) => {
      const out = [];
      const onLine = (l) => {
        if (l === 'end') { this.padLines.off('line', onLine); resolve(out); return; }
        const m = /^frame (\S+) (.*)$/.exec(l);
        if (m) out.push({ kind: m[1], payload: m[2] });
      };
      this.padLines.on('line', onLine);
      this.pad.stdin.write('frames\n');
    });
  }

  // The frames the fake pad received after the first `from`.
  async padFramesSince(from) {
    return (await this.padFrames()).slice(from);
  }

  // display: an X display for the program (startXvfb's), where it reads the user's idle time;
  // args: more command-line options (--demo feeds the demo song into Now Playing).
  async startStudio(port, { drive = true, display = '', args = [] } = {}) {
    if (!this.pad) await this.startPad();
    this.port = port || this.port || (await freePort());
    const inst = path.join(this.data, 'instance.json');
    rmSync(inst, { force: true });
    // Nothing beyond the loopback: the outside look-ups off by their settings (the same as
    // tests/testutil/loopback_only.h), and by the switch where there is no setting.
    const settings = path.join(this.data, 'config.json');
    if (!existsSync(settings)) {
      mkdirSync(this.data, { recursive: true, mode: 0o700 });
      writeFileSync(settings, JSON.stringify({ display: { noOnlineCovers: true }, stats: { pingHost: '127.0.0.1' }, weather: { enabled: false } }), { mode: 0o600 });
    }
    this.proc = spawn(...tied('KILL', STUDIO, ['--no-window', '--data', this.data, '--port', String(this.port), '--serial', this.padPath, ...(drive ? ['--drive', this.drive] : []), ...args]), {
      stdio: ['ignore', 'ignore', 'pipe'],
      env: {
        ...process.env, DISPLAY: display, WAYLAND_DISPLAY: '', HOME: this.dir, XDG_CONFIG_HOME: path.join(this.dir, 'config'),
        XDG_RUNTIME_DIR: this.run, DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + path.join(this.dir, 'no-bus'),
        PATH: this.bin + ':' + process.env.PATH, VANTOREL_TEST_LOOPBACK_ONLY: '1',
      },
    });
    this.stderr = '';
    this.proc.stderr.on('data', (d) => { this.stderr += d; });
    const text = await until(() => existsSync(inst) && readFileSync(inst, 'utf8'), 'instance.json');
    const info = JSON.parse(text);
    this.token = info.token;
    this.base = `http://127.0.0.1:${info.port}`;
    return info;
  }

  async stopStudio() {
    if (!this.proc || this.proc.exitCode !== null) return;
    const done = new Promise((r) => this.proc.once('exit', r));
    this.proc.kill('SIGTERM');
    await done;
  }

  async api(method, p, body) {
    const res = await fetch(this.base + p, {
      method, headers: { 'X-Vantorel-Token': this.token, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(res.status + ' ' + text);
    return text ? JSON.parse(text) : null;
  }

  // options: Playwright's context options (viewport, hasTouch, isMobile) over the defaults.
  async browser(options = {}) {
    if (this.profile) rmSync(this.profile, { recursive: true, force: true });
    this.profile = mkdtempSync(path.join(tmpdir(), 'vantorel-chromium-'));
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: { width: 1280, height: 860 },
      ...options,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    return this.context;
  }

  async page() {
    const ctx = this.context || (await this.browser());
    const page = await ctx.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(String(e)));
    return page;
  }

  // Opens the UI with the token, moves to a tab and waits until each selector shows.
  async goTo(page, tab, ...ready) {
    await page.goto(this.base + '/#token=' + this.token);
    await page.evaluate((h) => { location.hash = h; }, '#' + tab);
    for (const sel of ready) await page.waitForSelector(sel);
    return page;
  }

  async close() {
    if (this.context) await this.context.close().catch(() => {});
    await this.stopStudio();
    if (this.pad) { this.pad.stdin.end(); await new Promise((r) => (this.pad.exitCode !== null ? r() : this.pad.once('exit', r))); }
    rmSync(this.dir, { recursive: true, force: true });
    if (this.profile) rmSync(this.profile, { recursive: true, force: true });
  }
}
