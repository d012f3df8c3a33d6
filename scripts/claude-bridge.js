#!/usr/bin/env node
// Stand-in bridge daemon for Velmora. It runs NO real coding agent: it speaks the program's line
// protocol (one JSON object per line each way) and plays a short, fixed answer for every chat
// message, so the program works end to end on a machine without the real daemon. Replace this file
// with the real daemon script of the same name to talk to a real agent.
//
//   node claude-bridge.js --socket /tmp/claude-bridge.sock   daemon on a Unix socket (writes the pid file)
//   node claude-bridge.js                                    one client over stdin/stdout
//
// Environment (all optional; used by tests):
//   VELMORA_TEST_BRIDGE_PID       pid file instead of /tmp/claude-bridge.pid
//   VELMORA_TEST_BRIDGE_LOG       every request line received is appended to this file
//   VELMORA_TEST_BRIDGE_SCENARIO  JSON file: {"ready": payload, "turn": [lines], "turnDelayMs": n}
//   VELMORA_TEST_BRIDGE_CONTROL   Unix socket for control commands, one JSON object per line, each
//                                 answered "ok" or "error: ..." when done (see runControl below)
'use strict';

const fs = require('fs');
const net = require('net');
const crypto = require('crypto');

const args = process.argv.slice(2);
const socketIndex = args.indexOf('--socket');
const socketPath = socketIndex >= 0 ? args[socketIndex + 1] : null;
const pidFile = process.env.VELMORA_TEST_BRIDGE_PID || '/tmp/claude-bridge.pid';
const requestLog = process.env.VELMORA_TEST_BRIDGE_LOG || null;
const controlPath = process.env.VELMORA_TEST_BRIDGE_CONTROL || null;

function diag(text) {
  process.stderr.write(`Stand-in: ${text}\n`);
}

