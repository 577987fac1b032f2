'use strict';
// Development aid: runs a client program against the fake REST service and the fake push relay,
// both on 127.0.0.1, with a demo account.
//
//   node demo_account.js [--refused | --interactive | --sigterm | --meeting] [--client-timeout <seconds>]
//                        [--audio-server <server program> [--audio-refused]]
//                        [--screen-relay <relay program> [--presenter <presenter program>]]
//                        [--media-server <server program> [--participant <participant program>]]
//                        <program> [arguments ...]
//
// The program is started with "--api-url http://127.0.0.1:<port> --email <demo e-mail>" after
// the given arguments and reads the demo password as one line on its standard input. Once the
// program has subscribed its device's channel on the relay, one record is pushed on it. The demo
// account has a few text conversations and chat rooms in the service's store (conversations.js),
// whose new messages are pushed on the device's and the rooms' channels. New addresses can sign up;
// the link that verifies one is printed on standard error, as the service would e-mail it. Every
// wait is bounded; the fakes end with this program, whose exit code is the client's (1 when the
// client did not end in time or a fake did not start).
//
// With --refused the service refuses the sign-in with 403; the run succeeds (0) only when the
// client ends by itself with its refusal (exit code 1). With --sigterm the client is sent SIGTERM
// once it has subscribed its device's channel (signed in); the run succeeds only when the client
// then exits 0 within a bounded time and the relay received the client's Socket.IO disconnect
// packet. The client then runs with a home and runtime folder of its own, so that a client
// already running for the same user does not take its start over. With --interactive the client is someone's
// to use: it gets no deadline, the demo account's e-mail and password are printed on standard
// output for signing in again by hand, and once signed in the user is invited to the demo meeting
// (pushed on the device's channel), whose join panel rings; with an audio server, once the user
// has joined its call, a contact joins, the recording starts, a message arrives in the meeting's
// chat (counted on the meeting window's badge, with a notification, only while the user cannot see
// it: the window's right panel closed or another window in front) and another contact shares a
// screen, a few seconds apart. --client-timeout gives the client longer (or less) than the
// usual 60 s to end, for a program that runs the client many times or walks through many windows.
//
// With --audio-server the demo also runs that fake audio server program (kivo-fake-audio-server,
// built by CMake) on 127.0.0.1 and offers the demo account a call on it: the call record names the
// server as the call's audio host, and the program is started with "--call <id> --media-ca <the
// server's certificate authority>" before its other arguments, so that it joins the call once
// signed in. With --audio-refused the audio server refuses the call (the program's call step
// then fails). With --interactive the call is only offered: the program gets "--media-ca" alone,
// and whoever uses it joins the call or not. With --screen-relay the demo also runs that fake
// screen relay program (kivo-fake-screen-relay) on 127.0.0.1, and the call record names it as the
// call's screen-sharing relay, so that the call's screen-sharing client connects there. With
// --media-server the demo also runs that fake media server program (kivo-fake-media-server) on
// 127.0.0.1 with two scripted participants, and the call record names its control channel as the
// call's "control_url" and its STUN socket as the call's "stun_server_url", so that the call's
// video connects there.
//
// With --participant (kivo-fake-participant) the media server's scripted participants give way to
// Ada as a participant sending the fake camera's video, and with --presenter (kivo-fake-presenter)
// Bo shares a slide of an X server of his own on the screen relay. Both start when the program
// enters the demo meeting's call (subscribes its channel) and stop when it leaves; the call's
// records follow them (Ada's video indicator, Bo "presenting"). With --meeting the call is only
// offered, as with --interactive, and the demo meeting's events follow the program into the call,
// but the program keeps its deadline and no invitation rings: for a program that joins the demo
// meeting by itself.

const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const STARTUP_TIMEOUT_MS = 20000;
const CLIENT_TIMEOUT_MS = 60000;
const QUIT_TIMEOUT_MS = 20000;
const DISCONNECT_TIMEOUT_MS = 5000;
const POLL_INTERVAL_MS = 100;
// Between the demo meeting's events, so that each can be seen.
const DEMO_EVENT_PAUSE_MS = 4000;

const DEMO_EMAIL = 'demo@kivo.test';
const PROFILE_ID = 4242;
const DEVICE_ID = 77;
const DEVICE_CHANNEL = `private-device-${DEVICE_ID}`;
const CALL_ID = 900;

function say(text) {
  process.stderr.write(`demo: ${text}\n`);
}

