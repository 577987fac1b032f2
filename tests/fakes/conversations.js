'use strict';
// The text conversations and chat rooms of the fake REST service: a small store seeded by a test
// (or the demo account) that answers the conversation and room resources the way the service does,
// for the one signed-in profile it is seeded with. Routes a test programmed take precedence over it.
//
// Seed (control POST /conversations, replacing the whole store):
//   {"currentProfileId": 4242, "profiles": [{"id", "full_name", ...}], "pageSize": 20,
//    "conversations": [{"id", "profile_ids": [...], "favorite": false, "hidden": false,
//                       "messages": [{"id", "content", "profile_id", "state", "client_uuid",
//                                     "receipts": [{"profile_id", "state"}]}]}],
//    "rooms": [{"id", "name", "owner_id", "subscriber_ids", "non_subscriber_ids", "admin_ids",
//               "mention_counts": {"<profile id>": n}, "meeting_id", "open", "open_tab", "mentionAllMax",
//               "messages": [{"id", "content", "profile_id"}]}],
//    "relayControlPort": <port of the fake relay's control>, "deviceChannels": {"<profile id>": "<channel>"}}
//   A conversation or room seeded with "refuseSends": <HTTP status> refuses every message sent to
//   it with that status (403 and 404 with the service's "error" text, others with "errors").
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
//   GET  /chat_rooms, POST /chat_rooms, GET /chat_rooms/:id, GET /open_chat_rooms
//   GET  /chat_rooms/:id/chat_room_messages                pages as for conversations
//   POST /chat_rooms/:id/chat_room_messages                send with "chat_room_mentions_attributes";
//        an all-members (-1) or present-members (-2) mention in a room of more subscribers than the
//        room's "mentionAllMax" (50 unless seeded) is refused with 422 and 7001 / 7002; the saved
//        message is pushed on the room's channel
//   POST /chat_rooms/:id/(invite|invite_by_email|read|open_tab|close_tab), PUT /chat_rooms/:id/settings
//   POST /chat_rooms/:id/memberships, PUT and DELETE /chat_rooms/:id/profiles/:profile_id: a change
//        that leaves no administrator is refused with 403 "must include at least one admin", one
//        asked by a user who is not an administrator with 403 "You are not authorized to access
//        this page." (but any member may leave, and add participants to an open room)
//   DELETE /chat_rooms/:id                                  an administrator deletes the room; the
//        deletion is pushed on the room's channel as "destroy"
//   POST /chat_room_mentions/:id/read
//   GET  /favorite_text_conversations                     the favourites' list entries, by position
//   PUT  /favorite_text_conversations/:id                 moves a favourite to "position" (from 1)
//   GET  /joinable_meetings                               the seeded "joinableMeetings" as they are
//   GET  /v1/search_results?query=&page=                  the messages of the store's conversations and
//        rooms whose text holds the query (any case), newest first, "pageSize" hits a page; each hit
//        names its parent and target and carries the message and the one before it as "context"
//   POST /ad_hoc_meetings                                  a new unscheduled meeting with its attendees
// setJoinableMeetings(list) replaces that list and pushes it ({"type": "update", "klass":
// "JoinableMeetings", "record": {"meetings": [...]}}) on the signed-in profile's device channel.
// A seeded conversation with "answeredBy": <profile id> gets, "answerDelayMs" (1000 unless seeded)
// after each message the signed-in user sends to it, an answer from that person, pushed like any
// message.

const http = require('http');
const crypto = require('crypto');

let store = emptyStore();

function emptyStore() {
  return { seeded: false, currentProfileId: null, profiles: new Map(), pageSize: 20, conversations: new Map(),
    rooms: new Map(), mentions: new Map(), nextId: 1000, relayControlPort: null, deviceChannels: {}, pushes: 0,
    favorites: [], joinableMeetings: [] };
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
    if (conversation.favorite) store.favorites.push(conversation.id);
    conversation.refuseSends = seeded.refuseSends ?? null;
    for (const message of seeded.messages ?? []) {
      conversation.messages.push(newMessage(conversation, { profile_id: store.currentProfileId, ...message }));
    }
    for (const message of conversation.messages) countUnread(conversation, message);
    conversation.answeredBy = seeded.answeredBy ?? null;
  }
  store.answerDelayMs = body.answerDelayMs ?? 1000;
  store.joinableMeetings = body.joinableMeetings ?? [];
  for (const seeded of body.rooms ?? []) {
    const room = newRoom(seeded.name ?? null, seeded.owner_id ?? store.currentProfileId, seeded.subscriber_ids ?? [],
      seeded.id);
    room.non_subscribers = (seeded.non_subscriber_ids ?? []).map(Number);
    for (const p of room.non_subscribers) room.roles.set(p, 'participant');
    for (const p of seeded.admin_ids ?? []) room.roles.set(Number(p), 'admin');
    room.mention_counts = { ...(seeded.mention_counts ?? {}) };
    room.meeting_id = seeded.meeting_id ?? null;
    room.open = Boolean(seeded.open);
    room.open_tab = Boolean(seeded.open_tab);
    room.mentionAllMax = seeded.mentionAllMax ?? 50;
    room.refuseSends = seeded.refuseSends ?? null;
    for (const message of seeded.messages ?? []) {
      room.messages.push(newRoomMessage(room, { profile_id: store.currentProfileId, ...message }));
    }
  }
  return { ok: true };
}

