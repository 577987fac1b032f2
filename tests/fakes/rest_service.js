'use strict';
// Fake REST service for the client's tests: an HTTP server on 127.0.0.1 that answers each route
// the way a test programmed it, and records every request it received.
//
// Control (JSON over HTTP on the control port):
//   POST /routes     {"method": "GET", "path": "/calls/7", "responses": [Response, ...]}
//                    (or "response": Response). A route is the method and the path without query;
//                    its responses are used in order, the last one keeps answering.
//     Response       {"status": 200, "body": <JSON>, "bodyText": "raw text", "bodyBase64": "bytes",
//                     "headers": {"Set-Cookie": "..."}, "delay": ms, "drop": true, "noContentLength": true}
//                    "drop" sends the head of an answer and then cuts the connection;
//                    "noContentLength" sends the body chunked, without announcing its length;
//                    "chunkBytes" with "chunkDelay" (ms) writes the body in pieces of that size;
//                    "holdAfter" (bytes) stops the body there until POST /release names the route;
//                    "endless" sends the body again and again until the client goes;
//                    a "Content-Length" among the headers is sent as given, whatever the body;
//                    "completions": [person, ...] answers a name completion: the body is the people
//                    whose full, first or last name or e-mail begins with the request's "q"
//                    (ignoring case), or whose e-mail domain does;
//                    "perAddress": {address: Response} answers a request whose JSON body names that
//                    address (its first "email" field, at any depth) with that Response instead.
//                    "perField": {"field": name, "answers": {value: Response}} answers a request
//                    whose JSON body has that value under the key `name` (its first, at any depth)
//                    with that Response instead;
//                    "fromRequest": {key: {"field": name, "prefix": text}} sets the body's key to
//                    the request's first value under `name` (at any depth), after the prefix;
//                    "invitees": {"firstId": n, "people": [person, ...]} answers an invitation
//                    (201 unless "status" says otherwise) with a profile for the address it names:
//                    the person of "people" with that e-mail, else a new unregistered profile named by the address, with
//                    one id per address from firstId on.
//   POST /unverified {"address", "emailId"}: a sign-in (POST /v2/sessions) with that address as its
//                    Basic user is refused with 403 and the e-mail-needs-verification error (code
//                    3001, the e-mail's id as "email_id") until
//   POST /verified   {"address"} marks the address verified.
//   POST /routes/remove {"method", "path"}: the route answers no more (the conversations may again)
//   POST /release    {"method", "path"}: the held bodies of the route go on
//   POST /signups/open {"taken": [address, ...], "firstEmailId": n, "announce": true}: from now on
//                    POST /signups (without a route of its own) makes an account: 422 with code 1001
//                    under "emails.address" for a taken or known address, 422 under "email" for
//                    one that is no address, else 201 with the sign-up. The new account's sign-in
//                    (its address as Basic user) is refused with 401 for another password and
//                    with the e-mail-needs-verification error (code 3001) until its verification
//                    link, GET <service>/verify_email/<token>, is opened; then it is answered as
//                    the POST /v2/sessions route answers, with the account's address and names.
//                    POST /emails/<id>/verification_messages sends the link again. With
//                    "announce" each link is printed on standard error, as the service would
//                    e-mail it.
//   POST /account/open {"profile": <profile>, "emails": [e-mail, ...], "firstEmailId": n}: from now on
//                    the account's own routes, where no route of the same method and path is
//                    programmed, keep state as the service would: GET /emails lists the addresses;
//                    POST /emails adds one awaiting verification (201; 422 under "address" for one
//                    that is no address or already listed); DELETE /emails/<id> removes a secondary
//                    one (204); POST /emails/<id>/primary makes a verified one primary (422 when it
//                    is not verified); POST /emails/<id>/verification_messages answers the address;
//                    GET and PUT /profile_settings/<profile id> answer the profile, the PUT first
//                    taking the request's "settings" into the profile's.
//   GET  /signups    {"accounts": [{"address", "emailId", "verified", "link"}, ...]}
//   GET  /requests   {"requests": [Request, ...]} in the order received
//     Request        {"method", "path" (as a URL parser reads it), "rawPath" (as sent),
//                     "query": {key: value or [values]}, "headers" (lower-case names),
//                     "body" (text), "json" (the body parsed, or null),
//                     "parts": [{"name", "filename", "contentType", "body", "bodyBase64"}] of a multipart body}
//   POST /reset      forgets routes, requests and the conversations
//   POST /conversations, GET /conversations: the text conversations of conversations.js
//   POST /joinable_meetings {"meetings": [...]}: replaces the joinable meetings and pushes them
// A request without a route goes to the conversations once they are seeded; when they have no
// answer either it gets 404 {"error": "no route for METHOD PATH"}.
//
// Prints {"port": <service>, "controlPort": <control>} on standard output once both listen.

