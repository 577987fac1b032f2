'use strict';
// The text conversations of the fake REST service: a small store seeded by a test (or the demo
// account) that answers the conversation resources the way the service does, for the one signed-in
// profile it is seeded with. Routes a test programmed take precedence over it.
//
// Seed (control POST /conversations, replacing the whole store):
//   {"currentProfileId": 4242, "profiles": [{"id", "full_name", ...}], "pageSize": 20,
//    "conversations": [{"id", "profile_ids": [...], "favorite": false, "hidden": false,
//                       "messages": [{"id", "content", "profile_id", "state", "client_uuid",
//                                     "receipts": [{"profile_id", "state"}]}]}],
//    "relayControlPort": <port of the fake relay's control>, "deviceChannels": {"<profile id>": "<channel>"}}
//   Every message saved by the service (created with a conversation or sent to one) is then pushed
//   as {"type": "create", "klass": "TextMessage", "record": ...} on the device channel of each
//   participant that has one.
// Control GET /conversations answers the store as it is now.
//
// Resources:
//   GET  /recent_text_conversations                       the list entries, newest last message first
//   GET  /text_conversations?profile_ids[]=..              the conversations with exactly those others
//   GET  /text_conversations/:id                          one conversation with its last message
//   POST /text_conversations                              create with participants and first messages
//                                                         (JSON, or multipart with attachments)
//   GET  /text_conversations/:id/text_messages            pages: "page" (1 = newest), "before",
//                                                         "after", "jump" (the message and the page
//                                                         before it); each in ascending id order
//   POST /text_conversations/:id/text_messages            send (JSON or multipart)
//   POST /text_conversations/:id/text_messages/:mid/(delivered|read|hide)
//   POST /text_conversations/:id/(favorite|unfavorite|hide|read|open_tab|close_tab)

const http = require('http');
const crypto = require('crypto');

let store = emptyStore();

function emptyStore() {
  return { seeded: false, currentProfileId: null, profiles: new Map(), pageSize: 20, conversations: new Map(),
    nextId: 1000, relayControlPort: null, deviceChannels: {}, pushes: 0 };
}

function now() {
  return new Date().toISOString();
}

function newMessage(conversation, fields) {
  const id = fields.id ?? store.nextId++;
  store.nextId = Math.max(store.nextId, id + 1);
  const others = conversation.profile_ids.filter((p) => p !== fields.profile_id);
  return {
    id,
    uuid: fields.uuid ?? crypto.randomUUID(),
    content: fields.content ?? '',
    client_uuid: fields.client_uuid ?? null,
    profile_id: fields.profile_id,
    state: fields.state ?? null,
    receipts: fields.receipts ?? others.map((p) => ({ profile_id: p, state: 'sent' })),
    attachment: fields.attachment ?? null,
    hidden: false,
    created_at: fields.created_at ?? now(),
  };
}

function seed(body) {
  store = emptyStore();
  store.seeded = true;
  store.currentProfileId = body.currentProfileId ?? null;
  store.pageSize = body.pageSize ?? 20;
  store.relayControlPort = body.relayControlPort ?? null;
  store.deviceChannels = body.deviceChannels ?? {};
  for (const profile of body.profiles ?? []) store.profiles.set(profile.id, profile);
  for (const seeded of body.conversations ?? []) {
    const conversation = newConversation(seeded.profile_ids ?? [], seeded.id);
    conversation.favorite = Boolean(seeded.favorite);
    conversation.hidden = Boolean(seeded.hidden);
    for (const message of seeded.messages ?? []) {
      conversation.messages.push(newMessage(conversation, { profile_id: store.currentProfileId, ...message }));
    }
    for (const message of conversation.messages) countUnread(conversation, message);
  }
  return { ok: true };
}

function newConversation(profileIds, id) {
  const conversationId = id ?? store.nextId++;
  store.nextId = Math.max(store.nextId, conversationId + 1);
  const ids = [...new Set(profileIds.map(Number))];
  const conversation = {
    id: conversationId,
    uuid: crypto.randomUUID(),
    channel: `private-text-conversation-${conversationId}`,
    lock_version: 1,
    profile_ids: ids,
    unread: Object.fromEntries(ids.map((p) => [String(p), 0])),
    messages: [],
    favorite: false,
    hidden: false,
    open_tab: false,
    created_at: now(),
  };
  store.conversations.set(conversationId, conversation);
  return conversation;
}

function countUnread(conversation, message) {
  for (const p of conversation.profile_ids) {
    if (p !== message.profile_id) conversation.unread[String(p)] = (conversation.unread[String(p)] ?? 0) + 1;
  }
}

function profileJson(id) {
  const known = store.profiles.get(id);
  return known ? { ...known, id } : { id, full_name: `Person ${id}` };
}