// Starts a fake of this folder (a script, or a program given by its path) and resolves with the
// first line it writes, its announced ports.
function startFake(script, program = null, programArguments = []) {
  const child = program
    ? spawn(program, programArguments, { cwd: __dirname, stdio: ['pipe', 'pipe', 'inherit'] })
    : spawn(process.execPath, ['--no-deprecation', path.join(__dirname, script)], {
      cwd: __dirname,
      stdio: ['pipe', 'pipe', 'inherit'],
    });
  child.on('error', () => {}); // reported as its exit below
  const ready = new Promise((resolve, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error(`${script} did not announce its ports`)), STARTUP_TIMEOUT_MS);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const newline = output.indexOf('\n');
      if (newline < 0) return;
      clearTimeout(timer);
      try {
        resolve(JSON.parse(output.slice(0, newline)));
      } catch (e) {
        reject(new Error(`${script} announced ${output.slice(0, newline)}`));
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${script} ended with ${code}`));
    });
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(new Error(`cannot start ${script}: ${error.message}`));
    });
  });
  return { child, ready };
}

function stopFake(fake) {
  if (fake.child.exitCode !== null) return;
  fake.child.stdin.end(); // a fake ends when its input closes
  fake.child.kill('SIGTERM');
}

// One JSON call to a control endpoint.
function control(port, method, route, body) {
  return new Promise((resolve, reject) => {
    const text = body === undefined ? '' : JSON.stringify(body);
    const request = http.request(
      { host: '127.0.0.1', port, method, path: route, timeout: 5000,
        headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) } },
      (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => {
          const answer = Buffer.concat(chunks).toString();
          if (response.statusCode !== 200) return reject(new Error(`${method} ${route}: ${response.statusCode} ${answer}`));
          resolve(answer.length ? JSON.parse(answer) : {});
        });
      });
    request.on('timeout', () => request.destroy(new Error(`${method} ${route} timed out`)));
    request.on('error', reject);
    request.end(text);
  });
}

function route(restControl, method, routePath, response) {
  return control(restControl, 'POST', '/routes', { method, path: routePath, response });
}

// The demo account's answers: its session, its device (which names the relay), the device's
// disabling, its reports of the user available or idle, the session's end at sign-out and the
// reachability configuration.
async function programDemoAccount(restControl, relayPort, relayControlPort, refused) {
  const token = crypto.randomBytes(16).toString('hex');
  const profile = {
    id: PROFILE_ID,
    uuid: crypto.randomUUID(),
    channel: `private-profile-${PROFILE_ID}`,
    lock_version: 1,
    email: DEMO_EMAIL,
    first_name: 'Demo',
    last_name: 'User',
    full_name: 'Demo User',
    // A new account: the first main window offers the tour.
    settings: { id: PROFILE_ID, disable_getting_started_tips: false },
    presence_dot: 2,
    manual_availability: 0,
    // The personal meeting link of the profile item.
    bridge_passcode: '4455667',
    vanity_name: 'demo.user',
    vanity_url: 'https://kivo.test/demo.user',
    display_vanity_url: 'kivo.test/demo.user',
    display_vanity_url_prefix: 'kivo.test/',
    // Scheduling: not enabled yet (the enable sheet comes first); webinars and premium dial-ins.
    scheduled_meetings_enabled: false,
    features: ['webinar_feature'],
    toll_dialin: '+1 650 555 0199',
    toll_free_dialin: '+1 800 555 0100',
    international_dialin_info_url: 'https://kivo.test/international-dial-ins',
  };
  const device = {
    id: DEVICE_ID,
    uuid: crypto.randomUUID(),
    channel: DEVICE_CHANNEL,
    lock_version: 1,
    enabled: true,
    juggernaut_host: '127.0.0.1',
    juggernaut_port: relayPort,
    juggernaut_secure: false,
    juggernaut_uri: '/socket.io',
    juggernaut_session_uuid: crypto.randomUUID(),
  };
  if (refused) {
    await route(restControl, 'POST', '/v2/sessions', { status: 403, body: { error: 'Access denied' } });
    return profile;
  }
  await route(restControl, 'POST', '/v2/sessions', {
    status: 201,
    body: profile,
    headers: { 'Set-Cookie': `_relay_session=${token}; Path=/; HttpOnly` },
  });
  await route(restControl, 'DELETE', `/v2/sessions/${PROFILE_ID}`, { status: 200, body: {} });
  await route(restControl, 'POST', `/profiles/${PROFILE_ID}/osx_devices`, { status: 201, body: device });
  await route(restControl, 'PUT', `/profiles/${PROFILE_ID}/osx_devices/${DEVICE_ID}`, {
    status: 200,
    body: { ...device, enabled: false, lock_version: 2 },
  });
  // The device reports the user available or idle now and then.
  for (const state of ['available', 'idle']) {
    await route(restControl, 'POST', `/profiles/${PROFILE_ID}/osx_devices/${DEVICE_ID}/${state}`, { status: 200, body: {} });
  }
  // Read once signed in and by the network diagnostics window. The one address, an audio WebSocket on
  // a port nobody listens on, fails in the window's own row; the silent check after sign-in passes,
  // since a WebSocket that does not answer only sends it on to the (empty) host list.
  const closedPort = await new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
  await route(restControl, 'GET', '/reachability_config', {
    status: 200,
    body: { audio: [], push: [], screen: [], audio_ws_url: `wss://127.0.0.1:${closedPort}/` },
  });
  await control(restControl, 'POST', '/conversations', demoConversations(relayControlPort));
  await routeDemoAttachments(restControl);
  await programDemoContacts(restControl);
  await programDemoSuggestions(restControl);
  await programDemoProfileItem(restControl, profile);
  await programDemoPreferences(restControl, profile);
  await programDemoSignUps(restControl);
  await programDemoMeeting(restControl);
  await programDemoScheduling(restControl, profile);
  return profile;
}

// Accounts for new addresses (the demo account's own is taken): the link that verifies one is
// printed here, as the service would e-mail it; once it is opened the account signs in as the demo
// account does, under its own address and names.
async function programDemoSignUps(restControl) {
  await control(restControl, 'POST', '/signups/open', { taken: [DEMO_EMAIL], firstEmailId: 3100, announce: true });
}

// What the toolbar's profile item and the main window's meetings ask: the settings read as the
// presence menu opens, the availability set there (answered with the chosen availability), the
// personal link saved and deleted, and the instant meetings started.
async function programDemoProfileItem(restControl, profile) {
  // Busy unless the menu chose Automatic or Available; the link the editor saved.
  const availability = (manual, dot) => ({
    status: 201,
    body: { ...profile, manual_availability: manual, presence_dot: dot },
  });
  await route(restControl, 'POST', '/profile_availabilities', {
    ...availability(2, 4),
    perField: { field: 'manual_availability', answers: { 0: availability(0, 2), 1: availability(1, 2) } },
  });
  await route(restControl, 'POST', '/vanity_names', {
    status: 201,
    body: { id: 0, display_vanity_name: 'demo.user2', meeting_join_url: 'https://kivo.test/demo.user2' },
    fromRequest: {
      display_vanity_name: { field: 'name' },
      meeting_join_url: { field: 'name', prefix: 'https://kivo.test/' },
    },
  });
  await route(restControl, 'DELETE', '/vanity_names/0', { status: 204, bodyText: '' });
  await route(restControl, 'POST', '/ad_hoc_meetings', {
    status: 201,
    body: { id: 950, klass: 'AdHocMeeting', summary: 'Instant meeting', organizer: { id: PROFILE_ID, full_name: 'Demo User' } },
  });
}