let scenario = {};
if (process.env.VELMORA_TEST_BRIDGE_SCENARIO) {
  try {
    scenario = JSON.parse(fs.readFileSync(process.env.VELMORA_TEST_BRIDGE_SCENARIO, 'utf8'));
  } catch (e) {
    diag(`Szenario nicht lesbar: ${e.message}`);
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- clients -------------------------------------------------------------------------------------

// A client is {write(buffer) -> Promise, destroy()}; in stdio mode there is exactly one (stdout).
const clients = new Set();
let mode = 'solo';
let model = 'opus';
let agentSeq = 0;
const runningAgents = new Set();
// Local model as set by "set-ollama-config"; the stand-in answers local queries itself.
let ollama = { endpoint: null, model: null };

function writeTo(client, data) {
  return new Promise((resolve) => client.write(data, resolve));
}

async function broadcastRaw(data) {
  await Promise.all([...clients].map((c) => writeTo(c, data)));
}

function eventLine(event, payload) {
  return JSON.stringify({ type: 'event', event, payload }) + '\n';
}

async function sendEvent(client, event, payload) {
  await writeTo(client, eventLine(event, payload));
}

async function respond(client, id, result, error) {
  const msg = { type: 'response', id };
  if (result !== undefined) msg.result = result;
  if (error !== undefined) msg.error = error;
  await writeTo(client, JSON.stringify(msg) + '\n');
}

// ---- the default turn ----------------------------------------------------------------------------

function answerText(message) {
  const preview = message.length > 60 ? `${message.slice(0, 60)}…` : message;
  return [
    'Hallo! Hier antwortet der Platzhalter-Daemon von Velmora. ',
    'Es läuft kein echter Agent, daher kann ich deine Nachricht ',
    `„${preview}“ nicht bearbeiten. `,
    'Ersetze scripts/claude-bridge.js durch den echten Bridge-Daemon, ',
    'um mit dem Agenten zu arbeiten.',
  ];
}

async function playTurn(client, request) {
  if (Array.isArray(scenario.turn)) {
    for (const line of scenario.turn) {
      const text = typeof line === 'string' ? line : JSON.stringify(line);
      await writeTo(client, text + '\n');
      if (scenario.turnDelayMs) await sleep(scenario.turnDelayMs);
    }
    return;
  }
  const agentId = `agent-${++agentSeq}`;
  const message = typeof request.message === 'string' ? request.message : '';
  runningAgents.add(agentId);
  await sendEvent(client, 'agent-started', { id: agentId, type: 'Main', task: message.slice(0, 80), model });
  const chunks = answerText(message);
  for (const text of chunks) await sendEvent(client, 'text', { text });
  const sessionId =
    typeof request.resumeSessionId === 'string' && request.resumeSessionId ? request.resumeSessionId : crypto.randomUUID();
  await sendEvent(client, 'result', {
    session_id: sessionId,
    cost: 0,
    tokens: { input: Buffer.byteLength(message + (request.context || ''), 'utf8'), output: chunks.join('').length },
    model,
    text: chunks.join(''),
  });
  runningAgents.delete(agentId);
  await sendEvent(client, 'agent-stopped', { id: agentId });
  await sendEvent(client, 'all-stopped', {});
}

async function handleRequest(client, line) {
  if (requestLog) fs.appendFileSync(requestLog, line + '\n');
  let request;
  try {
    request = JSON.parse(line);
  } catch (e) {
    diag(`Anfrage nicht lesbar: ${e.message}`);
    return;
  }
  const id = request.id;
  switch (request.command) {
    case 'message':
      await respond(client, id, { accepted: true });
      await playTurn(client, request);
      break;
    case 'set-mode':
      mode = request.mode;
      await respond(client, id, { mode });
      await sendEvent(client, 'mode-changed', { mode });
      break;
    case 'set-model':
      model = request.model;
      await respond(client, id, { model });
      break;
    case 'stop':
      for (const agentId of runningAgents) await sendEvent(client, 'agent-stopped', { id: agentId });
      runningAgents.clear();
      await respond(client, id, { stopped: true });
      await sendEvent(client, 'all-stopped', {});
      break;
    case 'set-ollama-config':
      ollama = { endpoint: request.endpoint ?? null, model: request.model ?? null };
      await respond(client, id, { ok: true });
      break;
    case 'set-context':
    case 'set-mcp-servers':
      await respond(client, id, { ok: true });
      break;
    case 'local-query': {
      const text = `Kein lokales Modell im Platzhalter-Daemon (Anfrage: ${String(request.message ?? '')}).`;
      await respond(client, id, { text });
      await sendEvent(client, 'local-response', { id, text, model: ollama.model, endpoint: ollama.endpoint });
      break;
    }
    default:
      await respond(client, id, undefined, `Unbekannter Befehl: ${request.command}`);
  }
}

// Reads request lines from a stream, one at a time and in order.
function attach(stream, client) {
  let buffer = '';
  let chain = Promise.resolve();
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    buffer += chunk;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl).replace(/\r$/, '');
      buffer = buffer.slice(nl + 1);
      if (line.length === 0) continue;
      chain = chain.then(() => handleRequest(client, line)).catch((e) => diag(`Fehler: ${e.message}`));
    }
  });
  return () => chain;
}

function readyPayload() {
  if (Object.prototype.hasOwnProperty.call(scenario, 'ready')) return scenario.ready;
  return { version: 'stand-in', agent: false, mode, model };
}

// ---- control channel (tests) ---------------------------------------------------------------------

