// A real MCP client starts `vantorel-studio --mcp` over stdio and uses its pad tools: first with
// a small HTTP server on 127.0.0.1 standing in for the running program and recording what the
// tools send, then against the real program talking to the fake pad.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import http from 'node:http';
import net from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const bin = process.env.STUDIO_BIN;
assert.ok(bin, 'STUDIO_BIN names the built vantorel-studio');
const fakePad = process.env.FAKE_PAD_BIN;
assert.ok(fakePad, 'FAKE_PAD_BIN names the built vantorel-fake-pad');

const requests = [];
const replies = {
  'GET /api/mcp/status': { mode: 'scene', scene: 'clock', connected: true },
  'POST /api/values': { ok: true },
  'POST /api/scenes/check': {
    summary: 'One thing to fix.',
    problems: [{ level: 'error', code: 'E_SIZE', widget: 1, name: 'w', message: 'The picture is too big.', fix: 'Make it smaller.' }],
  },
};

let server;
let dataDir;
let client;

before(async () => {
  server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, token: req.headers['x-vantorel-token'], type: req.headers['content-type'], body });
      const key = `${req.method} ${req.url.split('?')[0]}`;
      const reply = replies[key];
      res.writeHead(reply ? 200 : 404, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(reply ?? { error: 'no route' }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantorel-mcp-'));
  fs.writeFileSync(path.join(dataDir, 'instance.json'),
    JSON.stringify({ port: server.address().port, token: 'tok-123', pid: process.pid }), { mode: 0o600 });
  client = new Client({ name: 'vantorel-mcp-test', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: bin, args: ['--mcp', '--data', dataDir], stderr: 'pipe' }));
});

after(async () => {
  await client?.close();
  await new Promise((resolve) => server.close(resolve));
  fs.rmSync(dataDir, { recursive: true, force: true });
});

test('handshake names the server and its instructions', () => {
  const info = client.getServerVersion();
  assert.deepEqual(info, { name: 'vantorel-studio', title: 'Vantorel Studio', version: '1.0.2' });
  assert.match(client.getInstructions(), /^Controls the user's Vantorel macropad screen and key lights\./);
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
});

test('lists the twelve tools in order', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), [
    'pad_status', 'pad_show_message', 'pad_set_status', 'pad_list_screens', 'pad_show_screen',
    'pad_set_value', 'pad_key_lights', 'pad_screen_guide', 'pad_list_values', 'pad_check_screen',
    'pad_save_screen', 'pad_health',
  ]);
  const setValue = tools.find((t) => t.name === 'pad_set_value');
  assert.equal(setValue.title, 'Set a live value');
  assert.deepEqual(setValue.inputSchema, {
    type: 'object',
    properties: {
      key: { type: 'string', description: "Name, e.g. 'deploy' (becomes custom.deploy)." },
      value: { type: 'string', description: 'The text or number to show.' },
    },
    required: ['key', 'value'],
  });
});

test('pad_status passes the answer on', async () => {
  const r = await client.callTool({ name: 'pad_status', arguments: {} });
  assert.equal(r.isError, undefined);
  assert.deepEqual(JSON.parse(r.content[0].text), replies['GET /api/mcp/status']);
  const req = requests.at(-1);
  assert.equal(req.url, '/api/mcp/status');
  assert.equal(req.token, 'tok-123');
  assert.equal(req.type, 'application/json');
});

test('pad_set_value sends the value as text', async () => {
  const r = await client.callTool({ name: 'pad_set_value', arguments: { key: 'deploy', value: 3 } });
  assert.deepEqual(r.content, [{ type: 'text', text: 'Set custom.deploy.' }]);
  const req = requests.at(-1);
  assert.equal(`${req.method} ${req.url}`, 'POST /api/values');
  assert.equal(req.body, '{"deploy":"3"}');
});

test('pad_check_screen turns the check into text', async () => {
  const r = await client.callTool({ name: 'pad_check_screen', arguments: { screen: { name: 'Deploys', widgets: [] } } });
  assert.equal(r.content[0].text,
    'One thing to fix.\n- ERROR [E_SIZE] widget 1: The picture is too big.\n  Fix: Make it smaller.\n');
  assert.deepEqual(JSON.parse(requests.at(-1).body), { name: 'Deploys', widgets: [] });
});