function embeddedConversationJson(conversation) {
  return {
    id: conversation.id,
    uuid: conversation.uuid,
    channel: conversation.channel,
    lock_version: conversation.lock_version,
    created_at: conversation.created_at,
    profiles: conversation.profile_ids.map(profileJson),
    unread_counts: { ...conversation.unread },
    unread_missed_call_counts: Object.fromEntries(conversation.profile_ids.map((p) => [String(p), 0])),
  };
}

function messageJson(conversation, message, nested = true) {
  const json = {
    id: message.id,
    uuid: message.uuid,
    content: message.content,
    client_uuid: message.client_uuid,
    created_at: message.created_at,
    profile: profileJson(message.profile_id),
    state: message.state,
    text_message_receipts: message.receipts.map((r) => ({ ...r })),
  };
  if (message.attachment) json.attachment = message.attachment;
  if (nested) json.text_conversation = embeddedConversationJson(conversation);
  return json;
}

function lastMessage(conversation) {
  const shown = conversation.messages.filter((m) => !m.hidden);
  return shown.length ? shown[shown.length - 1] : null;
}

function conversationJson(conversation) {
  const json = embeddedConversationJson(conversation);
  const last = lastMessage(conversation);
  if (last) json.last_message = messageJson(conversation, last, false);
  return json;
}

function entryJson(conversation) {
  const others = conversation.profile_ids.filter((p) => p !== store.currentProfileId);
  const last = lastMessage(conversation);
  const json = {
    id: conversation.id,
    uuid: conversation.uuid,
    channel: conversation.channel,
    lock_version: conversation.lock_version,
    display_name: others.map((p) => profileJson(p).full_name).join(', '),
    'group?': others.length > 1,
    profile_ids: [...conversation.profile_ids],
    unread_count: conversation.unread[String(store.currentProfileId)] ?? 0,
    unread_missed_call_count: 0,
  };
  if (last) json.last_message = messageJson(conversation, last, false);
  return json;
}

// Form fields named the Rails way ("a[b][][c]") as one object; file parts become
// {"filename", "content_type", "size"} under their name.
function formObject(parts) {
  const root = {};
  for (const part of parts) {
    const keys = part.name.match(/^[^[]+|\[[^\]]*\]/g).map((k) => (k.startsWith('[') ? k.slice(1, -1) : k));
    const value = part.filename !== null
      ? { filename: part.filename, content_type: part.contentType, size: Buffer.from(part.bodyBase64, 'base64').length }
      : part.body;
    let node = root;
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i];
      const last = i === keys.length - 1;
      if (key === '') {
        // An array of objects: the next key starts a new element when the last one has it.
        const nextKey = keys[i + 1];
        if (last) {
          node.push(value);
          break;
        }
        let element = node[node.length - 1];
        if (!element || nextKey in element) {
          element = {};
          node.push(element);
        }
        node = element;
        continue;
      }
      if (last) {
        node[key] = value;
      } else {
        if (!(key in node)) node[key] = keys[i + 1] === '' ? [] : {};
        node = node[key];
      }
    }
  }
  return root;
}

function bodyOf(request) {
  if (request.parts.length) return formObject(request.parts);
  return request.json ?? {};
}

function attachmentJson(file) {
  if (!file || typeof file !== 'object') return null;
  return { content_type: file.content_type, filename: file.filename, size: file.size, url: `/attachments/${crypto.randomUUID()}` };
}

function answer(status, body) {
  return { status, body };
}

// Pushes the saved message to the device channel of every participant that has one.
function pushMessage(conversation, message) {
  if (!store.relayControlPort) return;
  for (const p of conversation.profile_ids) {
    const channel = store.deviceChannels[String(p)];
    if (!channel) continue;
    const text = JSON.stringify({ channel, data: { type: 'create', klass: 'TextMessage', record: messageJson(conversation, message) } });
    const push = http.request({ host: '127.0.0.1', port: store.relayControlPort, method: 'POST', path: '/push',
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) } });
    push.on('error', () => {});
    push.on('response', (response) => {
      response.resume();
      store.pushes += 1;
    });
    push.end(text);
  }
}

function page(conversation, query) {
  const all = conversation.messages.filter((m) => !m.hidden);
  const size = store.pageSize;
  const index = (id) => all.findIndex((m) => m.id === Number(id));
  if (query.jump !== undefined) {
    const at = index(query.jump);
    if (at < 0) return [];
    return all.slice(Math.max(0, at - size + 1), at + 1);
  }
  if (query.before !== undefined) {
    const at = all.findIndex((m) => m.id >= Number(query.before));
    const end = at < 0 ? all.length : at;
    return all.slice(Math.max(0, end - size), end);
  }
  if (query.after !== undefined) {
    return all.filter((m) => m.id > Number(query.after)).slice(0, size);
  }
  const number = Math.max(1, Number(query.page ?? 1));
  const end = all.length - (number - 1) * size;
  return end <= 0 ? [] : all.slice(Math.max(0, end - size), end);
}