// What the preferences window asks: the account's addresses (the demo address, primary, and a
// second one still awaiting verification), kept as they change, as are the profile's settings
// (read as the window and the presence menu open, saved by the window); and the dial-in numbers.
async function programDemoPreferences(restControl, profile) {
  await control(restControl, 'POST', '/account/open', {
    profile,
    firstEmailId: 5200,
    emails: [
      { id: 5101, address: DEMO_EMAIL, 'primary?': true, 'pending?': false, verification_status: 'verified' },
      { id: 5102, address: 'demo.user@example.org', 'primary?': false, 'pending?': true, verification_status: 'unverified' },
    ],
  });
  await route(restControl, 'GET', '/international_dialin_info', {
    status: 200,
    body: [
      { iso: 'us', country: 'United States', toll: '+1 650 555 0199', toll_free: '+1 800 555 0100' },
      { iso: 'gb', country: 'United Kingdom', city: 'London', city_code: 'lon', toll: '+44 20 5550 0100' },
      { iso: 'de', country: 'Germany', toll: '+49 30 5550 0100', toll_free: '0800 555 0100' },
      { iso: 'br', country: 'Brazil', toll: '+55 11 5555 0100' },
    ],
  });
}

// What scheduling asks: enabling scheduled meetings (answered with the profile, now enabled) and
// the one-time meeting IDs of a standard meeting and of a webinar. The dial-in numbers are the
// preferences' own.
async function programDemoScheduling(restControl, profile) {
  await route(restControl, 'POST', `/profiles/${PROFILE_ID}/enable_scheduled_meetings`, {
    status: 201,
    body: { ...profile, scheduled_meetings_enabled: true },
  });
  await route(restControl, 'POST', '/exclusive_conference_bridges', {
    status: 201,
    body: { id: 960, passcode: '8881234567', meeting_join_url: 'https://kivo.test/j/8881234567' },
  });
  await route(restControl, 'POST', '/webinar_conference_bridges', {
    status: 201,
    body: { id: 961, passcode: '9997654321', meeting_join_url: 'https://kivo.test/j/9997654321' },
  });
}

// The meeting around the demo call, as the choose-audio window shows it: its dial-in numbers, its
// international page, the user's personal PIN in its call and its chat room.
const DEMO_MEETING_ID = 700;
const DEMO_ROOM_CHANNEL = 'private-chat-room-650';
function demoMeetingRecord() {
  return {
    id: DEMO_MEETING_ID, klass: 'Meeting', summary: 'Demo Standup', 'joinable?': true,
    passcode: '1234567890', meeting_id_for_display: '1234567890',
    // The demo user hosts it and may lock it.
    organizer: { id: PROFILE_ID, full_name: 'Demo User' },
    attendances: [{ id: 7100, profile_id: PROFILE_ID, 'bridge_lockable?': true }],
    dialins: [{ iso: 'us', country: 'United States', toll: '+1 650 555 0199', toll_free: '+1 800 555 0100' }],
    international_dialin_info_url: 'https://kivo.test/international-dial-ins',
    meeting_chat_room: { id: 650, name: 'Demo Standup', channel: DEMO_ROOM_CHANNEL, meeting_id: DEMO_MEETING_ID },
    attendees: [
      { id: PROFILE_ID, full_name: 'Demo User', 'registered?': true },
      { id: 101, full_name: 'Ada Park', first_name: 'Ada', last_name: 'Park', email: 'ada@kivo.test', 'registered?': true },
    ],
    call: {
      id: CALL_ID, channel: `private-call-${CALL_ID}`, lock_version: 1,
      participations: [
        { id: 9001, status: 'invited', passcode: '1234567890123', profile: { id: PROFILE_ID, full_name: 'Demo User' } },
        { id: 9002, status: 'present', profile: { id: 101, full_name: 'Ada Park' } },
      ],
    },
  };
}

// The main window's join and start sheets list it as the user's upcoming meeting, ten minutes
// ahead, and a join by its meeting ID finds it joinable.
async function programDemoMeeting(restControl) {
  const demoMeeting = demoMeetingRecord();
  await route(restControl, 'GET', `/meetings/${DEMO_MEETING_ID}`, { status: 200, body: demoMeeting });
  await route(restControl, 'GET', '/upcoming_meetings', {
    status: 200,
    body: [{
      id: DEMO_MEETING_ID, klass: 'Meeting', summary: 'Demo Standup',
      start_at: new Date(Date.now() + 10 * 60 * 1000).toISOString(),
      organizer: { id: PROFILE_ID, full_name: 'Demo User' },
      attendance: { profile_id: PROFILE_ID, passcode: '1234567890' },
    }],
  });
  await route(restControl, 'POST', '/pin_joins', { status: 201, body: { meeting: demoMeeting } });
  // Inviting people into it and making participants of its call presenters.
  await route(restControl, 'POST', `/meetings/${DEMO_MEETING_ID}/attendances`, { status: 201, body: { id: 7001 } });
  // The meeting's chat has no messages yet.
  await route(restControl, 'GET', '/chat_rooms/650/chat_room_messages', { status: 200, body: [] });
  await route(restControl, 'GET', `/calls/${CALL_ID}/non_speakers`, {
    status: 200,
    body: [
      { id: 9002, status: 'present', profile: { id: 101, full_name: 'Ada Park', 'registered?': true } },
      { id: 9003, status: 'present', profile: { id: 102, full_name: 'Bo Lind', 'registered?': true } },
      { id: 9004, status: 'invited', profile: { id: 113, full_name: 'Carl Berg', 'registered?': true } },
    ],
  });
  await route(restControl, 'POST', `/calls/${CALL_ID}/add_speakers`, { status: 200, body: {} });
  // The host's actions of the control bar's more menu: lock and unlock answer the meeting, the
  // rest only acknowledge.
  await route(restControl, 'POST', `/meetings/${DEMO_MEETING_ID}/lock`, { status: 200, body: { ...demoMeeting, 'bridge_locked?': true } });
  await route(restControl, 'POST', `/meetings/${DEMO_MEETING_ID}/unlock`, { status: 200, body: { ...demoMeeting, 'bridge_locked?': false } });
  await route(restControl, 'POST', `/meetings/${DEMO_MEETING_ID}/settings`, { status: 200, body: {} });
  for (const action of ['enable_mute_on_join', 'disable_mute_on_join', 'start_recording', 'stop_recording', 'mute_others']) {
    await route(restControl, 'POST', `/calls/${CALL_ID}/${action}`, { status: 200, body: {} });
  }
}