const crypto = require('crypto');
const http = require('http');
const conversations = require('./conversations');
const support = require('./support');

let routes = new Map();
let requests = [];
let held = new Map(); // route key -> the continuations of the bodies held at "holdAfter"
let unverified = new Map(); // address -> the id of its e-mail record
let signups = null; // the accounts made through POST /signups once /signups/open was called
let invitees = new Map(); // invited address -> the id of its profile
let accountStore = null; // the account's addresses and settings once /account/open was called

// The Basic user of a request, or null.
function basicUser(req) {
  const match = /^Basic\s+(\S+)/i.exec(req.headers.authorization || '');
  if (!match) return null;
  const text = Buffer.from(match[1], 'base64').toString();
  const colon = text.indexOf(':');
  return colon < 0 ? text : text.slice(0, colon);
}

// The first text or number under the key `name` in a JSON value, depth first.
function firstField(value, name) {
  if (!value || typeof value !== 'object') return null;
  const own = value[name];
  if (typeof own === 'string' || typeof own === 'number') return own;
  for (const child of Object.values(value)) {
    const found = firstField(child, name);
    if (found !== null) return found;
  }
  return null;
}

// The first "email" text in a JSON value, depth first.
function firstEmail(value) {
  const found = firstField(value, 'email');
  return typeof found === 'string' ? found : null;
}

// The programmed answer with the request's own values copied into its body: each key of
// "fromRequest" names a body key and the request field it takes, with an optional prefix.
function withRequestFields(programmed, recorded) {
  const body = { ...programmed.body };
  for (const [key, source] of Object.entries(programmed.fromRequest)) {
    const value = firstField(recorded.json, source.field);
    if (value !== null) body[key] = `${source.prefix ?? ''}${value}`;
  }
  return { ...programmed, body };
}

// The programmed answer of an invitation, with the profile of the address it names.
function inviteeAnswer(programmed, recorded) {
  const address = firstEmail(recorded.json);
  if (address === null) return { status: 422, body: { errors: { email: [{ code: 1002 }] } } };
  const known = (programmed.invitees.people || []).find((person) => person.email === address);
  if (!invitees.has(address)) invitees.set(address, (programmed.invitees.firstId || 1) + invitees.size);
  const id = invitees.get(address);
  // The service names a person who has no account yet by the address.
  const profile = known || { id, uuid: `invitee-${id}`, email: address, full_name: address, 'registered?': false };
  return { ...programmed, status: programmed.status || 201, body: { id: 8000 + id, profile } };
}

function signUpLink(account) {
  return `http://127.0.0.1:${server.address().port}/verify_email/${account.token}`;
}

function announceSignUpLink(account) {
  if (signups.announce) process.stderr.write(`demo: to verify ${account.address}, open ${signUpLink(account)}\n`);
}

// The password of a request's Basic authorization, or null.
function basicPassword(req) {
  const match = /^Basic\s+(\S+)/i.exec(req.headers.authorization || '');
  if (!match) return null;
  const text = Buffer.from(match[1], 'base64').toString();
  return text.includes(':') ? text.slice(text.indexOf(':') + 1) : null;
}