function newRoom(name, ownerId, subscriberIds, id) {
  const roomId = id ?? store.nextId++;
  store.nextId = Math.max(store.nextId, roomId + 1);
  const subscribers = [...new Set([ownerId, ...subscriberIds].map(Number))];
  const room = {
    id: roomId,
    uuid: crypto.randomUUID(),
    channel: `private-chat-room-${roomId}`,
    lock_version: 1,
    name,
    owner_id: ownerId,
    subscribers,
    non_subscribers: [],
    roles: new Map(subscribers.map((p) => [p, p === ownerId ? 'admin' : 'participant'])),
    mention_counts: {},
    open: false,
    leavable: true,
    meeting_id: null,
    open_tab: false,
    invited_emails: [],
    mentionAllMax: 50,
    messages: [],
  };
  store.rooms.set(roomId, room);
  return room;
}

function newRoomMessage(room, fields) {
  const id = fields.id ?? store.nextId++;
  store.nextId = Math.max(store.nextId, id + 1);
  return {
    id,
    uuid: fields.uuid ?? crypto.randomUUID(),
    content: fields.content ?? '',
    client_uuid: fields.client_uuid ?? null,
    profile_id: fields.profile_id,
    mentions: fields.mentions ?? [],
    attachment: fields.attachment ?? null,
    created_at: fields.created_at ?? now(),
  };
}

function roomJson(room) {
  return {
    id: room.id,
    uuid: room.uuid,
    channel: room.channel,
    lock_version: room.lock_version,
    name: room.name,
    profile: profileJson(room.owner_id),
    subscribers: room.subscribers.map(profileJson),
    non_subscribers: room.non_subscribers.map(profileJson),
    mention_counts: { ...room.mention_counts },
    mention_count: room.mention_counts[String(store.currentProfileId)] ?? 0,
    open: room.open,
    leavable: room.leavable,
    auto_domain: null,
    meeting_id: room.meeting_id,
    chat_room_memberships: [...room.roles.entries()].map(([p, role]) => ({
      id: room.id * 1000 + p, role, member_type: 'Profile', member_id: p,
    })),
  };
}

function mentionJson(mention) {
  return { id: mention.id, offset: mention.offset, length: mention.length, state: mention.state,
    ...(mention.profile_id > 0 ? { profile: profileJson(mention.profile_id) } : {}) };
}

function roomMessageJson(room, message) {
  const json = {
    id: message.id,
    uuid: message.uuid,
    content: message.content,
    client_uuid: message.client_uuid,
    created_at: message.created_at,
    profile: profileJson(message.profile_id),
    chat_room: { id: room.id, uuid: room.uuid, lock_version: room.lock_version, name: room.name },
    chat_room_mentions: message.mentions.filter((m) => m.profile_id > 0).map(mentionJson),
    all_chat_room_mentions: message.mentions.filter((m) => m.profile_id === -1).map(mentionJson),
    present_chat_room_mentions: message.mentions.filter((m) => m.profile_id === -2).map(mentionJson),
  };
  if (message.attachment) json.attachment = message.attachment;
  return json;
}

// The pushes go to a relay one after the other, in the order the store made them, each on a
// connection of its own. A connection kept open from one push to the next may be one the relay
// has already closed as idle (after 5 s) while this process was held up on a loaded machine, and
// a push written to it is lost.
const pushesUnderWay = new Map(); // the relay's control port -> the last push to it not yet answered

