'use strict';
// Running a plugin as a host runs it: the environment a host gives it, and a run held to a time
// limit, after which the process and anything it started are killed (it runs in a process group
// of its own, so a shell script's children go too), and the run is reported as timed out, never
// left behind. A run ends when its output closes, as a host's read does; a process the plugin left
// holding the output keeps the run going until the limit, where it is killed with the group, or,
// had it left the group (setsid), is no longer waited for. What the run reports at the limit is
// what was seen then: whatever had come of the output is read first, so that a run that ended in
// time but was read late, on a busy machine, is not taken for one that did not. The stand-in host
// of make serve, the contract checker, the bench and the checks all run a plugin here.
const { spawn, spawnSync } = require('node:child_process');
const { asleep, canSee, waitedForCpu } = require('./waiting');

const GRACE_MS = 200; // after the group is killed at the limit: time for the output to close
const LOOK_MS = 50; // the least time between two looks at a run stretched past the limit
const running = new Set(); // process groups still alive

function killGroup(child) {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    // Already gone.
  }
}

// Whether a process of `child`'s group is alive; null where the system does not tell.
function groupAlive(child) {
  try {
    process.kill(-child.pid, 0);
    return true;
  } catch (error) {
    return { ESRCH: false, EPERM: true }[error.code] ?? null;
  }
}

// Kills every plugin started here that still runs, with its group: for a command that is stopped.
const stopAll = () => running.forEach(killGroup);

// The environment a host gives a plugin: the request's variables, and a PATH by which a script's
// interpreter is found, the host's own.
const hostEnvironment = (request) => ({ PATH: process.env.PATH || '/usr/local/bin:/usr/bin:/bin', ...request });

// Collects an answer whole, for a run that does not ask for more.
function collectAll() {
  const chunks = [];
  return { push: (chunk) => chunks.push(chunk), end: () => ({ bytes: Buffer.concat(chunks), length: chunks.reduce((sum, chunk) => sum + chunk.length, 0) }) };
}