// The demo account's contacts: Ada, Bo and Cy of the conversations and 40 more, every fifth of
// them without an account; the two lists and the two name completions over them.
function demoContacts() {
  const contacts = [
    { id: 101, first_name: 'Ada', last_name: 'Park', email: 'ada@kivo.test', 'registered?': true, presence_dot: 2 },
    { id: 102, first_name: 'Bo', last_name: 'Lind', email: 'bo@kivo.test', 'registered?': true, presence_dot: 4 },
    { id: 103, first_name: 'Cy', last_name: 'Moss', email: 'cy@kivo.test', 'registered?': true, presence_dot: 3 },
  ];
  const firsts = ['Abel', 'Alma', 'Bea', 'Carl', 'Dina', 'Eli', 'Fay', 'Gus', 'Hana', 'Ivo'];
  const lasts = ['Berg', 'Hale', 'North', 'Vance'];
  lasts.forEach((last, l) => firsts.forEach((first, f) => {
    const n = l * firsts.length + f;
    contacts.push({
      id: 110 + n,
      first_name: first,
      last_name: last,
      email: `${first}.${last}@${n % 3 === 0 ? 'example.org' : 'kivo.test'}`.toLowerCase(),
      'registered?': n % 5 !== 4,
      presence_dot: [2, 3, 4, 1][n % 4],
    });
  }));
  return contacts.map((person) => ({ ...person, uuid: `contact-${person.id}`, full_name: `${person.first_name} ${person.last_name}` }));
}

async function programDemoContacts(restControl) {
  const contacts = demoContacts();
  const registered = contacts.filter((person) => person['registered?']);
  await route(restControl, 'GET', '/v3/contacts', { status: 200, body: contacts });
  // The short list the search field completes names from.
  await route(restControl, 'GET', '/v2/contacts', { status: 200, body: contacts });
  await route(restControl, 'GET', '/v3/registered_contacts', { status: 200, body: registered });
  await route(restControl, 'POST', '/contact_auto_completes', { status: 200, completions: contacts });
  await route(restControl, 'POST', '/registered_contact_auto_completes', { status: 200, completions: registered });
}

// The people the service suggests to the demo account, with the invitations and rejections that
// answer them, and the account's devices (no phone yet, so the mobile-app banner is due).
async function programDemoSuggestions(restControl) {
  const suggested = [
    { id: 201, email: 'alex.rivera@example.org', full_name: 'Alex Rivera' },
    { id: 202, email: 'sam.okafor@example.org', full_name: 'Sam Okafor' },
    { id: 203, email: 'kim.berg@example.org', full_name: 'Kim Berg' },
    { id: 204, email: 'lee.marsh@example.org', full_name: 'Lee Marsh' },
  ];
  await route(restControl, 'GET', '/contact_suggestions', { status: 200, body: { suggestions: suggested, others: [] } });
  await route(restControl, 'GET', '/rejected_contact_suggestions', { status: 200, body: [] });
  await route(restControl, 'GET', '/sent_invites', { status: 200, body: [] });
  // Each address invited gets a profile of its own: the suggested person's, or a new one.
  await route(restControl, 'POST', '/invites', { status: 201, invitees: { firstId: 701, people: suggested } });
  await route(restControl, 'POST', '/rejected_contact_suggestions', { status: 201, body: { id: 802 } });
  await route(restControl, 'GET', '/clients', {
    status: 200,
    body: [{ id: DEVICE_ID, name: 'Linux desktop', 'mobile?': false }],
  });
}

// The demo account's call on the fake audio server: its record names the server's DTLS port as
// the media host's port and its secure WebSocket port in the audio WebSocket URL.
async function programDemoCall(restControl, audioPorts, screenPorts, mediaPorts) {
  const base = audioPorts.basePort;
  const call = {
    id: CALL_ID,
    uuid: crypto.randomUUID(),
    channel: `private-call-${CALL_ID}`,
    lock_version: 1,
    host: `localhost:${base}`,
    media_host: `localhost:${base + 200}`,
    audio_ws_url: `wss://localhost:${base + 300}`,
    ...(screenPorts ? { desktop_strova_url: `ws://127.0.0.1:${screenPorts.port}/screen/desktop/${CALL_ID}` } : {}),
    ...(mediaPorts ? { control_url: mediaPorts.controlUrl, stun_server_url: mediaPorts.stunServerUrl } : {}),
    'ongoing?': true,
    present_count: 1,
    participations: [
      { id: 9001, status: 'present', profile: { id: PROFILE_ID, full_name: 'Demo User' } },
      { id: 9002, status: 'present', profile: { id: 101, full_name: 'Ada Park' } },
      { id: 9003, status: 'present', profile: { id: 102, full_name: 'Bo Lind' } },
      // The roster's other groups: a contact invited and not there yet, one running late.
      { id: 9004, status: 'invited', profile: { id: 103, full_name: 'Cy Moss', email: 'cy@kivo.test' } },
      {
        id: 9005, status: 'running_late', late_eta: new Date(Date.now() + 230 * 1000).toISOString(),
        profile: { id: 104, full_name: 'Dee Vance', email: 'dee@kivo.test' },
      },
    ],
  };
  await route(restControl, 'GET', `/calls/${CALL_ID}`, { status: 200, body: call });
  // The meeting, loaded in full when it is joined, carries the call on the fake audio server (the
  // user keeps the personal PIN of the meeting's own record).
  const meeting = demoMeetingRecord();
  const pins = new Map(meeting.call.participations.map((p) => [p.id, p.passcode]));
  meeting.call = {
    ...call,
    participations: call.participations.map((p) => (pins.get(p.id) ? { ...p, passcode: pins.get(p.id) } : p)),
  };
  await route(restControl, 'GET', `/meetings/${DEMO_MEETING_ID}`, { status: 200, body: meeting });
}