test('failures come back as tool errors', async () => {
  const unknown = await client.callTool({ name: 'pad_fly', arguments: {} });
  assert.equal(unknown.isError, true);
  assert.equal(unknown.content[0].text, 'unknown tool "pad_fly"');
  const api = await client.callTool({ name: 'pad_health', arguments: {} });
  assert.equal(api.isError, true);
  assert.equal(api.content[0].text, 'no route');
});

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Resolves once cond() gives a truthy value; waits on the real world (a process starting, the
// pad answering), never on timing logic.
async function until(cond, what, limitMs = 15000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error('gave up waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('against the running program', () => {
  let dir;
  let pad;
  let studio;
  let studioErr = '';
  let base;
  let token;
  let mcp;
  const data = () => path.join(dir, 'data');

  async function api(method, p, body) {
    const res = await fetch(base + p, {
      method, headers: { 'X-Vantorel-Token': token, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    assert.ok(res.ok, `${method} ${p}: ${res.status} ${text}`);
    return JSON.parse(text);
  }

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantorel-mcp-studio-'));
    const drive = path.join(dir, 'drive');
    const run = path.join(dir, 'run');
    const binDir = path.join(dir, 'bin');
    fs.mkdirSync(drive);
    fs.mkdirSync(binDir);
    fs.mkdirSync(run, { mode: 0o700 });
    // The shell's opener finds nothing to open.
    fs.writeFileSync(path.join(binDir, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });

    pad = spawn(fakePad, [dir], { stdio: ['pipe', 'pipe', 'inherit'] });
    const padPath = await new Promise((resolve, reject) => {
      createInterface({ input: pad.stdout }).once('line', resolve);
      pad.once('exit', () => reject(new Error('fake pad ended')));
    });

    const port = await freePort();
    // A user session of its own: no display, no bus, a private home and runtime folder.
    const env = {
      ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '', HOME: dir, XDG_CONFIG_HOME: path.join(dir, 'config'),
      XDG_RUNTIME_DIR: run, DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + path.join(dir, 'no-bus'),
      PATH: binDir + ':' + process.env.PATH, VANTOREL_TEST_LOOPBACK_ONLY: '1',
    };
    // Nothing beyond the loopback: the outside look-ups off (as tests/testutil/loopback_only.h).
    fs.mkdirSync(data(), { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(data(), 'config.json'), JSON.stringify({ display: { noOnlineCovers: true }, stats: { pingHost: '127.0.0.1' }, weather: { enabled: false } }), { mode: 0o600 });
    studio = spawn(bin, ['--no-window', '--data', data(), '--port', String(port), '--serial', padPath, '--drive', drive], {
      stdio: ['ignore', 'ignore', 'pipe'], env,
    });
    studio.stderr.on('data', (d) => { studioErr += d; });
    const inst = path.join(data(), 'instance.json');
    const info = JSON.parse(await until(() => fs.existsSync(inst) && fs.readFileSync(inst, 'utf8'), 'instance.json'));
    assert.equal(info.port, port);
    assert.equal(info.pid, studio.pid);
    base = `http://127.0.0.1:${info.port}`;
    token = info.token;
    await until(async () => (await api('GET', '/api/mcp/status')).padConnected, 'the pad to connect');

    mcp = new Client({ name: 'vantorel-mcp-test', version: '1.0.0' });
    await mcp.connect(new StdioClientTransport({ command: bin, args: ['--mcp', '--data', data()], env, stderr: 'pipe' }));
  });

  after(async () => {
    await mcp?.close();
    if (studio && studio.exitCode === null && studio.signalCode === null) {
      const done = new Promise((r) => studio.once('exit', (code, signal) => r({ code, signal })));
      studio.kill('SIGTERM');
      const { code, signal } = await done;
      assert.equal(signal, null, studioErr);
      assert.equal(code, 0, studioErr);
    }
    if (pad) {
      pad.stdin.end();
      if (pad.exitCode === null) await new Promise((r) => pad.once('exit', r));
    }
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('lists the twelve tools', async () => {
    const { tools } = await mcp.listTools();
    assert.equal(tools.length, 12);
    assert.equal(tools[0].name, 'pad_status');
    assert.equal(tools[11].name, 'pad_health');
  });

  test('pad_status is the program\'s own answer about the connected pad', async () => {
    const r = await mcp.callTool({ name: 'pad_status', arguments: {} });
    assert.equal(r.isError, undefined, r.content[0].text);
    const got = JSON.parse(r.content[0].text);
    assert.equal(got.padConnected, true);
    assert.deepEqual(got, await api('GET', '/api/mcp/status'));
    assert.deepEqual(Object.keys(got), ['padConnected', 'model', 'firmware', 'showing', 'screens', 'aiState']);
  });

  test('pad_set_value lands in the program\'s values', async () => {
    const cases = [
      { args: { key: 'deploy', value: 'green' }, key: 'custom.deploy', text: 'Set custom.deploy.', stored: 'green' },
      { args: { key: 'custom.builds', value: 42 }, key: 'custom.builds', text: 'Set custom.builds.', stored: '42' },
    ];
    for (const c of cases) {
      const r = await mcp.callTool({ name: 'pad_set_value', arguments: c.args });
      assert.deepEqual(r.content, [{ type: 'text', text: c.text }]);
      const row = (await api('GET', '/api/values')).find((v) => v.key === c.key);
      assert.ok(row, `${c.key} is among the values`);
      assert.equal(row.value, c.stored);
    }
    const listed = await mcp.callTool({ name: 'pad_list_values', arguments: { prefix: 'custom.' } });
    assert.match(listed.content[0].text, /custom\.deploy/);
  });

  test('pad_check_screen reports the program\'s check', async () => {
    const cases = [
      { screen: { name: 'Deploys', widgets: [] }, text: 'No problems: it should show on the pad as designed.\n' },
      {
        screen: { name: 'Deploys', widgets: [{ type: 'chart', x: 10, y: 10, w: 100, h: 40, text: '{{custom.deploy}}' }] },
        text: '1 error(s): fix them before showing it on the pad.\n'
          + '- ERROR [unknown_type] widget 0: widget 1 has type "chart"; Studio shows it as text.\n'
          + '  Fix: Use text, image, graphic, bar or line.\n',
      },
    ];
    for (const c of cases) {
      const r = await mcp.callTool({ name: 'pad_check_screen', arguments: { screen: c.screen } });
      assert.equal(r.isError, undefined, r.content[0].text);
      assert.equal(r.content[0].text, c.text);
      // The summary is the program's own.
      assert.equal(r.content[0].text.split('\n')[0], (await api('POST', '/api/scenes/check', c.screen)).summary);
    }
  });
});
