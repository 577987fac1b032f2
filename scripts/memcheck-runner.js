'use strict';
// Runs test suites under valgrind's memcheck and judges what it reports (scripts/memcheck).
//
//   node memcheck-runner.js suites <build> <root> <out> <jobs> <timeout s> <program folder> ...
//       runs every CTest suite of the optimised build <build> whose program lies under one of the
//       given folders (relative to the build), <jobs> at a time, each in valgrind with its XML
//       report in <out>; suites that hold the same resource lock run one after the other. A suite
//       still running after <timeout s> is killed and counted as failed.
//   node memcheck-runner.js report <root> <out>
//       reads every report in <out> and prints each error that counts, then a summary line;
//       exits 1 when any error counts.
//
// What counts: any invalid read, write or free, overlapping copy or jump to an invalid address,
// wherever it happens; a use of an uninitialised value, or a definite leak, only when a frame of
// its stack lies in the sources under <root> (the libraries' own are theirs to mend, and a leak
// the program makes through a library lists one of ours). A suite whose test program failed
// (a test failed, or it timed out) is listed apart: under valgrind's slowness a bounded wait can
// run out, which is not a memory error, but a crash is reported by valgrind as one.
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const VALGRIND_ARGUMENTS = [
  '--tool=memcheck', '--xml=yes', '--child-silent-after-fork=yes', '--num-callers=40',
  '--leak-check=full', '--show-leak-kinds=definite', '--errors-for-leak-kinds=definite',
  '--track-origins=no', '--error-limit=no',
];

function suitesCommand(build, root, out, jobs, timeoutSeconds, folders) {
  const listing = JSON.parse(execFileSync('ctest', ['--show-only=json-v1'], { cwd: build, maxBuffer: 1 << 28 }));
  const under = folders.map((folder) => path.resolve(build, folder) + path.sep);
  const suites = [];
  for (const test of listing.tests) {
    if (!test.command || !under.some((folder) => test.command[0].startsWith(folder))) continue;
    const property = (name) => (test.properties || []).find((p) => p.name === name);
    const environment = (property('ENVIRONMENT') || { value: [] }).value;
    const lock = property('RESOURCE_LOCK');
    const directory = property('WORKING_DIRECTORY');
    suites.push({
      name: test.name, command: test.command, environment,
      lock: lock ? lock.value.join(',') : null, directory: directory ? directory.value : build,
    });
  }
  if (suites.length === 0) {
    console.error('memcheck: no suite of the optimised build lies under ' + folders.join(', '));
    return Promise.resolve(2);
  }
  // One queue per resource lock, each suite without one a queue of its own.
  const queues = new Map();
  for (const suite of suites) {
    const key = suite.lock || `suite:${suite.name}`;
    if (!queues.has(key)) queues.set(key, []);
    queues.get(key).push(suite);
  }
  const pending = [...queues.values()].sort((a, b) => b.length - a.length);
  const suppressions = path.join(root, 'tests', 'valgrind.supp');
  const failed = [];
  let done = 0;
  const runOne = (suite) => new Promise((resolve) => {
    const xml = path.join(out, `${suite.name.replace(/[^A-Za-z0-9_.-]/g, '_')}.xml`);
    const env = { ...process.env };
    for (const entry of suite.environment) {
      const at = entry.indexOf('=');
      env[entry.slice(0, at)] = entry.slice(at + 1);
    }
    const child = spawn('valgrind', [...VALGRIND_ARGUMENTS, `--suppressions=${suppressions}`, `--xml-file=${xml}`,
      ...suite.command], { cwd: suite.directory, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    const keep = (chunk) => { output = (output + chunk).slice(-20000); };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    let timedOut = false;
    const timer = setTimeout(() => { timedOut = true; child.kill('SIGKILL'); }, timeoutSeconds * 1000);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      done += 1;
      const outcome = timedOut ? `timed out after ${timeoutSeconds} s` : code === 0 ? 'passed' : `exit ${code ?? signal}`;
      if (code !== 0) {
        failed.push({ name: suite.name, outcome });
        fs.writeFileSync(path.join(out, `${suite.name.replace(/[^A-Za-z0-9_.-]/g, '_')}.log`), output);
      }
      console.log(`memcheck: [${done}/${suites.length}] ${suite.name}: ${outcome}`);
      resolve();
    });
  });
  const worker = async () => {
    for (let queue = pending.shift(); queue; queue = pending.shift()) {
      for (const suite of queue) await runOne(suite);
    }
  };
  return Promise.all(Array.from({ length: Math.max(1, jobs) }, worker)).then(() => {
    fs.writeFileSync(path.join(out, 'failed-suites.json'), JSON.stringify(failed, null, 1));
    return 0;
  });
}

