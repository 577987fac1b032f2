'use strict';
// Small helpers shared by the fake services: the control endpoint's JSON plumbing, announcing the
// ports, and ending together with the test that started the fake.

const http = require('http');

// Reads a request body as JSON ({} when empty); answers null for a body that is not JSON.
function readJson(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      if (text.length === 0) return resolve({});
      try {
        resolve(JSON.parse(text));
      } catch (e) {
        resolve(null);
      }
    });
  });
}

function sendJson(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

// A control server on 127.0.0.1: `routes` maps "METHOD /path" to handler(body, req) returning a
// value (or a promise of one) that is sent back as JSON; a handler throws {status, message} to
// refuse.
function startControlServer(routes) {
  const server = http.createServer(async (req, res) => {
    const route = routes[`${req.method} ${req.url.split('?')[0]}`];
    if (!route) return sendJson(res, 404, { error: 'no such control' });
    const body = await readJson(req);
    if (body === null) return sendJson(res, 400, { error: 'body is not JSON' });
    try {
      sendJson(res, 200, (await route(body, req)) ?? {});
    } catch (e) {
      sendJson(res, e.status || 500, { error: e.message || String(e) });
    }
  });
  return listenLocal(server);
}

// Listens on an ephemeral port of 127.0.0.1 and resolves with the port.
function listenLocal(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

// Tells the starter where the fake listens: one JSON line on standard output.
function announce(ports) {
  process.stdout.write(JSON.stringify(ports) + '\n');
}

// The starter keeps our standard input open; when it closes (the test ended or died), so do we.
function exitWithParent() {
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
  process.on('SIGTERM', () => process.exit(0));
}

function refuse(status, message) {
  const error = new Error(message);
  error.status = status;
  return error;
}

module.exports = { readJson, sendJson, startControlServer, listenLocal, announce, exitWithParent, refuse };