// Answers what belongs to the accounts made by sign-ups; false for any other request.
function answerSignUps(req, res, recorded, path, user) {
  const send = (status, body) => {
    res.setHeader('Connection', 'close');
    support.sendJson(res, status, body);
    return true;
  };
  const accounts = signups.accounts;
  if (req.method === 'POST' && path === '/signups' && !routes.has(routeKey('POST', path))) {
    const fields = (recorded.json && recorded.json.signup) || {};
    const address = typeof fields.email === 'string' ? fields.email.trim().toLowerCase() : '';
    if (!/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(address)) return send(422, { errors: { email: [{ code: 1002 }] } });
    if (signups.taken.has(address) || accounts.has(address)) {
      return send(422, { errors: { 'emails.address': [{ code: 1001 }] } });
    }
    const account = {
      address,
      password: String(fields.password ?? ''),
      first_name: String(fields.first_name ?? ''),
      last_name: String(fields.last_name ?? ''),
      emailId: signups.nextEmailId++,
      token: crypto.randomBytes(16).toString('hex'),
      verified: false,
    };
    accounts.set(address, account);
    announceSignUpLink(account);
    return send(201, { id: account.emailId, email: fields.email, first_name: fields.first_name,
      last_name: fields.last_name, company_name: fields.company_name });
  }
  if (req.method === 'GET' && path.startsWith('/verify_email/')) {
    const account = [...accounts.values()].find((a) => path === `/verify_email/${a.token}`);
    res.writeHead(account ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8', Connection: 'close' });
    if (account) account.verified = true;
    const shown = account ? account.address.replace(/[<>&"]/g, (c) => `&#${c.charCodeAt(0)};`) : '';
    res.end(account ? `<!doctype html><title>Kivo</title><p>Your e-mail address ${shown} is verified. `
      + 'Go back to Kivo and press Next.</p>' : '<!doctype html><title>Kivo</title><p>This link is not known.</p>');
    return true;
  }
  const resend = /^\/emails\/(\d+)\/verification_messages$/.exec(path);
  const resent = resend && [...accounts.values()].find((a) => a.emailId === Number(resend[1]));
  if (req.method === 'POST' && resent) {
    announceSignUpLink(resent);
    return send(201, { id: resent.emailId, address: resent.address, 'primary?': true, 'pending?': !resent.verified,
      verification_status: resent.verified ? 'verified' : 'unverified' });
  }
  const account = user === null ? undefined : accounts.get(user.trim().toLowerCase());
  if (req.method === 'POST' && path === '/v2/sessions' && account) {
    if (basicPassword(req) !== account.password) return send(401, { error: 'Invalid e-mail address or password' });
    if (!account.verified) return send(403, { errors: { base: [{ code: 3001, email_id: account.emailId }] } });
    const route = routes.get(routeKey('POST', path));
    if (!route) return false;
    const programmed = route.responses[Math.min(route.used, route.responses.length - 1)];
    const names = { first_name: account.first_name, last_name: account.last_name,
      full_name: `${account.first_name} ${account.last_name}`.trim() };
    answer(req, res, { ...programmed, body: { ...programmed.body, email: account.address, ...names } });
    return true;
  }
  return false;
}

// Answers the account's addresses and settings from the store; false for any other request.
function answerAccountStore(req, res, recorded, path) {
  const send = (status, body) => {
    res.setHeader('Connection', 'close');
    if (body === undefined) {
      res.writeHead(status, { 'Content-Length': 0 });
      res.end();
    } else {
      support.sendJson(res, status, body);
    }
    return true;
  };
  const store = accountStore;
  const refused = () => send(422, { errors: { address: [{ code: 1002 }] } });
  if (path === '/emails' && req.method === 'GET') return send(200, store.emails);
  if (path === '/emails' && req.method === 'POST') {
    const address = String(firstField(recorded.json, 'address') ?? '').trim();
    if (!/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(address)) return refused();
    if (store.emails.some((e) => e.address.toLowerCase() === address.toLowerCase())) return refused();
    const email = { id: store.nextEmailId++, address, 'primary?': false, 'pending?': true,
      verification_status: 'unverified' };
    store.emails.push(email);
    return send(201, email);
  }
  const one = /^\/emails\/(\d+)(\/primary|\/verification_messages)?$/.exec(path);
  const email = one && store.emails.find((e) => e.id === Number(one[1]));
  if (one && !email) return false;
  if (one && !one[2] && req.method === 'DELETE') {
    if (email['primary?']) return refused();
    store.emails = store.emails.filter((e) => e !== email);
    return send(204);
  }
  if (one && one[2] === '/primary' && req.method === 'POST') {
    if (email.verification_status !== 'verified') return refused();
    store.emails.forEach((e) => { e['primary?'] = e === email; });
    return send(201, email);
  }
  if (one && one[2] === '/verification_messages' && req.method === 'POST') return send(201, email);
  if (path === `/profile_settings/${store.profile.id}` && (req.method === 'GET' || req.method === 'PUT')) {
    const settings = (recorded.json && recorded.json.settings) || {};
    if (req.method === 'PUT') {
      store.profile.settings = { ...(store.profile.settings || {}), ...settings };
      delete store.profile.settings.profile_id;
    }
    return send(200, store.profile);
  }
  return false;
}

function routeKey(method, path) {
  return `${method.toUpperCase()} ${path}`;
}

function parseQuery(searchParams) {
  const query = {};
  for (const [key, value] of searchParams) {
    query[key] = Object.prototype.hasOwnProperty.call(query, key) ? [].concat(query[key], value) : value;
  }
  return query;
}

function headerParameter(header, name) {
  const match = new RegExp(`${name}="((?:[^"\\\\]|\\\\.)*)"|${name}=([^;\\s]+)`, 'i').exec(header || '');
  if (!match) return null;
  return match[1] !== undefined ? match[1].replace(/\\(.)/g, '$1') : match[2];
}

function parseMultipart(body, contentType) {
  const boundary = headerParameter(contentType, 'boundary');
  if (!boundary) return [];
  const delimiter = Buffer.from(`--${boundary}`);
  const parts = [];
  let position = body.indexOf(delimiter);
  while (position !== -1) {
    let start = position + delimiter.length;
    if (body.slice(start, start + 2).toString() === '--') break;
    start += 2; // the line break after the boundary
    const next = body.indexOf(delimiter, start);
    if (next === -1) break;
    const part = body.slice(start, next - 2); // without the line break before the next boundary
    const headerEnd = part.indexOf('\r\n\r\n');
    if (headerEnd !== -1) {
      const headers = {};
      for (const line of part.slice(0, headerEnd).toString().split('\r\n')) {
        const colon = line.indexOf(':');
        if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
      }
      const disposition = headers['content-disposition'] || '';
      parts.push({
        name: headerParameter(disposition, 'name'),
        filename: headerParameter(disposition, 'filename'),
        contentType: headers['content-type'] || null,
        body: part.slice(headerEnd + 4).toString(),
        bodyBase64: part.slice(headerEnd + 4).toString('base64'),
      });
    }
    position = next;
  }
  return parts;
}

function record(req, body) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const text = body.toString();
  let json = null;
  try {
    json = text.length ? JSON.parse(text) : null;
  } catch (e) {
    json = null;
  }
  const contentType = req.headers['content-type'] || '';
  const recorded = {
    method: req.method,
    path: url.pathname,
    rawPath: req.url.split('?')[0],
    query: parseQuery(url.searchParams),
    headers: req.headers,
    body: text,
    json,
    parts: contentType.startsWith('multipart/form-data') ? parseMultipart(body, contentType) : [],
  };
  requests.push(recorded);
  return recorded;
}

// A name completion's answer: the programmed people that the request's "q" begins.
function completed(programmed, recorded) {
  const query = String((recorded.json && recorded.json.q) || '').toLowerCase();
  const begins = (text) => typeof text === 'string' && text.toLowerCase().startsWith(query);
  const domain = (email) => (typeof email === 'string' && email.includes('@') ? email.slice(email.indexOf('@') + 1) : '');
  const body = programmed.completions.filter((person) => query !== '' &&
    (begins(person.full_name) || begins(person.first_name) || begins(person.last_name) || begins(person.email) ||
     begins(domain(person.email))));
  return Object.assign({}, programmed, { body });
}

function answer(req, res, programmed) {
  const respond = () => {
    if (programmed.drop) {
      // The client has an answer under way and loses it, so it cannot quietly send the request
      // again on a new connection.
      // The connection goes a moment later, apart from the head, so the client reads the head first.
      req.socket.write('HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{');
      setTimeout(() => req.socket.destroy(), 50);
      return;
    }
    const headers = Object.assign({}, programmed.headers || {});
    let text = '';
    if (programmed.bodyBase64 !== undefined) {
      text = Buffer.from(String(programmed.bodyBase64), 'base64');
    } else if (programmed.bodyText !== undefined) {
      text = String(programmed.bodyText);
    } else if (programmed.body !== undefined) {
      text = JSON.stringify(programmed.body);
      if (!Object.keys(headers).some((name) => name.toLowerCase() === 'content-type')) {
        headers['Content-Type'] = 'application/json';
      }
    }
    const announced = Object.keys(headers).some((name) => name.toLowerCase() === 'content-length');
    if (!programmed.noContentLength && !announced) headers['Content-Length'] = Buffer.byteLength(text);
    // Every answer closes its connection: no request is sent on a reused connection, so a cut
    // connection fails exactly the request it carried.
    headers.Connection = 'close';
    res.writeHead(programmed.status || 200, headers);
    const body = Buffer.from(text);
    // Where the body stops until the route is released, if it does.
    const holdAt = programmed.holdAfter > 0 && programmed.holdAfter < body.length ? programmed.holdAfter : -1;
    const pieceBytes = programmed.chunkBytes > 0 ? programmed.chunkBytes : body.length;
    let offset = 0;
    const writePiece = () => {
      if (res.destroyed) return;
      const end = offset < holdAt ? holdAt : body.length;
      const piece = body.slice(offset, Math.min(offset + pieceBytes, end));
      offset += piece.length;
      if (offset >= body.length) {
        if (!programmed.endless || body.length === 0) {
          res.end(piece);
          return;
        }
        offset = 0;
      }
      const next = () => {
        if (offset === holdAt) hold(req, writePiece);
        else setTimeout(writePiece, programmed.chunkDelay || 0);
      };
      // An endless body waits for the client to read, so the fake never buffers without bound.
      if (res.write(piece)) next();
      else res.once('drain', next);
    };
    writePiece();
  };
  if (programmed.delay > 0) setTimeout(respond, programmed.delay);
  else respond();
}

function hold(req, resume) {
  const key = routeKey(req.method, new URL(req.url, 'http://127.0.0.1').pathname);
  if (!held.has(key)) held.set(key, []);
  held.get(key).push(resume);
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    const recorded = record(req, Buffer.concat(chunks));
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const user = basicUser(req);
    if (signups !== null && answerSignUps(req, res, recorded, path, user)) return;
    if (accountStore !== null && !routes.has(routeKey(req.method, path))
        && answerAccountStore(req, res, recorded, path)) return;
    if (req.method === 'POST' && path === '/v2/sessions' && user !== null && unverified.has(user)) {
      res.setHeader('Connection', 'close');
      support.sendJson(res, 403, { errors: { base: [{ code: 3001, email_id: unverified.get(user) }] } });
      return;
    }
    const route = routes.get(routeKey(req.method, path));
    const stored = route ? null : conversations.handle(recorded);
    if (stored) {
      answer(req, res, stored);
      return;
    }
    if (!route) {
      res.setHeader('Connection', 'close');
      support.sendJson(res, 404, { error: `no route for ${req.method} ${path}` });
      return;
    }
    let programmed = route.responses[Math.min(route.used, route.responses.length - 1)];
    route.used += 1;
    const address = programmed.perAddress ? firstEmail(recorded.json) : null;
    if (address !== null && Object.prototype.hasOwnProperty.call(programmed.perAddress, address)) {
      programmed = programmed.perAddress[address];
    }
    if (programmed.perField) {
      const value = firstField(recorded.json, programmed.perField.field);
      const answers = programmed.perField.answers;
      if (value !== null && Object.prototype.hasOwnProperty.call(answers, String(value))) {
        programmed = answers[String(value)];
      }
    }
    if (programmed.invitees) programmed = inviteeAnswer(programmed, recorded);
    if (programmed.fromRequest) programmed = withRequestFields(programmed, recorded);
    answer(req, res, programmed.completions ? completed(programmed, recorded) : programmed);
  });
});