// The attachments of Ada's conversation, served by the fake: a whiteboard picture (PNG, its
// preview inline) and the agenda (a one-page PDF).
function pngImage(width, height, colourAt) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per sample
  header[9] = 2; // RGB
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b] = colourAt(x, y);
      rows.set([r, g, b], y * (width * 3 + 1) + 1 + x * 3);
    }
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

function whiteboard(x, y, width, height) {
  // A light board with three coloured notes and a drawn line.
  const notes = [[0.12, 0.2, [252, 203, 14]], [0.42, 0.3, [120, 190, 240]], [0.7, 0.18, [240, 140, 160]]];
  for (const [nx, ny, colour] of notes) {
    if (x >= nx * width && x < (nx + 0.2) * width && y >= ny * height && y < (ny + 0.3) * height) return colour;
  }
  if (Math.abs(y - (0.75 * height - 0.15 * x)) < 2) return [40, 80, 140];
  return [246, 246, 240];
}

function pdfDocument() {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  const text = 'BT /F1 24 Tf 72 760 Td (Review agenda) Tj /F1 14 Tf 0 -40 Td (1. Mock-ups  2. Release plan  3. Questions) Tj ET';
  objects[3] = `<< /Length ${text.length} >>\nstream\n${text}\nendstream`;
  let pdf = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(pdf.length);
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) pdf += `${String(offset).padStart(10, '0')} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
}

const DEMO_IMAGE = (() => {
  const bytes = pngImage(480, 320, (x, y) => whiteboard(x, y, 480, 320));
  const preview = pngImage(240, 160, (x, y) => whiteboard(x * 2, y * 2, 480, 320));
  return { path: '/files/whiteboard.png', type: 'image/png', bytes, json: { filename: 'whiteboard.png',
    content_type: 'image/png', size: bytes.length, url: '/files/whiteboard.png',
    preview: `data:image/png;base64,${preview.toString('base64')}` } };
})();

const DEMO_PDF = (() => {
  const bytes = pdfDocument();
  return { path: '/files/agenda.pdf', type: 'application/pdf', bytes, json: { filename: 'agenda.pdf',
    content_type: 'application/pdf', size: bytes.length, url: '/files/agenda.pdf' } };
})();

async function routeDemoAttachments(restControl) {
  for (const file of [DEMO_IMAGE, DEMO_PDF]) {
    await route(restControl, 'GET', file.path, { status: 200, bodyBase64: file.bytes.toString('base64'),
      headers: { 'Content-Type': file.type } });
  }
}

// The demo account's conversations: one-to-one with Ada (who answers each message a second later), a
// group with Ada and Bo, one with Cy.
function demoConversations(relayControlPort) {
  const people = [
    { id: 101, first_name: 'Ada', last_name: 'Park', full_name: 'Ada Park', presence_dot: 2, email: 'ada@kivo.test',
      'registered?': true },
    { id: 102, first_name: 'Bo', last_name: 'Lind', full_name: 'Bo Lind', presence_dot: 4, email: 'bo@kivo.test',
      'registered?': true },
    { id: 103, first_name: 'Cy', last_name: 'Moss', full_name: 'Cy Moss', presence_dot: 3, email: 'cy@kivo.test',
      'registered?': true },
  ];
  const said = (id, author, content, state = 'read') => ({
    id, content, profile_id: author, receipts: [{ profile_id: author === PROFILE_ID ? 101 : PROFILE_ID, state }],
  });
  return {
    currentProfileId: PROFILE_ID,
    // Everyone in the contact lists, so that a conversation started with any of them names them.
    profiles: [{ id: PROFILE_ID, full_name: 'Demo User' }, ...people,
      ...demoContacts().filter((contact) => !people.some((person) => person.id === contact.id))],
    relayControlPort,
    deviceChannels: { [PROFILE_ID]: DEVICE_CHANNEL },
    // The meeting of the demo's call, open to join.
    joinableMeetings: [{ id: DEMO_MEETING_ID, klass: 'Meeting', summary: 'Demo Standup', 'noisy?': false, 'badgeable?': true,
      call: { id: CALL_ID } }],
    conversations: [
      { id: 501, profile_ids: [PROFILE_ID, 101], answeredBy: 101, messages: [
        said(5001, 101, 'Morning! Are we still on for the review at ten?'),
        said(5002, PROFILE_ID, 'Yes, I will send the agenda shortly.'),
        said(5003, 101, 'Great, thanks.', 'sent'),
        said(5007, 101, '/code for (const row of rows) {\n  paint(row);\n}'),
        { ...said(5008, 101, 'The whiteboard from this morning'), attachment: DEMO_IMAGE.json },
        { ...said(5009, PROFILE_ID, ''), attachment: DEMO_PDF.json },
      ] },
      { id: 502, profile_ids: [PROFILE_ID, 101, 102], messages: [
        said(5004, 102, 'The build is green again.'),
        said(5005, 101, 'Nice work, Bo.', 'delivered'),
      ] },
      { id: 503, profile_ids: [PROFILE_ID, 103], favorite: true, messages: [said(5006, 103, 'Can you call me when you are free?', 'sent')] },
    ],
    rooms: [
      { id: 601, name: 'Design', open_tab: true, owner_id: 101, subscriber_ids: [PROFILE_ID, 102], non_subscriber_ids: [103],
        admin_ids: [101], mention_counts: { [PROFILE_ID]: 1 }, messages: [
          { id: 6001, profile_id: 101, content: 'New mock-ups are in the shared folder.' },
          { id: 6002, profile_id: 102, content: '@Demo User can you have a look before Friday?',
            mentions: [{ id: 6102, profile_id: PROFILE_ID, offset: 0, length: 10, state: 'unread' }] },
        ] },
      { id: 602, name: 'Release train', open_tab: true, owner_id: PROFILE_ID, subscriber_ids: [101, 102, 103], open: true, messages: [
        { id: 6003, profile_id: PROFILE_ID, content: 'Branch cut is tomorrow at noon.' },
      ] },
      { id: 603, name: 'All hands', owner_id: 102, subscriber_ids: [PROFILE_ID, 101, 103], open: true, messages: [
        { id: 6004, profile_id: 102, content: 'Slides for Thursday are up.' },
      ] },
    ],
  };
}

// Resolves once a connected client of the relay has subscribed `channel`.
async function waitForSubscriber(relayControl, channel, client, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline && client.exitCode === null) {
    const state = await control(relayControl, 'GET', '/state');
    if (state.clients.some((c) => c.connected && c.channels.includes(channel))) return true;
    await new Promise((resolve) => setTimeout(resolve, POLL_INTERVAL_MS));
  }
  return false;
}

// Ada's session token at the media server, which knows her by it.
const PARTICIPANT_TOKEN = 'demo-participant-ada';
// The call's peers while they run, stopped with the demo at the latest.
const runningPeers = new Set();

// Resolves once no connected client of the relay has `channel` subscribed.
async function waitForNoSubscriber(relayControl, channel, client) {
  while (client.exitCode === null) {
    const state = await control(relayControl, 'GET', '/state');
    if (!state.clients.some((c) => c.connected && c.channels.includes(channel))) return;
    await new Promise((resolve) => setTimeout(resolve, POLL_INTERVAL_MS));
  }
}

// Starts one peer program; resolves true once it announced itself (false, said, when it failed).
function startPeer(what, program, programArguments) {
  const peer = startFake(what, program, programArguments);
  runningPeers.add(peer);
  peer.child.on('exit', () => runningPeers.delete(peer));
  peer.started = peer.ready.then(() => true, (error) => {
    say(`${what}: ${error.message}`);
    return false;
  });
  return peer;
}

// What happens in the demo meeting each time the user is in it (the meeting window subscribed the
// meeting's chat room, and the call its channel), a few seconds apart: Cy joins, Ada's camera comes
// on, the recording starts, Ada writes in the meeting's chat and Bo shares a screen (the last three
// once only). Each is pushed on the relay as the service would. With their programs, Ada sends video
// and Bo shares a slide for real while the user is in the call. The meeting window opens with its
// right panel (attendees and chat) open, so Ada's message counts as unread (badge "1" and a
// notification) only when the user has closed that panel or is in another window.
async function pushDemoMeetingEvents(relayControl, client, timeoutMs, peers) {
  const callChannel = `private-call-${CALL_ID}`;
  const pause = () => new Promise((resolve) => setTimeout(resolve, DEMO_EVENT_PAUSE_MS));
  const push = async (channel, data, what) => {
    if (client.exitCode !== null) return;
    const answer = await control(relayControl, 'POST', '/push', { channel, data });
    say(`pushed ${what} on ${channel} to ${answer.delivered} client(s)`);
  };
  const participations = [
    { id: 9001, status: 'present', profile: { id: PROFILE_ID, full_name: 'Demo User' } },
    { id: 9002, status: 'present', profile: { id: 101, full_name: 'Ada Park' } },
    { id: 9003, status: 'present', profile: { id: 102, full_name: 'Bo Lind' } },
    { id: 9004, status: 'present', profile: { id: 103, full_name: 'Cy Moss' } },
    {
      id: 9005, status: 'running_late', late_eta: new Date(Date.now() + 180 * 1000).toISOString(),
      profile: { id: 104, full_name: 'Dee Vance', email: 'dee@kivo.test' },
    },
  ];
  let lockVersion = 1;
  const pushRoster = (changes, what) => {
    for (const [id, fields] of Object.entries(changes)) Object.assign(participations.find((p) => p.id === Number(id)), fields);
    lockVersion += 1;
    return push(callChannel, {
      type: 'update', klass: 'Call',
      record: { id: CALL_ID, channel: callChannel, lock_version: lockVersion, participations },
    }, what);
  };
  for (let round = 0; client.exitCode === null; round += 1) {
    if (!(await waitForSubscriber(relayControl, DEMO_ROOM_CHANNEL, client, timeoutMs))) return;
    if (!(await waitForSubscriber(relayControl, callChannel, client, timeoutMs))) return;
    const participant = peers.participant && startPeer('the scripted participant', peers.participant, [
      '--control-url', peers.mediaPorts.controlUrl, '--stun-url', peers.mediaPorts.stunServerUrl,
      '--call', String(CALL_ID), '--token', PARTICIPANT_TOKEN]);
    const presenter = peers.presenter && startPeer('the scripted presenter', peers.presenter, [
      '--relay-url', `ws://127.0.0.1:${peers.screenPorts.port}/screen/desktop/${CALL_ID}`, '--token', 'demo-presenter-bo',
      '--profile', '102', '--name', 'Bo Lind']);
    await pause();
    if (round === 0) await pushRoster({}, 'Cy Moss joining');
    if (participant && (await participant.started)) {
      await pushRoster({ 9002: { video_indicator: 'present' } }, 'Ada Park sending video');
    }
    if (round === 0) {
      await pause();
      await push(callChannel, { type: 'create', klass: 'RecordingEvent', record: { call_id: CALL_ID, action: 1 } },
        'the recording starting');
      await pause();
      await push(DEMO_ROOM_CHANNEL, {
        type: 'create',
        klass: 'ChatRoomMessage',
        record: {
          id: 65001, uuid: crypto.randomUUID(), content: 'Agenda is in the room, see you all in a minute.',
          created_at: new Date().toISOString(), profile: { id: 101, full_name: 'Ada Park' },
          chat_room: { id: 650, name: 'Demo Standup' },
        },
      }, 'a message from Ada Park (unread, with badge "1", only if the chat panel is closed or another window is in front)');
      await pause();
    }
    if (!presenter || (await presenter.started)) {
      await pushRoster({ 9003: { shared_screen_indicator: 'presenting' } }, 'Bo Lind sharing a screen');
    }
    // Until the user leaves the call: then Ada and Bo go too.
    await waitForNoSubscriber(relayControl, callChannel, client);
    for (const peer of [participant, presenter]) if (peer) stopFake(peer);
    if (client.exitCode !== null) return;
    await pushRoster({ 9002: { video_indicator: null }, 9003: { shared_screen_indicator: null } },
      'Ada Park and Bo Lind stopping their video and screen');
  }
}