// The answer of the store for a request, or null when it has none.
function handle(request) {
  if (!store.seeded) return null;
  const path = request.path;
  const me = store.currentProfileId;
  let match;
  if (request.method === 'GET' && path === '/recent_text_conversations') {
    const listed = [...store.conversations.values()].filter((c) => !c.hidden && c.messages.length);
    listed.sort((a, b) => (lastMessage(b)?.id ?? 0) - (lastMessage(a)?.id ?? 0));
    return answer(200, listed.map(entryJson));
  }
  if (request.method === 'GET' && path === '/text_conversations') {
    const wanted = [].concat(request.query['profile_ids[]'] ?? request.query.profile_ids ?? []).map(Number)
      .filter((p) => p !== me).sort();
    const found = [...store.conversations.values()].filter((c) => {
      const others = c.profile_ids.filter((p) => p !== me).sort();
      return others.length === wanted.length && others.every((p, i) => p === wanted[i]);
    });
    return answer(200, found.map(conversationJson));
  }
  if (request.method === 'POST' && path === '/text_conversations') {
    const body = bodyOf(request).text_conversation ?? {};
    const others = (body.profiles_text_conversations_attributes ?? []).map((a) => Number(a.profile_id));
    if (!others.length) return answer(422, { errors: { profiles: [{ code: 1 }] } });
    const conversation = newConversation([me, ...others]);
    for (const first of body.text_messages_attributes ?? []) {
      const message = newMessage(conversation, { profile_id: me, content: first.content ?? '',
        attachment: attachmentJson(first.attachment) });
      conversation.messages.push(message);
      countUnread(conversation, message);
      pushMessage(conversation, message);
    }
    return answer(201, conversationJson(conversation));
  }
  if ((match = /^\/text_conversations\/(\d+)(\/.*)?$/.exec(path))) {
    const conversation = store.conversations.get(Number(match[1]));
    if (!conversation) return answer(404, { error: 'no such conversation' });
    const rest = match[2] ?? '';
    if (request.method === 'GET' && rest === '') return answer(200, conversationJson(conversation));
    if (request.method === 'GET' && rest === '/text_messages') {
      return answer(200, page(conversation, request.query).map((m) => messageJson(conversation, m)));
    }
    if (request.method === 'POST' && rest === '/text_messages') {
      const body = bodyOf(request).text_message ?? {};
      const message = newMessage(conversation, { profile_id: me, content: body.content ?? '',
        client_uuid: body.client_uuid ?? null, attachment: attachmentJson(body.attachment) });
      conversation.messages.push(message);
      conversation.lock_version += 1;
      countUnread(conversation, message);
      pushMessage(conversation, message);
      return answer(201, messageJson(conversation, message));
    }
    let action;
    if (request.method === 'POST' && (action = /^\/text_messages\/(\d+)\/(delivered|read|hide)$/.exec(rest))) {
      const message = conversation.messages.find((m) => m.id === Number(action[1]));
      if (!message) return answer(404, { error: 'no such message' });
      if (action[2] === 'hide') {
        message.hidden = true;
      } else {
        const receipt = message.receipts.find((r) => r.profile_id === me);
        if (receipt && !(action[2] === 'delivered' && receipt.state === 'read')) receipt.state = action[2];
      }
      return answer(200, {});
    }
    if (request.method === 'POST' && (action = /^\/(favorite|unfavorite|hide|read|open_tab|close_tab)$/.exec(rest))) {
      switch (action[1]) {
        case 'favorite': conversation.favorite = true; return answer(200, conversationJson(conversation));
        case 'unfavorite': conversation.favorite = false; return answer(200, conversationJson(conversation));
        case 'hide': conversation.hidden = true; break;
        case 'read': conversation.unread[String(me)] = 0; break;
        case 'open_tab': conversation.open_tab = true; break;
        case 'close_tab': conversation.open_tab = false; break;
      }
      return answer(200, {});
    }
  }
  return null;
}

function state() {
  return {
    currentProfileId: store.currentProfileId,
    pushes: store.pushes,
    conversations: [...store.conversations.values()].map((c) => ({
      id: c.id, profile_ids: c.profile_ids, unread: c.unread, favorite: c.favorite, hidden: c.hidden,
      open_tab: c.open_tab, messages: c.messages,
    })),
  };
}

function reset() {
  store = emptyStore();
}

module.exports = { handle, seed, state, reset };