// The text of the first <tag>…</tag> in text, unescaped, or ''.
function field(text, tag) {
  const match = text.match(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`));
  return match ? match[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'").replace(/&amp;/g, '&') : '';
}

function frames(errorText) {
  return [...errorText.matchAll(/<frame>([\s\S]*?)<\/frame>/g)].map((m) => ({
    fn: field(m[1], 'fn'), obj: field(m[1], 'obj'), dir: field(m[1], 'dir'), file: field(m[1], 'file'),
    line: field(m[1], 'line'),
  }));
}

const ANYWHERE = new Set(['InvalidRead', 'InvalidWrite', 'InvalidFree', 'MismatchedFree', 'Overlap', 'InvalidJump',
  'InvalidMemPool', 'FishyValue', 'ClientCheck']);
const OURS_ONLY = new Set(['UninitCondition', 'UninitValue', 'SyscallParam', 'Leak_DefinitelyLost']);

function reportCommand(root, out) {
  // Our sources, and what the build generates from them (moc, uic, protobuf).
  const ours = (frame) => frame.dir && (frame.dir + path.sep).startsWith(root + path.sep);
  let counted = 0;
  let reports = 0;
  const ignored = new Map();
  const files = fs.readdirSync(out).filter((name) => name.endsWith('.xml')).sort();
  for (const name of files) {
    const text = fs.readFileSync(path.join(out, name), 'utf8');
    reports += 1;
    if (!text.includes('</valgrindoutput>')) {
      // Killed before valgrind finished its report (a time-out): what it wrote still counts.
      console.log(`memcheck: ${name}: the report was cut short`);
    }
    for (const match of text.matchAll(/<error>([\s\S]*?)<\/error>/g)) {
      const kind = field(match[1], 'kind');
      // The first stack is where it happened (for a leak, where the block was allocated); an
      // auxiliary one, after <auxwhat>, where the block was allocated or freed.
      const [main, auxiliary] = match[1].split('<auxwhat>');
      const stack = frames(main);
      const counts = ANYWHERE.has(kind) || (OURS_ONLY.has(kind) && stack.some(ours));
      if (!counts) {
        ignored.set(kind, (ignored.get(kind) || 0) + 1);
        continue;
      }
      counted += 1;
      const what = field(match[1], 'what') || field(match[1], 'text');
      console.log(`\n== ${name.replace(/\.xml$/, '')}: ${kind}: ${what}`);
      const print = (frame) => {
        const where = frame.file ? `${frame.dir ? frame.dir + '/' : ''}${frame.file}:${frame.line}` : frame.obj;
        console.log(`   ${frame.fn || '???'} (${where || 'code in no object'})`);
      };
      stack.slice(0, 16).forEach(print);
      if (auxiliary) {
        console.log(`   ${field('<auxwhat>' + auxiliary, 'auxwhat')}`);
        frames(auxiliary).slice(0, 8).forEach(print);
      }
    }
  }
  let failed = [];
  const failedFile = path.join(out, 'failed-suites.json');
  if (fs.existsSync(failedFile)) failed = JSON.parse(fs.readFileSync(failedFile, 'utf8'));
  for (const suite of failed) console.log(`memcheck: suite ${suite.name} ${suite.outcome} (log in ${out})`);
  const left = [...ignored].map(([kind, n]) => `${n} ${kind}`).join(', ');
  console.log(`memcheck: ${reports} reports, ${counted} errors in our code or anywhere invalid; `
    + `${failed.length} suites failed under valgrind; left to the system libraries: ${left || 'none'}`);
  return counted === 0 && reports > 0 ? 0 : 1;
}

async function main() {
  const [command, ...args] = process.argv.slice(2);
  if (command === 'suites' && args.length >= 6) {
    const [build, root, out, jobs, timeoutSeconds, ...folders] = args;
    return suitesCommand(path.resolve(build), path.resolve(root), out, Number(jobs), Number(timeoutSeconds), folders);
  }
  if (command === 'report' && args.length === 2) return reportCommand(path.resolve(args[0]), args[1]);
  console.error('usage: memcheck-runner.js suites <build> <root> <out> <jobs> <timeout s> <folder> ... | '
    + 'report <root> <out>');
  return 2;
}

main().then((code) => process.exit(code), (error) => {
  console.error(`memcheck: ${error.stack || error}`);
  process.exit(2);
});