// Resolves true once the relay has received a Socket.IO disconnect packet (type 0) from a client.
async function waitForDisconnectPacket(relayControl) {
  const deadline = Date.now() + DISCONNECT_TIMEOUT_MS;
  while (Date.now() < deadline) {
    const state = await control(relayControl, 'GET', '/state');
    if (state.clients.some((c) => c.received.some((packet) => packet.type === 'disconnect'))) return true;
    await new Promise((resolve) => setTimeout(resolve, POLL_INTERVAL_MS));
  }
  return false;
}

// Resolves with `promise`'s value, or with `fallback` after `ms`.
function within(promise, ms, fallback) {
  return Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve(fallback), ms))]);
}

// A home and runtime folder of the client's own (for --sigterm), removed at the end.
function privateFolders() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-demo-'));
  const home = path.join(scratch, 'home');
  const runtime = path.join(scratch, 'run');
  fs.mkdirSync(home);
  fs.mkdirSync(runtime, { mode: 0o700 });
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: runtime,
  };
  if (process.env.KIVO_THROWAWAY_HOME !== undefined) env.KIVO_THROWAWAY_HOME = home;
  return { scratch, env };
}

async function main() {
  const args = process.argv.slice(2);
  const refused = args[0] === '--refused';
  const interactive = args[0] === '--interactive';
  const sigterm = args[0] === '--sigterm';
  const meeting = args[0] === '--meeting';
  if (refused || interactive || sigterm || meeting) args.shift();
  let clientTimeoutMs = CLIENT_TIMEOUT_MS;
  if (args[0] === '--client-timeout') {
    args.shift();
    clientTimeoutMs = Number(args.shift()) * 1000;
    if (!(clientTimeoutMs > 0)) {
      say('--client-timeout takes a number of seconds');
      return 2;
    }
  }
  let audioServer = null;
  let audioRefused = false;
  if (args[0] === '--audio-server') {
    args.shift();
    audioServer = args.shift();
    audioRefused = args[0] === '--audio-refused';
    if (audioRefused) args.shift();
  }
  let screenRelay = null;
  const peers = { presenter: null, participant: null };
  if (args[0] === '--screen-relay') {
    args.shift();
    screenRelay = args.shift();
    if (args[0] === '--presenter') peers.presenter = args.splice(0, 2)[1] || '';
  }
  let mediaServer = null;
  if (args[0] === '--media-server') {
    args.shift();
    mediaServer = args.shift();
    if (args[0] === '--participant') peers.participant = args.splice(0, 2)[1] || '';
  }
  const [program, ...programArguments] = args;
  if (!program || (audioServer !== null && !audioServer) || (screenRelay !== null && !screenRelay)
    || (mediaServer !== null && !mediaServer) || peers.presenter === '' || peers.participant === '') {
    say('usage: node demo_account.js [--refused | --interactive | --sigterm | --meeting] [--client-timeout <seconds>] '
      + '[--audio-server <server program> [--audio-refused]] [--screen-relay <relay program> [--presenter <program>]] '
      + '[--media-server <server program> [--participant <program>]] <program> [arguments ...]');
    return 2;
  }
  const rest = startFake('rest_service.js');
  const relay = startFake('push_relay.js');
  const audio = audioServer
    ? startFake('the fake audio server', audioServer, audioRefused ? ['--refuse'] : [])
    : null;
  const screen = screenRelay ? startFake('the fake screen relay', screenRelay) : null;
  // Ada, when she comes, is known to the media server by her session token.
  const mediaArguments = peers.participant ? ['--token-profile', `${PARTICIPANT_TOKEN}=101`] : ['--participants', '101,102'];
  const media = mediaServer ? startFake('the fake media server', mediaServer, mediaArguments) : null;
  let client = null;
  const folders = sigterm ? privateFolders() : null;
  try {
    const [restPorts, relayPorts, audioPorts, screenPorts, mediaPorts] = await Promise.all([rest.ready, relay.ready,
      audio && audio.ready, screen && screen.ready, media && media.ready]);
    const profile = await programDemoAccount(restPorts.controlPort, relayPorts.port, relayPorts.controlPort, refused);
    say(`fake REST service on 127.0.0.1:${restPorts.port}, fake push relay on 127.0.0.1:${relayPorts.port}`);
    const callArguments = [];
    if (audioPorts) {
      await programDemoCall(restPorts.controlPort, audioPorts, screenPorts, mediaPorts);
      if (screenPorts) say(`fake screen relay on 127.0.0.1:${screenPorts.port}; the call shares screens there`);
      if (mediaPorts) say(`fake media server at ${mediaPorts.controlUrl}; the call's video connects there`);
      say(`fake audio server on 127.0.0.1:${audioPorts.basePort} (DTLS on ${audioPorts.basePort + 200}); `
        + `call ${CALL_ID} joins it`);
      if (!interactive && !meeting) callArguments.push('--call', String(CALL_ID));
      callArguments.push('--media-ca', audioPorts.caFile);
    }
    say(`demo account ${DEMO_EMAIL}`);

    client = spawn(program, [...callArguments, ...programArguments, '--api-url', `http://127.0.0.1:${restPorts.port}`,
      '--email', DEMO_EMAIL], { stdio: ['pipe', 'inherit', 'inherit'], env: folders ? folders.env : process.env });
    const ended = new Promise((resolve) => {
      client.on('exit', (code, signal) => resolve(code ?? (signal ? 1 : 0)));
      client.on('error', (error) => {
        say(`cannot start ${program}: ${error.message}`);
        resolve(1);
      });
    });
    const password = crypto.randomBytes(12).toString('hex');
    client.stdin.on('error', () => {});
    client.stdin.end(`${password}\n`);
    if (interactive) {
      process.stdout.write(`Demo account: ${DEMO_EMAIL}\nPassword: ${password}\n`);
      process.stdout.write('To create an account, sign out and use "Create Account" with another address; '
        + 'its verification link is printed here.\n');
      if (audioPorts) {
        process.stdout.write(`The demo meeting "Demo Standup" (meeting ID ${demoMeetingRecord().meeting_id_for_display}) `
          + 'is listed in the join sheet.\n');
      }
      say('the demo service runs until the client quits');
    }

    const timer = interactive ? null : setTimeout(() => {
      say(`the client did not end within ${clientTimeoutMs / 1000} s; stopping it`);
      client.kill('SIGKILL');
    }, clientTimeoutMs);

    if (refused) {
      const code = await ended;
      clearTimeout(timer);
      say(`the client ended with ${code} after the refused sign-in`);
      return code === 1 ? 0 : 1;
    }
    if (sigterm) {
      const signedIn = await waitForSubscriber(relayPorts.controlPort, DEVICE_CHANNEL, client, clientTimeoutMs);
      clearTimeout(timer);
      if (!signedIn) {
        say('the client did not sign in');
        return 1;
      }
      client.kill('SIGTERM');
      const code = await within(ended, QUIT_TIMEOUT_MS, null);
      if (code === null) {
        say(`the client did not end within ${QUIT_TIMEOUT_MS / 1000} s of SIGTERM`);
        return 1;
      }
      const disconnected = await waitForDisconnectPacket(relayPorts.controlPort);
      say(`the client ended with ${code} after SIGTERM; the relay ${disconnected ? 'received' : 'did not receive'} `
        + 'its disconnect packet');
      return code === 0 && disconnected ? 0 : 1;
    }
    // The call's peers, when their programs were given.
    const peerPrograms = {
      participant: peers.participant && mediaPorts ? peers.participant : null,
      presenter: peers.presenter && screenPorts ? peers.presenter : null,
      mediaPorts,
      screenPorts,
    };
    if (await waitForSubscriber(relayPorts.controlPort, DEVICE_CHANNEL, client, clientTimeoutMs)) {
      // The profile as the service pushes it, its personal link included.
      const record = {
        id: profile.id,
        lock_version: 2,
        full_name: profile.full_name,
        presence_dot: 2,
        vanity_name: profile.vanity_name,
        vanity_url: profile.vanity_url,
        display_vanity_url: profile.display_vanity_url,
        display_vanity_url_prefix: profile.display_vanity_url_prefix,
      };
      const answer = await control(relayPorts.controlPort, 'POST', '/push',
        { channel: DEVICE_CHANNEL, data: { type: 'update', klass: 'Profile', record } });
      say(`pushed an update of Profile ${profile.id} on ${DEVICE_CHANNEL} to ${answer.delivered} client(s)`);
      if (interactive) {
        // Someone invites the user to the demo meeting: its join panel rings.
        const invitation = { ...demoMeetingRecord(), 'noisy?': true, lock_version: 2 };
        const rung = await control(relayPorts.controlPort, 'POST', '/push',
          { channel: DEVICE_CHANNEL, data: { type: 'update', klass: 'Meeting', record: invitation } });
        say(`pushed an invitation to Meeting ${DEMO_MEETING_ID} on ${DEVICE_CHANNEL} to ${rung.delivered} client(s)`);
      }
      if ((interactive || meeting) && audioPorts) {
        pushDemoMeetingEvents(relayPorts.controlPort, client, Number.POSITIVE_INFINITY, peerPrograms)
          .catch((error) => say(`the demo meeting's pushes stopped: ${error.message}`));
      }
    }
    const code = await ended;
    clearTimeout(timer);
    return code;
  } catch (error) {
    say(error.message);
    return 1;
  } finally {
    if (client && client.exitCode === null && client.signalCode === null) client.kill('SIGKILL');
    stopFake(rest);
    stopFake(relay);
    if (audio) stopFake(audio);
    if (screen) stopFake(screen);
    if (media) stopFake(media);
    for (const peer of runningPeers) stopFake(peer);
    if (folders) fs.rmSync(folders.scratch, { recursive: true, force: true });
  }
}

main().then((code) => {
  process.exitCode = code;
});