async function runControl(cmd) {
  switch (cmd.op) {
    case 'emit': // {line}: one line as given
      await broadcastRaw(cmd.line + '\n');
      break;
    case 'raw': // {base64}: bytes as given
      await broadcastRaw(Buffer.from(cmd.base64, 'base64'));
      break;
    case 'split': { // {base64, sizes, delayMs}: bytes in pieces of the given sizes
      const data = Buffer.from(cmd.base64, 'base64');
      let at = 0;
      for (const size of cmd.sizes || [1]) {
        if (at >= data.length) break;
        await broadcastRaw(data.subarray(at, at + size));
        at += size;
        await sleep(cmd.delayMs || 5);
      }
      if (at < data.length) await broadcastRaw(data.subarray(at));
      break;
    }
    case 'turn': // {message}: the default turn
      for (const c of clients) await playTurn(c, { message: cmd.message || '' });
      break;
    case 'flood': { // {n, rate?}: n text events with a sequence number and the send time in ms,
      // as fast as possible or paced at `rate` events per second
      const started = performance.now();
      for (let i = 0; i < cmd.n; i++) {
        if (cmd.rate) {
          const due = started + (i * 1000) / cmd.rate;
          const wait = due - performance.now();
          if (wait > 1) await sleep(wait);
        }
        const line = eventLine('text', { text: cmd.text || 'x', seq: i, sentAt: Date.now() });
        await broadcastRaw(line);
      }
      break;
    }
    case 'agents': // {n}: n agents start and keep running until a "stop" request
      for (let i = 0; i < (cmd.n || 1); i++) {
        const agentId = `agent-${++agentSeq}`;
        runningAgents.add(agentId);
        for (const c of clients) await sendEvent(c, 'agent-started', { id: agentId, type: 'Main', task: 'läuft', model });
      }
      break;
    case 'subagents': // {n}: n subagents start and stop
      for (let i = 1; i <= (cmd.n || 1); i++) {
        for (const c of clients) await sendEvent(c, 'subagent-start', { id: `sub-${i}`, type: 'Explore', task: `Teilaufgabe ${i}` });
      }
      for (let i = 1; i <= (cmd.n || 1); i++) {
        for (const c of clients) await sendEvent(c, 'subagent-stop', { id: `sub-${i}` });
      }
      break;
    case 'writefile': // {path, content}: a file change made between checkpoint-before and -after
      fs.writeFileSync(cmd.path, cmd.content);
      break;
    case 'checkpoint': { // {path, content, toolId, tool, waitMs}: the whole edit of one file; waitMs 0 writes at once
      for (const c of clients) await sendEvent(c, 'checkpoint-before', { filePath: cmd.path, toolId: cmd.toolId, tool: cmd.tool || 'Edit' });
      if (cmd.waitMs !== 0) await sleep(cmd.waitMs || 200);
      fs.writeFileSync(cmd.path, cmd.content);
      for (const c of clients) await sendEvent(c, 'checkpoint-after', { filePath: cmd.path, toolId: cmd.toolId, tool: cmd.tool || 'Edit' });
      break;
    }
    case 'sleep':
      await sleep(cmd.ms || 0);
      break;
    case 'stall': // {ms}: stop reading requests for a while
      for (const s of sockets) s.pause();
      setTimeout(() => { for (const s of sockets) s.resume(); }, cmd.ms || 1000);
      break;
    case 'drop': // close every client connection; the daemon keeps listening
      for (const c of clients) c.destroy();
      clients.clear();
      break;
    case 'exit': // {unlink}: end the daemon, optionally removing its socket file first
      if (cmd.unlink && socketPath) try { fs.unlinkSync(socketPath); } catch (_) {}
      setTimeout(() => process.exit(cmd.code || 0), 10);
      break;
    case 'clients':
      return String(clients.size);
    default:
      throw new Error(`unbekannte Operation ${cmd.op}`);
  }
  return 'ok';
}

const sockets = new Set();

function startControl() {
  if (!controlPath) return;
  try { fs.unlinkSync(controlPath); } catch (_) {}
  const server = net.createServer((conn) => {
    let buffer = '';
    let chain = Promise.resolve();
    conn.setEncoding('utf8');
    conn.on('data', (chunk) => {
      buffer += chunk;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        chain = chain
          .then(() => runControl(JSON.parse(line)))
          .then((answer) => conn.write(answer + '\n'))
          .catch((e) => conn.write(`error: ${e.message}\n`));
      }
    });
    conn.on('error', () => {});
  });
  // A second instance (a stdio fallback started beside a socket daemon) finds the control path
  // taken: it runs on without a control channel instead of dying.
  server.on('error', (e) => process.stderr.write(`Stand-in: Steuerkanal nicht verfügbar: ${e.message}\n`));
  server.listen(controlPath);
  server.unref();
}

