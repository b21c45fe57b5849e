'use strict';
// Hostile hosts: ways a real host may hand a plugin its standard output that a plain pipe does
// not show. Each resolves to the run's exit and, where a reader stays, `received`: the answer that
// reached it (collected, answer.js), and `plain`: where that answer is not the one the direct runs
// gave, the same request read by a plain pipe right after, so that an answer that changes from run
// to run is held against one of its own time.
//
// The pipes are FIFOs made in the run's directory and filled to the brim before the plugin
// starts, so that its very first write meets a full pipe, whatever the size of its answer or of
// the system's pipes; the reader comes once the plugin has come to wait (waiting.js). Node.js
// clears O_NONBLOCK on the descriptors 0-2 it hands a child, so a non-blocking one goes to the
// child as descriptor 3 and sh moves it to 1: dup2 keeps the flag.
//
// Windows has no FIFO, no sh and no closed descriptor to hand a program: there each host that has
// a form of its own goes through Node.js's own pipe (WINDOWS_HOSTS), which holds some 64 KiB
// before a plugin meets it full; the others (here.js) are not made.
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { launch, hostEnvironment, GRACE_MS } = require('../plugin/run');
const { runDirect } = require('./direct');
const { collector, sameAnswer } = require('./answer');
const { waiting, holding } = require('../plugin/waiting');
const { WINDOWS } = require('./here');

const { O_RDONLY, O_WRONLY, O_NONBLOCK } = fs.constants;
const PAUSE_MS = 10; // a slow reader's pause after each read
// A slow reader takes nothing for this long after the plugin started (half the time limit, where
// that is less): a plugin that gives up on it sooner, as a watchdog does, has given up on a host
// relaying to a slow browser.
const SLOW_MS = 3000;
const PAGE = 4096;

let fifos = 0;
// A new FIFO in `directory`, made without holding up the other runs.
function makeFifo(directory) {
  const file = path.join(directory, `fifo-${++fifos}`);
  return new Promise((resolve, reject) =>
    execFile('mkfifo', [file], (error, stdout, stderr) => (error ? reject(new Error(`mkfifo ${file} failed: ${stderr || error.message}`)) : resolve(file))),
  );
}

// Writes into the non-blocking `fd` until the pipe takes no more; returns the bytes written.
function fill(fd) {
  let written = 0;
  for (const size of [65536, 1]) {
    const chunk = Buffer.alloc(size, 0x2e);
    for (;;) {
      try {
        written += fs.writeSync(fd, chunk);
      } catch (error) {
        if (error.code === 'EAGAIN') break;
        throw error;
      }
    }
  }
  return written;
}

// A full FIFO: { file, reader (non-blocking), writer (non-blocking), filled }.
async function fullPipe(directory) {
  const file = await makeFifo(directory);
  const reader = fs.openSync(file, O_RDONLY | O_NONBLOCK);
  const writer = fs.openSync(file, O_WRONLY | O_NONBLOCK);
  return { file, reader, writer, filled: fill(writer) };
}