function relayPush(channel, data) {
  if (!store.relayControlPort || !channel) return;
  const madeBy = store;
  const port = store.relayControlPort;
  const text = JSON.stringify({ channel, data });
  const sent = (pushesUnderWay.get(port) ?? Promise.resolve()).then(() => new Promise((done) => {
    const push = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/push', agent: false,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) } });
    push.on('error', (error) => {
      // On a connection of its own this happens only when the relay has gone, as it goes with its test.
      process.stderr.write(`conversations: a push on ${channel} did not reach the relay: ${error.code}\n`);
      done();
    });
    push.on('response', (response) => {
      response.resume();
      madeBy.pushes += 1;
      done();
    });
    push.end(text);
  }));
  pushesUnderWay.set(port, sent);
  sent.then(() => {
    if (pushesUnderWay.get(port) === sent) pushesUnderWay.delete(port);
  });
}

// A change of roles that the service refuses, or null.
// A member may always leave (`leaving`), and add others to an open room.
function membershipRefusal(room, change, leaving = false) {
  const me = store.currentProfileId;
  if (room.roles.get(me) !== 'admin' && !leaving) {
    return answer(403, { error: 'You are not authorized to access this page.' });
  }
  const after = new Map(room.roles);
  change(after);
  if (![...after.values()].includes('admin')) return answer(403, { error: 'must include at least one admin' });
  return null;
}