// ---- modes ---------------------------------------------------------------------------------------

function startSocketMode() {
  let boundSocket = null;
  const server = net.createServer((socket) => {
    const client = {
      write: (data, cb) => (socket.destroyed ? cb() : socket.write(data, cb)),
      destroy: () => socket.destroy(),
    };
    clients.add(client);
    sockets.add(socket);
    socket.on('close', () => { clients.delete(client); sockets.delete(socket); });
    socket.on('error', () => {});
    attach(socket, client);
    sendEvent(client, 'ready', readyPayload());
  });

  const listen = () =>
    server.listen(socketPath, () => {
      try { boundSocket = fs.lstatSync(socketPath); } catch (_) {}
      fs.writeFileSync(pidFile, String(process.pid));
      diag(`lauscht auf ${socketPath} (PID ${process.pid}); kein echter Agent`);
    });

  server.on('error', (e) => {
    diag(`Socket ${socketPath} nicht verfügbar: ${e.message}`);
    process.exit(1);
  });

  // Only a socket file nobody answers on (left over from a dead daemon) is replaced. Anything else
  // at the path (a regular file, a directory, a link) belongs to someone else: it stays untouched
  // and the daemon does not start.
  let existing = null;
  try {
    existing = fs.lstatSync(socketPath);
  } catch (e) {
    if (e.code !== 'ENOENT') {
      diag(`${socketPath} nicht prüfbar: ${e.message} — nichts gelöscht`);
      process.exit(1);
    }
  }
  if (existing === null) {
    listen();
  } else if (!existing.isSocket()) {
    diag(`${socketPath} ist kein Socket, sondern eine andere Datei — nichts gelöscht, Daemon startet nicht`);
    process.exit(1);
  } else {
    const probe = net.connect(socketPath);
    probe.on('connect', () => {
      diag(`auf ${socketPath} läuft bereits ein Daemon`);
      process.exit(1);
    });
    probe.on('error', (e) => {
      if (e.code !== 'ECONNREFUSED') {
        diag(`Socket ${socketPath} nicht prüfbar: ${e.message} — nichts gelöscht`);
        process.exit(1);
      }
      // Checked again right before removing: only the same stale socket goes.
      try {
        const now = fs.lstatSync(socketPath);
        if (now.isSocket() && now.ino === existing.ino && now.dev === existing.dev) fs.unlinkSync(socketPath);
      } catch (_) {}
      listen();
    });
  }

  // Removes the socket file only while it is still the one this daemon bound.
  const shutdown = () => {
    try {
      const now = fs.lstatSync(socketPath);
      if (boundSocket && now.isSocket() && now.ino === boundSocket.ino && now.dev === boundSocket.dev) fs.unlinkSync(socketPath);
    } catch (_) {}
    try { if (fs.readFileSync(pidFile, 'utf8').trim() === String(process.pid)) fs.unlinkSync(pidFile); } catch (_) {}
    process.exit(0);
  };
  process.on('SIGTERM', shutdown);
  process.on('SIGINT', shutdown);
}

function startStdioMode() {
  const client = {
    write: (data, cb) => process.stdout.write(data, cb),
    destroy: () => process.exit(0),
  };
  clients.add(client);
  const pending = attach(process.stdin, client);
  // The program closed our stdin: finish the requests already read, then end.
  process.stdin.on('end', () => pending().then(() => process.exit(0)));
  process.stdout.on('error', () => process.exit(0));
  sendEvent(client, 'ready', readyPayload());
  diag('stdio-Modus; kein echter Agent');
}

startControl();
if (socketPath) startSocketMode();
else startStdioMode();