// Starts `command` as a host starts a plugin, in `env` (hostEnvironment gives it) and `cwd`.
// Resolves to { code, signal, ms, stdout, output, stderr, error, timedOut, limit, grouped, left,
// busy, waitedMs, tooLong }: output is the answer as `collect()` ({ push(chunk), end() }) gathered it
// when stdio[1] is 'pipe', and stdout its bytes, else both null; error is set when the process could
// not be started. At the time limit, `limit` says what was still going: 'running', the plugin
// itself, or 'held', the output of a plugin that had exited (code, signal and ms are then its own).
// Of a held output, `grouped` says a process of the plugin's group was alive at the limit; `left`
// says the output was still open once the group had been killed: a process that had left the group
// (setsid, a daemon) held it. With `stretch` above 1, a plugin still running at the limit
// is given the time it spent waiting for a CPU, as /proc shows it (`waitedMs`), so that the limit
// holds its own time, the clock's less that wait: up to `stretch` times the limit on the clock,
// and then `busy` says the machine kept it from its limit. With `limitFrom`, a promise, the limit
// counts from when it resolves (a host's reader coming), not from the start. With `mostBytes`, an
// answer longer than that is stopped there, its group killed, and `tooLong` set. `started` is
// called with the child once it runs (to close descriptors that only the child should hold),
// `ended` once the plugin's own process ended.
function launch(command, args, { env, cwd, stdio, limitMs, limitFrom = null, stretch = 1, mostBytes = Infinity, collect = collectAll, started = () => {}, ended = () => {} }) {
  return new Promise((resolve) => {
    const begin = process.hrtime.bigint();
    const ms = () => Number(process.hrtime.bigint() - begin) / 1e6;
    let child;
    try {
      child = spawn(command, args, { env, cwd, stdio, detached: true });
    } catch (error) {
      ended();
      resolve({ error, code: null, signal: null, timedOut: false, ms: 0, stdout: null, output: null, stderr: Buffer.alloc(0) });
      return;
    }
    const out = child.stdout ? collect() : null;
    const err = [];
    let written = 0;
    let tooLong = false;
    if (child.stdout)
      child.stdout.on('data', (chunk) => {
        written += chunk.length;
        if (tooLong) return;
        tooLong = written > mostBytes;
        if (tooLong) killGroup(child);
        out.push(tooLong ? chunk.subarray(0, chunk.length - (written - mostBytes)) : chunk);
      });
    if (child.stderr) child.stderr.on('data', (chunk) => err.push(chunk));
    running.add(child);
    started(child);
    let exit = null;
    let failure = null;
    let limit = null;
    let grouped = false;
    let left = false;
    let busy = false;
    let waitedMs = null;
    let timer = null;
    let origin = 0; // when the limit started counting (ms), and what had been waited for a CPU by then
    let waitedBefore = 0;
    let grace = null;
    let done = false;
    const exited = (code, signal) => {
      if (exit) return;
      exit = { code, signal, ms: ms() };
      running.delete(child);
      ended();
    };
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      clearTimeout(grace);
      exited(null, null);
      // Whatever the plugin left in its group, holding nothing the host reads, goes with it.
      if (!limit) killGroup(child);
      const output = out ? out.end() : null;
      resolve({
        ...exit,
        error: failure,
        timedOut: limit !== null,
        limit,
        grouped,
        left,
        busy,
        waitedMs,
        tooLong,
        stdout: output ? output.bytes : null,
        output,
        stderr: Buffer.concat(err),
      });
    };
    // A timer's callback runs before the I/O that came meanwhile is read: what has come is read
    // first, then judged. Pipes that have been read to their end close a turn later.
    const afterIo = (then) => () => setImmediate(then);
    const readToEnd = () => [child.stdout, child.stderr].every((stream) => !stream || stream.readableEnded || stream.destroyed);
    const atLimit = () => {
      if (done) return;
      if (exit && readToEnd()) {
        timer = setTimeout(afterIo(atLimit), LOOK_MS); // 'close' is on its way
        return;
      }
      const waited = !exit && stretch > 1 ? waitedForCpu(child.pid) : null;
      if (waited !== null) {
        waitedMs = waited - waitedBefore;
        const own = ms() - origin - waitedMs;
        if (own < limitMs && ms() - origin < limitMs * stretch) {
          timer = setTimeout(afterIo(atLimit), Math.max(limitMs - own, LOOK_MS));
          return;
        }
        busy = own < limitMs;
      }
      limit = exit ? 'held' : 'running';
      grouped = exit !== null && groupAlive(child) === true;
      killGroup(child);
      grace = setTimeout(
        afterIo(() => {
          if (done) return;
          // Still open with the group gone: held by a process that had left it.
          left = !readToEnd() && groupAlive(child) === false;
          child.stdout?.destroy();
          child.stderr?.destroy();
          finish();
        }),
        GRACE_MS,
      );
    };
    const startLimit = () => {
      if (done) return;
      origin = ms();
      waitedBefore = (stretch > 1 && waitedForCpu(child.pid)) || 0;
      timer = setTimeout(afterIo(atLimit), limitMs);
    };
    if (limitFrom) limitFrom.then(startLimit);
    else startLimit();
    child.on('error', (error) => (failure = error));
    child.on('exit', exited);
    // 'close' comes when the process has exited and its pipes are shut.
    child.on('close', finish);
  });
}

// How many of the processes started here are awake: all of them where /proc does not show it.
const awake = () => (canSee ? [...running].filter((child) => !asleep(child.pid)).length : running.size);

// Runs `commandLine` (a program, or a launcher and its arguments, then the program) once with
// `args` in `env` and waits for it, up to `limitMs`: for the checks and the bench, which ask one
// question at a time. Returns spawnSync's result.
function runOnce(commandLine, args, env, limitMs = 20000) {
  const [command, ...launcherArgs] = commandLine;
  return spawnSync(command, [...launcherArgs, ...args], { env, timeout: limitMs, killSignal: 'SIGKILL', maxBuffer: 1 << 28 });
}

module.exports = { hostEnvironment, launch, runOnce, awake, stopAll, GRACE_MS };