function handleRoom(request, room, rest) {
  const me = store.currentProfileId;
  const body = () => bodyOf(request);
  let match;
  if (request.method === 'GET' && rest === '') return answer(200, roomJson(room));
  if (request.method === 'DELETE' && rest === '') {
    if (room.roles.get(me) !== 'admin') return answer(403, { error: 'You are not authorized to access this page.' });
    store.rooms.delete(room.id);
    relayPush(room.channel, { type: 'destroy', klass: 'ChatRoom', record: roomJson(room) });
    return answer(200, {});
  }
  if (request.method === 'GET' && rest === '/chat_room_messages') {
    return answer(200, page(room, request.query).map((m) => roomMessageJson(room, m)));
  }
  if (request.method === 'POST' && rest === '/chat_room_messages') {
    if (room.refuseSends) return sendRefusal(room.refuseSends);
    const sent = body().chat_room_message ?? {};
    const mentions = [];
    for (const attributes of sent.chat_room_mentions_attributes ?? []) {
      const profileId = Number(attributes.profile_id);
      if ((profileId === -1 || profileId === -2) && room.subscribers.length > room.mentionAllMax) {
        return answer(422, { errors: { chat_room_mentions: [{ code: profileId === -1 ? 7001 : 7002,
          max_in_room: room.mentionAllMax }] } });
      }
      const id = store.nextId++;
      const mention = { id, room: room.id, offset: Number(attributes.offset), length: Number(attributes.length),
        profile_id: profileId, state: 'unread' };
      store.mentions.set(id, mention);
      mentions.push(mention);
    }
    const message = newRoomMessage(room, { profile_id: me, content: sent.content ?? '',
      client_uuid: sent.client_uuid ?? null, mentions, attachment: attachmentJson(sent.attachment) });
    room.messages.push(message);
    for (const mention of mentions) {
      const addressed = mention.profile_id > 0 ? [mention.profile_id] : room.subscribers.filter((p) => p !== me);
      for (const p of addressed) room.mention_counts[String(p)] = (room.mention_counts[String(p)] ?? 0) + 1;
    }
    relayPush(room.channel, { type: 'create', klass: 'ChatRoomMessage', record: roomMessageJson(room, message) });
    return answer(201, roomMessageJson(room, message));
  }
  if (request.method === 'POST' && rest === '/invite') {
    for (const p of (body().chat_room ?? {}).profile_ids ?? []) {
      if (!room.subscribers.includes(Number(p))) room.subscribers.push(Number(p));
      if (!room.roles.has(Number(p))) room.roles.set(Number(p), 'participant');
    }
    room.lock_version += 1;
    return answer(200, roomJson(room));
  }
  if (request.method === 'POST' && rest === '/invite_by_email') {
    room.invited_emails.push(...((body().chat_room ?? {}).emails ?? []));
    return answer(200, roomJson(room));
  }
  if (request.method === 'PUT' && rest === '/settings') {
    const settings = body().chat_room ?? {};
    if (settings.name !== undefined) room.name = settings.name;
    if (settings.open !== undefined) room.open = settings.open === true || settings.open === '1';
    room.lock_version += 1;
    return answer(200, roomJson(room));
  }
  if (request.method === 'POST' && (match = /^\/(read|open_tab|close_tab)$/.exec(rest))) {
    if (match[1] === 'read') room.mention_counts[String(me)] = 0;
    else room.open_tab = match[1] === 'open_tab';
    return answer(200, roomJson(room));
  }
  if (request.method === 'POST' && rest === '/memberships') {
    const member = body().member ?? {};
    const p = Number(member.profile_id);
    const joining = room.open && room.roles.has(me) && (member.role ?? 'participant') === 'participant';
    const refused = membershipRefusal(room, (roles) => roles.set(p, member.role ?? 'participant'), joining);
    if (refused) return refused;
    if (!room.subscribers.includes(p)) room.subscribers.push(p);
    room.roles.set(p, member.role ?? 'participant');
    room.lock_version += 1;
    return answer(201, roomJson(room));
  }
  if ((match = /^\/profiles\/(\d+)$/.exec(rest))) {
    const p = Number(match[1]);
    if (!room.roles.has(p)) return answer(404, { error: 'no such member' });
    if (request.method === 'PUT') {
      const role = (body().member ?? {}).role ?? 'participant';
      const refused = membershipRefusal(room, (roles) => roles.set(p, role));
      if (refused) return refused;
      room.roles.set(p, role);
      room.lock_version += 1;
      return answer(200, roomJson(room));
    }
    if (request.method === 'DELETE') {
      const refused = membershipRefusal(room, (roles) => roles.delete(p), p === me);
      if (refused) return refused;
      room.roles.delete(p);
      room.subscribers = room.subscribers.filter((s) => s !== p);
      room.non_subscribers = room.non_subscribers.filter((s) => s !== p);
      room.lock_version += 1;
      return answer(200, {});
    }
  }
  return null;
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

// The answer to a message sent where sends are refused.
function sendRefusal(status) {
  if (status === 403) return answer(403, { error: 'You are not authorized to access this page.' });
  if (status === 404) return answer(404, { error: 'not found' });
  return answer(status, { errors: { base: [{ code: status }] } });
}

function answer(status, body) {
  return { status, body };
}

// Pushes the saved message to the device channel of every participant that has one.
function pushMessage(conversation, message) {
  for (const p of conversation.profile_ids) {
    relayPush(store.deviceChannels[String(p)],
      { type: 'create', klass: 'TextMessage', record: messageJson(conversation, message) });
  }
}

function page(conversation, query) {
  const all = conversation.messages.filter((m) => !m.hidden);
  return pageOf(all, query);
}

function pageOf(all, query) {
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
  if (request.method === 'GET' && path === '/favorite_text_conversations') {
    const listed = store.favorites.map((id) => store.conversations.get(id)).filter((c) => c && c.favorite);
    return answer(200, listed.map((c, i) => ({ ...entryJson(c), position: i + 1 })));
  }
  if (request.method === 'PUT' && (match = /^\/favorite_text_conversations\/(\d+)$/.exec(path))) {
    const id = Number(match[1]);
    if (!store.favorites.includes(id)) return answer(404, { error: 'no such favourite' });
    const position = Number(bodyOf(request).favorite_text_conversation?.position ?? store.favorites.length);
    store.favorites = store.favorites.filter((f) => f !== id);
    store.favorites.splice(Math.max(0, Math.min(store.favorites.length, position - 1)), 0, id);
    return answer(200, { ...entryJson(store.conversations.get(id)), position: store.favorites.indexOf(id) + 1 });
  }
  if (request.method === 'GET' && path === '/joinable_meetings') {
    return answer(200, store.joinableMeetings);
  }
  if (request.method === 'GET' && (path === '/chat_rooms' || path === '/open_chat_rooms')) {
    const listed = [...store.rooms.values()].filter((r) => path === '/chat_rooms' || r.open_tab);
    return answer(200, listed.map(roomJson));
  }
  if (request.method === 'POST' && path === '/chat_rooms') {
    const body = bodyOf(request).chat_room ?? {};
    if (!body.name) return answer(422, { errors: { name: [{ code: 1 }] } });
    const room = newRoom(body.name, me, (body.profile_ids ?? []).map(Number));
    return answer(201, roomJson(room));
  }
  if ((match = /^\/chat_rooms\/(\d+)(\/.*)?$/.exec(path))) {
    const room = store.rooms.get(Number(match[1]));
    if (!room) return answer(404, { error: 'no such room' });
    return handleRoom(request, room, match[2] ?? '');
  }
  if (request.method === 'POST' && (match = /^\/chat_room_mentions\/(\d+)\/read$/.exec(path))) {
    const mention = store.mentions.get(Number(match[1]));
    if (!mention) return answer(404, { error: 'no such mention' });
    mention.state = 'read';
    return answer(200, mentionJson(mention));
  }
  if (request.method === 'GET' && path === '/v1/search_results') return answer(200, searchPage(request.query));
  if (request.method === 'POST' && path === '/ad_hoc_meetings') {
    const body = bodyOf(request).ad_hoc_meeting ?? bodyOf(request).meeting ?? {};
    return answer(201, { id: store.nextId++, type: 'AdHocMeeting', title: body.title ?? 'Call',
      attendee_ids: body.attendee_ids ?? [], bridge_locked: Boolean(body.bridge_locked) });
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
      if (conversation.refuseSends) return sendRefusal(conversation.refuseSends);
      const body = bodyOf(request).text_message ?? {};
      const message = newMessage(conversation, { profile_id: me, content: body.content ?? '',
        client_uuid: body.client_uuid ?? null, attachment: attachmentJson(body.attachment) });
      conversation.messages.push(message);
      conversation.lock_version += 1;
      countUnread(conversation, message);
      pushMessage(conversation, message);
      answerLater(conversation, message);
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
        case 'favorite':
          conversation.favorite = true;
          store.favorites = [conversation.id, ...store.favorites.filter((f) => f !== conversation.id)];
          return answer(200, conversationJson(conversation));
        case 'unfavorite':
          conversation.favorite = false;
          store.favorites = store.favorites.filter((f) => f !== conversation.id);
          return answer(200, conversationJson(conversation));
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

// The answer of a conversation's answering person to `sent`, after the store's delay.
function answerLater(conversation, sent) {
  const from = conversation.answeredBy;
  if (!from || sent.profile_id === from) return;
  const seededStore = store;
  setTimeout(() => {
    if (store !== seededStore) return;
    const text = sent.content ? `You said: ${sent.content}` : 'Got your file, thanks.';
    const reply = newMessage(conversation, { profile_id: from, content: text });
    conversation.messages.push(reply);
    conversation.lock_version += 1;
    countUnread(conversation, reply);
    pushMessage(conversation, reply);
  }, store.answerDelayMs).unref();
}

function searchPage(query) {
  const wanted = String(query.query ?? '').toLowerCase();
  const hits = [];
  const hitOf = (parentType, parent, messages, at, json, targetType, title) => ({
    id: messages[at].id,
    display_name: title,
    parent_type: parentType,
    parent_id: parent.id,
    target_type: targetType,
    target_id: messages[at].id,
    created_at: messages[at].created_at,
    context: messages.slice(Math.max(0, at - 1), at + 1).map(json),
  });
  if (wanted) {
    for (const conversation of store.conversations.values()) {
      const messages = conversation.messages.filter((m) => !m.hidden);
      const others = conversation.profile_ids.filter((p) => p !== store.currentProfileId);
      const title = others.map((p) => store.profiles.get(p)?.full_name ?? `Person ${p}`).join(', ');
      messages.forEach((m, at) => {
        if (m.content.toLowerCase().includes(wanted)) {
          hits.push(hitOf('TextConversation', conversation, messages, at, (each) => messageJson(conversation, each),
            'TextMessage', title));
        }
      });
    }
    for (const room of store.rooms.values()) {
      room.messages.forEach((m, at) => {
        if (m.content.toLowerCase().includes(wanted)) {
          hits.push(hitOf('ChatRoom', room, room.messages, at, (each) => roomMessageJson(room, each),
            'ChatRoomMessage', room.name));
        }
      });
    }
  }
  hits.sort((a, b) => b.target_id - a.target_id);
  const number = Math.max(1, Number(query.page ?? 1));
  return hits.slice((number - 1) * store.pageSize, number * store.pageSize);
}

function state() {
  return {
    currentProfileId: store.currentProfileId,
    pushes: store.pushes,
    conversations: [...store.conversations.values()].map((c) => ({
      id: c.id, profile_ids: c.profile_ids, unread: c.unread, favorite: c.favorite, hidden: c.hidden,
      open_tab: c.open_tab, messages: c.messages,
    })),
    rooms: [...store.rooms.values()].map((r) => ({ ...roomJson(r), open_tab: r.open_tab, invited_emails: r.invited_emails,
      messages: r.messages })),
    mentions: [...store.mentions.values()],
  };
}

function setJoinableMeetings(meetings) {
  store.joinableMeetings = meetings;
  relayPush(store.deviceChannels[String(store.currentProfileId)],
    { type: 'update', klass: 'JoinableMeetings', record: { meetings } });
  return { ok: true };
}

function reset() {
  store = emptyStore();
}

module.exports = { handle, seed, state, reset, setJoinableMeetings };