// Reads everything from `fd` (or the stream `fd` is) once `when` has resolved, pausing `pauseMs`
// after each chunk, until the end of the answer or `stop()`; `received` resolves to the answer
// after its first `skip` bytes, collected, with `held` set when it did not end.
function readLate(fd, { when, pauseMs = 0, skip }) {
  const stream = typeof fd === 'number' ? null : fd;
  const collecting = collector();
  let socket = null;
  let finish;
  const received = new Promise((resolve) => (finish = resolve));
  let done = false;
  const end = (held) => {
    if (done) return;
    done = true;
    if (socket || stream) (socket || stream).destroy();
    else fs.closeSync(fd);
    finish({ ...collecting.end(), held });
  };
  when.then(() => {
    if (done) return;
    socket = stream || new net.Socket({ fd, readable: true, writable: false });
    let skipped = 0;
    socket.on('data', (chunk) => {
      const filler = Math.min(chunk.length, skip - skipped);
      skipped += filler;
      if (filler < chunk.length) collecting.push(chunk.subarray(filler));
      if (pauseMs) {
        socket.pause();
        setTimeout(() => socket.resume(), pauseMs);
      }
    });
    socket.on('error', () => {});
    socket.on('close', () => end(false));
  });
  return { received, stop: () => end(true) };
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Whether `promise` settles within `ms`, judged once the I/O that came meanwhile has been read.
function settles(promise, ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => setImmediate(() => resolve(false)), ms);
    promise.then(() => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

const closeAll = (...fds) => fds.forEach((fd) => fd !== undefined && fs.closeSync(fd));

// Runs the plugin with descriptor `fd` as its standard output, moved there from 3 by sh, its time
// limit counting from when the host's reader comes or goes: `limitFrom`, given the promise of the
// plugin coming to wait. Returns { exited: launch()'s promise, waits: that promise }.
function viaDescriptor3(plugin, run, fd, { limitMs, stretch, ended }, limitFrom = (waits) => waits) {
  let child;
  let reader;
  const exited = launch('sh', ['-c', 'exec "$@" >&3 3>&-', 'sh', plugin, ...run.args], {
    env: hostEnvironment(run.env),
    stdio: ['ignore', 'ignore', 'pipe', fd],
    limitMs,
    limitFrom: new Promise((resolve) => (reader = resolve)),
    stretch,
    ended,
    started: (started) => (child = started),
  });
  const waits = child ? waiting(child, exited) : exited;
  reader(limitFrom(waits));
  return { exited, waits };
}

const HOSTS = {
  async closed(plugin, run, { limitMs, stretch, ended }) {
    return launch('sh', ['-c', 'exec "$@" >&-', 'sh', plugin, ...run.args], {
      env: hostEnvironment(run.env),
      stdio: ['ignore', 'ignore', 'pipe'],
      limitMs,
      stretch,
      ended,
    });
  },

  async full(plugin, run, { limitMs, stretch, ended }) {
    const device = fs.openSync('/dev/full', O_WRONLY);
    try {
      return await launch(plugin, run.args, { env: hostEnvironment(run.env), stdio: ['ignore', device, 'pipe'], limitMs, stretch, ended });
    } finally {
      fs.closeSync(device);
    }
  },

  async gone(plugin, run, options) {
    const pipe = await fullPipe(options.directory);
    fs.closeSync(pipe.reader);
    try {
      return await viaDescriptor3(plugin, run, pipe.writer, options, () => null).exited;
    } finally {
      fs.closeSync(pipe.writer);
    }
  },

  async leaves(plugin, run, options) {
    const pipe = await fullPipe(options.directory);
    const blocking = fs.openSync(pipe.file, O_WRONLY);
    closeAll(pipe.writer);
    const { exited, waits } = viaDescriptor3(plugin, run, blocking, options);
    fs.closeSync(blocking);
    await waits;
    fs.closeSync(pipe.reader);
    return exited;
  },

  nonblocking: (plugin, run, options) => late(plugin, run, options, { room: 0, blocking: false }),
  'nonblocking-room': (plugin, run, options) => late(plugin, run, options, { room: PAGE, blocking: false }),
  slow: (plugin, run, options) => late(plugin, run, options, { room: 0, blocking: true, pauseMs: PAUSE_MS, stallMs: Math.min(SLOW_MS, options.limitMs / 2) }),
};

// Runs the plugin with Node.js's own pipe as its standard output, for `reader` to read (or not),
// its time limit counting from `limitFrom`, given the promise of the plugin coming to wait (where
// the system does not show it, a few seconds after the start). Returns { exited, waits }.
function viaNodePipe(plugin, run, { limitMs, stretch, ended }, reader, limitFrom) {
  let child;
  let stream;
  let startLimit;
  const exited = launch(plugin, run.args, {
    env: hostEnvironment(run.env),
    stdio: ['ignore', 'pipe', 'pipe'],
    limitMs,
    limitFrom: new Promise((resolve) => (startLimit = resolve)),
    stretch,
    ended,
    reader: (given) => (stream = given),
    started: (started) => (child = started),
  });
  const waits = child ? waiting(child, exited) : exited;
  startLimit(limitFrom(waits));
  if (stream) reader(stream, waits);
  return { exited, waits };
}

// The Windows forms: standard output closed, or the reader gone, is a pipe whose reading end is
// closed as the plugin starts; a reader that leaves takes nothing and closes its end once the
// plugin waits; a slow reader takes nothing for seconds, then reads in pauses.
const WINDOWS_HOSTS = {
  closed: (plugin, run, options) => viaNodePipe(plugin, run, options, (stream) => stream.destroy(), () => null).exited,
  gone: (plugin, run, options) => WINDOWS_HOSTS.closed(plugin, run, options),
  leaves: (plugin, run, options) => viaNodePipe(plugin, run, options, (stream, waits) => waits.then(() => stream.destroy()), (waits) => waits).exited,
  slow: (plugin, run, options) => late(plugin, run, options, { windows: true, pauseMs: PAUSE_MS, stallMs: Math.min(SLOW_MS, options.limitMs / 2) }),
};

// The pipe a late reader reads: a FIFO, full but for `room` bytes, handed to the plugin as
// descriptor 3 (non-blocking unless `blocking`); on Windows, Node.js's own pipe. Returns
// { exited, reading, came, file (the FIFO, where there is one) }.
async function latePipe(plugin, run, options, { room, blocking, pauseMs, stallMs, windows }) {
  const stall = delay(stallMs);
  let came;
  const comes = (waits) => (came = Promise.all([waits, stall]).then(() => Date.now()));
  if (windows) {
    let reading;
    const { exited } = viaNodePipe(plugin, run, options, (stream) => (reading = readLate(stream, { when: came, pauseMs, skip: 0 })), comes);
    // A plugin that did not start has no pipe: nothing to read.
    reading ??= { received: Promise.resolve({ bytes: Buffer.alloc(0), length: 0, held: false }), stop: () => {} };
    return { exited, reading, came };
  }
  const pipe = await fullPipe(options.directory);
  let drained = 0;
  if (room > 0) drained = fs.readSync(pipe.reader, Buffer.alloc(room), 0, room, null);
  let output = pipe.writer;
  if (blocking) {
    output = fs.openSync(pipe.file, O_WRONLY);
    fs.closeSync(pipe.writer);
  }
  const { exited } = viaDescriptor3(plugin, run, output, options, comes);
  fs.closeSync(output);
  return { exited, reading: readLate(pipe.reader, { when: came, pauseMs, skip: pipe.filled - drained }), came, file: pipe.file };
}

// A reader that comes once the plugin waits (and `stallMs` after it started, at the earliest), to
// a pipe with `room` bytes free. The plugin's own end closes the pipe unless a process it left
// holds it open: that is seen once the plugin has ended and the pipe stays open, and then the
// reading stops at the limit.
async function late(plugin, run, options, { room = 0, blocking = true, pauseMs = 0, stallMs = 0, windows = false }) {
  const { exited, reading, came, file } = await latePipe(plugin, run, options, { room, blocking, pauseMs, stallMs, windows });
  let result = await exited;
  if (result.timedOut) reading.stop();
  else if (!(await settles(reading.received, Math.max((await came) + options.limitMs - Date.now(), GRACE_MS)))) {
    // The plugin has ended, and with it its group, and its output is still open: held by a process
    // that had left the group, which /proc names where it shows it. Where it shows nobody, the end
    // is on its way.
    const holders = file ? holding(file) : null;
    if (holders?.length !== 0 || !(await settles(reading.received, GRACE_MS))) {
      reading.stop();
      result = { ...result, timedOut: true, limit: 'held', left: !windows && holders?.length !== 0, holders };
    }
  }
  const received = await reading.received;
  const references = result.timedOut ? [] : await options.references(run.of);
  const plain = result.timedOut || sameAnswer(references, received) ? null : await runDirect(plugin, run, { directory: options.directory, limitMs: options.limitMs, stretch: options.stretch });
  return { ...result, received, plain: plain && !plain.timedOut ? plain.output : null };
}

// Runs `run` under its hostile host, in its Windows form on Windows.
function runHostile(plugin, run, options) {
  return (WINDOWS ? WINDOWS_HOSTS : HOSTS)[run.host](plugin, run, options);
}

module.exports = { runHostile };
