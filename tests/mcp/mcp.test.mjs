// A real MCP client starts `vantorel-studio --mcp` over stdio and uses its pad tools; a small
// HTTP server on 127.0.0.1 stands in for the running program and records what the tools send.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const bin = process.env.STUDIO_BIN;
assert.ok(bin, 'STUDIO_BIN names the built vantorel-studio');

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
