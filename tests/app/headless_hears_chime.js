'use strict';
// The headless call with sound on the private PulseAudio of scripts/test: while the demo's call
// plays on the server's default devices, what the default speaker plays is recorded from its
// monitor, and it must carry the fake audio server's chime (880 Hz for 200 ms, then 1320 Hz for
// 300 ms), not only silence.
//
//   node headless_hears_chime.js <demo_account.js> <kivo-fake-audio-server> <kivo-headless>
//
// Exit code: 0 when the call ended well and the chime was heard; 1 otherwise; 77 (skipped) without
// the private server (KIVO_TEST_PULSE_SERVER). Every wait is bounded.

const { spawn } = require('child_process');

const RATE = 16000;
const WINDOW = 320; // 20 ms
const CALL_DEADLINE_MS = 100000;

// The share of a window's energy that lies in one frequency (Goertzel over a Hann window): near 1
// for that tone alone, near 0 for silence, noise or another tone.
function toneShare(samples, start, frequency) {
  const w = (2 * Math.PI * frequency) / RATE;
  const coefficient = 2 * Math.cos(w);
  let s1 = 0;
  let s2 = 0;
  let energy = 0;
  for (let i = 0; i < WINDOW; ++i) {
    const x = samples[start + i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / WINDOW));
    energy += x * x;
    const s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  if (energy === 0) return 0;
  const power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return (2 * power) / (WINDOW * energy);
}

// Whether the recording holds a run of 880 Hz windows followed at once by a run of 1320 Hz ones:
// the chime, and not a cue of the client's own (those mix partials or decay fast).
function hearsChime(samples) {
  const windows = Math.floor(samples.length / WINDOW);
  const label = [];
  for (let k = 0; k < windows; ++k) {
    let rms = 0;
    for (let i = 0; i < WINDOW; ++i) rms += samples[k * WINDOW + i] ** 2;
    rms = Math.sqrt(rms / WINDOW);
    if (rms < 30) label.push('-');
    else if (toneShare(samples, k * WINDOW, 880) > 0.6) label.push('a');
    else if (toneShare(samples, k * WINDOW, 1320) > 0.6) label.push('b');
    else label.push('?');
  }
  const text = label.join('');
  console.log(`headless_hears_chime: ${windows} windows of 20 ms; 880 Hz ${text.split('a').length - 1}, ` +
    `1320 Hz ${text.split('b').length - 1}, silent ${text.split('-').length - 1}`);
  // 200 ms and 300 ms of tone, less a window or two at each edge; on a loaded machine the speaker
  // may miss a window or two inside the chime, so the runs are counted, not required unbroken.
  const start = text.indexOf('a');
  if (start < 0) return false;
  const chime = text.slice(start, start + 40);
  const highs = chime.indexOf('b');
  const count = (part, tone) => part.split(tone).length - 1;
  return highs > 0 && count(chime.slice(0, highs), 'a') >= 6 && count(chime.slice(highs), 'b') >= 10 &&
    count(chime.slice(highs), 'a') === 0;
}

function main() {
  const server = process.env.KIVO_TEST_PULSE_SERVER;
  if (!server) {
    console.log('headless_hears_chime: no private PulseAudio in this run (scripts/test starts one)');
    process.exit(77);
  }
  const [demo, audioServer, headless] = process.argv.slice(2);
  if (!demo || !audioServer || !headless) {
    console.error('usage: node headless_hears_chime.js <demo_account.js> <kivo-fake-audio-server> <kivo-headless>');
    process.exit(64);
  }
  const recorder = spawn('parec', ['--server', server, '--device', 'vspk.monitor', '--raw', '--format=s16le',
    `--rate=${RATE}`, '--channels=1', '--latency-msec=50'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const chunks = [];
  recorder.stdout.on('data', (chunk) => chunks.push(chunk));
  const recorded = new Promise((resolve) => recorder.on('close', resolve));

  const call = spawn(process.execPath, ['--no-deprecation', demo, '--audio-server', audioServer, headless, '--sound'],
    { stdio: ['ignore', 'inherit', 'inherit'], env: { ...process.env, PULSE_SERVER: server } });
  const deadline = setTimeout(() => call.kill('SIGKILL'), CALL_DEADLINE_MS);
  call.on('exit', async (code, signal) => {
    clearTimeout(deadline);
    recorder.kill('SIGTERM');
    await recorded;
    const bytes = Buffer.concat(chunks);
    const samples = new Int16Array(Math.floor(bytes.length / 2));
    for (let i = 0; i < samples.length; ++i) samples[i] = bytes.readInt16LE(2 * i);
    const heard = hearsChime(samples);
    if (code !== 0) console.error(`headless_hears_chime: the call ended with ${code ?? signal}`);
    if (!heard) console.error('headless_hears_chime: the speaker never played the chime');
    process.exit(code === 0 && heard ? 0 : 1);
  });
}

main();
