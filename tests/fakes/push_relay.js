'use strict';
// Fake push relay for the client's tests: a Socket.IO 0.9 server on 127.0.0.1 that speaks the
// relay's channel protocol, and a control endpoint through which a test steers it and reads what
// it saw.
//
// Channel protocol (JSON text of Socket.IO message packets from the client):
//   {"type":"subscribe","channel":C}  {"type":"unsubscribe","channel":C}
//   {"type":"resubscribe","channels":[C, ...]}   (replaces the client's whole list)
//   {"type":"publish","channel":C,"except":[sid, ...], ...}: the message, without "type" and
//   "except", goes to every other subscriber of C whose session id is not listed, with
//   "from": {"id": <the sender's profile id>} when the relay knows the sender (the relay session
//   named by the "session_uuid" of its handshake query, see "sessionProfiles").
//
// Control (JSON over HTTP on the control port):
//   GET  /state      what the relay saw: handshakes (url, headers, cookie, closed, and answer:
//                    null until it went out, then "accepted", "refused", "stalled", "answered",
//                    "trickling", or "given up" when the client closed the request while its
//                    answer was held back by "handshakeDelay"; "trickled": how many bytes of a trickled answer went out),
//                    upgrades (url, headers, protocol) and clients (sid, connected, channels,
//                    received packets as the server decoded them).
//   POST /config     {"handshake": "accept" | "refuse" | "stall" | "answer" | "trickle",
//                     "requireCookie": "<Cookie header>" | null (refuse any other),
//                     "status", "body", "contentLength" (for "answer": a handshake answer of the
//                     test's own; with a content length beyond the body the connection is cut
//                     after the body; "padding": that many spaces after the body),
//                     "handshakeDelay" (ms before a handshake is answered),
//                     "trickleInterval" (for "trickle": a 200 without a length, then one byte of a
//                     space every that many ms, 2000 by default, until the client goes),
//                     "heartbeatTimeout", "heartbeatInterval", "closeTimeout",
//                     "sessionProfiles": {"<session_uuid>": <profile id>}}
//   POST /push       {"channel", "data", "from"}: {"channel", "data"} (and "from" when given) to
//                    every subscriber of the channel
//   POST /frame      {"sid", "frame"}: one raw Socket.IO frame to a client
//   POST /json       {"sid", "data"}: the data through Socket.IO's own JSON send (a type 4 packet)
//   POST /disconnect {"sid"}: Socket.IO's own disconnect of the client (a type 0 packet, then the
//                    server ends the transport)
//   POST /drop       {"sid"}: cuts the client's connection without a close
//
// Options: --tls-cert <PEM file> --tls-key <PEM file>: the relay speaks TLS only (the control
// endpoint stays plain HTTP).
//
// Prints {"port": <relay>, "controlPort": <control>} on standard output once both listen.

const fs = require('fs');
const http = require('http');
const https = require('https');
const io = require('socket.io');
const Transport = require('socket.io/lib/transport');
const support = require('./support');

const handshakes = [];
const upgrades = [];
const clients = new Map(); // sid -> { sid, connected, channels: Set, received: [], socket }
const config = { handshake: 'accept', requireCookie: null, sessionProfiles: {} };

function client(sid) {
  if (!clients.has(sid)) {
    clients.set(sid, { sid, connected: false, channels: new Set(), received: [], socket: null, sessionUuid: null });
  }
  return clients.get(sid);
}

// Every packet a client sends, as the server decoded it, before the server acts on it.
const onMessage = Transport.prototype.onMessage;
Transport.prototype.onMessage = function (packet) {
  client(this.id).received.push(packet);
  return onMessage.call(this, packet);
};

function option(name) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : undefined;
}

const certificate = option('--tls-cert');
const server = certificate
  ? https.createServer({ cert: fs.readFileSync(certificate), key: fs.readFileSync(option('--tls-key')) })
  : http.createServer();
// A client may cut its connection at any moment, also after Socket.IO let go of the socket.
const ignore = () => {};
server.on('connection', (socket) => socket.on('error', ignore));
server.on('secureConnection', (socket) => socket.on('error', ignore));
server.on('tlsClientError', ignore); // a client that refuses our certificate
const relay = io.listen(server, { 'log level': 1 });
relay.set('authorization', (handshakeData, callback) => {
  const refused = config.handshake === 'refuse' ||
    (config.requireCookie !== null && handshakeData.headers.cookie !== config.requireCookie);
  handshakes[handshakes.length - 1].answer = refused ? 'refused' : 'accepted';
  callback(null, !refused);
});

// Socket.IO's own request handler, with the handshake requests looked at first.
const socketIoHandler = server.listeners('request')[0];
server.removeAllListeners('request');
server.on('request', (req, res) => {
  if (!/^\/socket\.io\/1\/(\?.*)?$/.test(req.url)) return socketIoHandler.call(server, req, res);

  const record = {
    url: req.url, headers: req.headers, cookie: req.headers.cookie ?? null, answer: null, closed: false, trickled: 0,
  };
  handshakes.push(record);
  let delayed = null;
  res.on('close', () => {
    record.closed = true;
    // A request the client gave up while its answer was held back is marked so at once, and
    // never answered.
    if (delayed !== null) {
      clearTimeout(delayed);
      delayed = null;
      record.answer = 'given up';
    }
  });
  if (config.handshakeDelay > 0) {
    delayed = setTimeout(() => {
      delayed = null;
      answerHandshake(req, res, record);
    }, config.handshakeDelay);
    return;
  }
  answerHandshake(req, res, record);
});