const controls = {
  'POST /routes': (route) => {
    const responses = route.responses || (route.response ? [route.response] : []);
    if (!route.method || !route.path || responses.length === 0) {
      throw support.refuse(400, 'a route needs method, path and responses');
    }
    routes.set(routeKey(route.method, route.path), { responses, used: 0 });
    return { ok: true };
  },
  'POST /routes/remove': (route) => {
    routes.delete(routeKey(route.method || '', route.path || ''));
    return { ok: true };
  },
  'POST /release': (route) => {
    const key = routeKey(route.method || '', route.path || '');
    const waiting = held.get(key) || [];
    held.delete(key);
    waiting.forEach((resume) => resume());
    return { ok: true, released: waiting.length };
  },
  'POST /unverified': (account) => {
    if (typeof account.address !== 'string') throw support.refuse(400, 'an unverified account needs its address');
    unverified.set(account.address, account.emailId ?? null);
    return { ok: true };
  },
  'POST /verified': (account) => {
    unverified.delete(account.address);
    return { ok: true };
  },
  'POST /signups/open': (options) => {
    signups = { taken: new Set((options.taken || []).map((a) => String(a).toLowerCase())),
      nextEmailId: options.firstEmailId || 1, announce: options.announce === true, accounts: new Map() };
    return { ok: true };
  },
  'GET /signups': () => ({
    accounts: signups === null ? [] : [...signups.accounts.values()].map((a) => ({
      address: a.address, emailId: a.emailId, verified: a.verified, link: signUpLink(a) })),
  }),
  'POST /account/open': (options) => {
    if (!options.profile || options.profile.id === undefined) throw support.refuse(400, 'the account needs its profile');
    const emails = (options.emails || []).map((e) => ({ ...e }));
    const highest = emails.reduce((max, e) => Math.max(max, Number(e.id) || 0), 0);
    accountStore = { profile: { ...options.profile }, emails, nextEmailId: Math.max(options.firstEmailId || 1, highest + 1) };
    return { ok: true };
  },
  'GET /requests': () => ({ requests }),
  'POST /reset': () => {
    routes = new Map();
    requests = [];
    held = new Map();
    unverified = new Map();
    signups = null;
    invitees = new Map();
    accountStore = null;
    conversations.reset();
    return { ok: true };
  },
  'POST /conversations': (body) => conversations.seed(body),
  'GET /conversations': () => conversations.state(),
  'POST /joinable_meetings': (body) => conversations.setJoinableMeetings(body.meetings ?? []),
};

support.exitWithParent();
Promise.all([support.listenLocal(server), support.startControlServer(controls)]).then(([port, controlPort]) => {
  support.announce({ port, controlPort });
});