function answerHandshake(req, res, record) {
  switch (config.handshake) {
    case 'stall':
      record.answer = 'stalled';
      return; // never answered
    case 'trickle': {
      record.answer = 'trickling';
      res.writeHead(200, { 'Content-Type': 'text/plain' }); // chunked: no length
      const drip = () => {
        if (record.closed) return;
        res.write(' ');
        record.trickled++;
        setTimeout(drip, config.trickleInterval ?? 2000);
      };
      return drip();
    }
    case 'answer': {
      record.answer = 'answered';
      const body = Buffer.concat([Buffer.from(config.body ?? '', 'utf8'), Buffer.alloc(config.padding ?? 0, ' ')]);
      const length = config.contentLength ?? body.length;
      res.writeHead(config.status ?? 200, { 'Content-Type': 'text/plain', 'Content-Length': length });
      if (length > body.length) return res.write(body, () => res.socket.destroy());
      return res.end(body);
    }
    default:
      return socketIoHandler.call(server, req, res);
  }
}

server.prependListener('upgrade', (req) => {
  upgrades.push({ url: req.url, headers: req.headers, protocol: req.headers['sec-websocket-protocol'] ?? null });
});

function send(sid, message) {
  const entry = clients.get(sid);
  if (!entry || !entry.connected) return false;
  entry.socket.send(JSON.stringify(message));
  return true;
}

relay.sockets.on('connection', (socket) => {
  const entry = client(socket.id);
  entry.connected = true;
  entry.socket = socket;
  entry.sessionUuid = (socket.handshake && socket.handshake.query && socket.handshake.query.session_uuid) || null;
  socket.on('disconnect', () => { entry.connected = false; });
  socket.on('message', (text) => {
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (message === null || typeof message !== 'object') return;
    switch (message.type) {
      case 'subscribe':
        entry.channels.add(String(message.channel));
        break;
      case 'unsubscribe':
        entry.channels.delete(String(message.channel));
        break;
      case 'resubscribe':
        entry.channels = new Set((Array.isArray(message.channels) ? message.channels : []).map(String));
        break;
      case 'publish': {
        const except = new Set(Array.isArray(message.except) ? message.except : []);
        const forwarded = { ...message };
        delete forwarded.type;
        delete forwarded.except;
        const sender = entry.sessionUuid !== null ? config.sessionProfiles[entry.sessionUuid] : undefined;
        if (sender !== undefined) forwarded.from = { id: sender };
        for (const other of clients.values()) {
          if (other.sid !== entry.sid && !except.has(other.sid) && other.channels.has(String(message.channel)))
            send(other.sid, forwarded);
        }
        break;
      }
    }
  });
});

function transportOf(sid) {
  const transport = relay.transports[sid];
  if (!transport || !transport.open) throw support.refuse(404, `no open client ${sid}`);
  return transport;
}

const routes = {
  'GET /state': () => ({
    handshakes,
    upgrades,
    clients: [...clients.values()].map((c) => ({
      sid: c.sid, connected: c.connected, channels: [...c.channels], received: c.received, sessionUuid: c.sessionUuid,
    })),
  }),
  'POST /config': (body) => {
    for (const key of ['handshake', 'handshakeDelay', 'requireCookie', 'status', 'body', 'contentLength', 'padding',
      'trickleInterval', 'sessionProfiles']) {
      if (key in body) config[key] = body[key];
    }
    const settings = { heartbeatTimeout: 'heartbeat timeout', heartbeatInterval: 'heartbeat interval', closeTimeout: 'close timeout' };
    for (const [key, setting] of Object.entries(settings)) {
      if (key in body) relay.set(setting, body[key]);
    }
    return {};
  },
  'POST /push': (body) => {
    let delivered = 0;
    for (const c of clients.values()) {
      const message = { channel: body.channel, data: body.data };
      if (body.from !== undefined) message.from = body.from;
      if (c.channels.has(String(body.channel)) && send(c.sid, message)) delivered++;
    }
    return { delivered };
  },
  'POST /frame': (body) => {
    transportOf(body.sid).write(String(body.frame));
    return {};
  },
  'POST /json': (body) => {
    const entry = clients.get(body.sid);
    if (!entry || !entry.connected) throw support.refuse(404, 'no such client');
    entry.socket.json.send(body.data);
    return {};
  },
  'POST /disconnect': (body) => {
    const entry = clients.get(body.sid);
    if (!entry || !entry.connected) throw support.refuse(404, 'no such client');
    entry.socket.disconnect();
    return {};
  },
  'POST /drop': (body) => {
    transportOf(body.sid).socket.destroy();
    return {};
  },
};

support.exitWithParent();
Promise.all([support.listenLocal(server), support.startControlServer(routes)]).then(([port, controlPort]) => {
  support.announce({ port, controlPort });
});
