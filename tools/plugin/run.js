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
//
// Windows has no process groups: there a plugin is ended at the limit with the tree of processes it
// started (killTrees), and one that it left after it ended itself is killed only where the system
// still names it as the plugin's child.
const { spawn, spawnSync } = require('node:child_process');
const { asleep, canSee, waitedForCpu } = require('./waiting');

const GRACE_MS = 200; // after the group is killed at the limit: time for the output to close
const LOOK_MS = 50; // the least time between two looks at a run stretched past the limit
const WINDOWS = process.platform === 'win32';
const running = new Set(); // process groups still alive

// Runs a command of Windows' own, quietly: at once when `sync`, else in the background; hands
// `then` its exit status and what it wrote. A process that it starts (a service of Wine's) may
// inherit its output and hold it: what came is taken once it has exited, and a little after.
const SYSTEM_MS = 3000;
function system(command, args, sync, then) {
  const options = { stdio: ['ignore', 'pipe', 'pipe'], windowsHide: true };
  if (sync) {
    const done = spawnSync(command, args, { ...options, timeout: SYSTEM_MS });
    return then(done.status, Buffer.concat([done.stdout || Buffer.alloc(0), done.stderr || Buffer.alloc(0)]));
  }
  const child = spawn(command, args, options);
  const chunks = [];
  let over = false;
  const finish = (status) => {
    if (over) return;
    over = true;
    child.stdout.destroy();
    child.stderr.destroy();
    then(status, Buffer.concat(chunks));
  };
  child.stdout.on('data', (chunk) => chunks.push(chunk));
  child.stderr.on('data', (chunk) => chunks.push(chunk));
  child.on('error', () => finish(null));
  child.on('exit', (status) => setTimeout(() => finish(status), GRACE_MS).unref());
  child.on('close', finish);
}

// The processes `pids` and all their descendants, from WMI's list of every process and its parent
// (UTF-16 where wmic writes to a pipe). A process keeps its parent's id when the parent has ended.
function treeOf(pids, listing) {
  const text = listing.includes(0) ? listing.toString('utf16le') : listing.toString('latin1');
  const children = new Map();
  for (const [, parent, pid] of text.matchAll(/^\D*(\d+)\s+(\d+)\s*$/gm)) children.set(parent, [...(children.get(parent) || []), pid]);
  const tree = pids.map(String);
  for (let i = 0; i < tree.length; i++) tree.push(...(children.get(tree[i]) || []).filter((pid) => !tree.includes(pid)));
  return tree.map(Number);
}

// Kills the processes `pids` and every process they started, on Windows: taskkill /T while it
// takes it; where it does not (Wine's taskkill has no /T) or finds no tree (the plugin has ended),
// each process of the tree WMI lists. In the background, unless `sync`; `killing` holds what is
// still to be killed, for a checker that ends meanwhile.
let taskkillTree = true;
const killing = new Set();
function killTrees(pids, sync = false) {
  if (pids.length === 0) return;
  pids.forEach((pid) => killing.add(pid));
  const done = () => pids.forEach((pid) => killing.delete(pid));
  const byWmi = () =>
    system('wmic', ['process', 'get', 'ParentProcessId,ProcessId'], sync, (status, listing) => {
      for (const pid of treeOf(pids, listing))
        try {
          process.kill(pid);
        } catch {
          // Already gone.
        }
      done();
    });
  if (!taskkillTree) return byWmi();
  system('taskkill', ['/T', '/F', ...pids.flatMap((pid) => ['/PID', String(pid)])], sync, (status, said) => {
    if (status === 0) return done();
    if (/option/i.test(said.toString('latin1'))) taskkillTree = false;
    byWmi();
  });
}

// On Windows the trees to kill are gathered for a turn of the event loop, so that the runs that
// meet their limit together cost one taskkill.
const doomed = new Set();
function killTreeSoon(pid) {
  if (doomed.size === 0)
    setImmediate(() => {
      const pids = [...doomed];
      doomed.clear();
      killTrees(pids);
    });
  doomed.add(pid);
}

function killGroup(child) {
  if (WINDOWS) return child.pid && killTreeSoon(child.pid);
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    // Already gone.
  }
}

// Whether a process of `child`'s group is alive; null where the system does not tell.
function groupAlive(child) {
  if (WINDOWS) return null;
  try {
    process.kill(-child.pid, 0);
    return true;
  } catch (error) {
    return { ESRCH: false, EPERM: true }[error.code] ?? null;
  }
}

// Resolves once the trees that were being killed in the background are gone (on Windows, where a
// file a plugin holds open cannot be removed), or after `mostMs`.
async function killed(mostMs = 5000) {
  for (const until = Date.now() + mostMs; (doomed.size || killing.size) && Date.now() < until; ) await new Promise((resolve) => setTimeout(resolve, LOOK_MS));
}

// Kills every plugin started here that still runs, with its group: for a command that is stopped.
const stopAll = () => (WINDOWS ? killTrees([...[...running].map((child) => child.pid), ...doomed, ...killing].filter(Boolean), true) : running.forEach(killGroup));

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
// `ended` once the plugin's own process ended. With `reader`, the standard output pipe is handed
// to it to read, late or never, instead of being collected (output and stdout are then null).
function launch(command, args, { env, cwd, stdio, limitMs, limitFrom = null, stretch = 1, mostBytes = Infinity, collect = collectAll, reader = null, started = () => {}, ended = () => {} }) {
  return new Promise((resolve) => {
    const begin = process.hrtime.bigint();
    const ms = () => Number(process.hrtime.bigint() - begin) / 1e6;
    let child;
    try {
      // Its own process group; on Windows, where a detached process gets a console of its own, none.
      child = spawn(command, args, { env, cwd, stdio, detached: !WINDOWS, windowsHide: true });
    } catch (error) {
      ended();
      resolve({ error, code: null, signal: null, timedOut: false, ms: 0, stdout: null, output: null, stderr: Buffer.alloc(0) });
      return;
    }
    const out = child.stdout && !reader ? collect() : null;
    const err = [];
    let written = 0;
    let tooLong = false;
    if (child.stdout && reader) reader(child.stdout);
    else if (child.stdout)
      child.stdout.on('data', (chunk) => {
        written += chunk.length;
        if (tooLong) return;
        tooLong = written > mostBytes;
        if (tooLong) killGroup(child);
        out.push(tooLong ? chunk.subarray(0, chunk.length - (written - mostBytes)) : chunk);
      });
    if (child.stderr) child.stderr.on('data', (chunk) => err.push(chunk));
    running.add(child);
    startedAt.set(child, Date.now());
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
      // Whatever the plugin left in its group, holding nothing the host reads, goes with it (not on
      // Windows, which has no group to name it by, and would take a taskkill for every run).
      if (!limit && !WINDOWS) killGroup(child);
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

// How many of the processes started here are awake. Where /proc does not show it (Windows), those
// in their first quarter of a second, the start-up that takes an interpreter the CPU: a plugin
// still running after it mostly waits (on a pipe, a timer, or for ever), or spins, which its time
// limit judges.
const STARTING_MS = 250;
const startedAt = new WeakMap();
const awake = () =>
  canSee ? [...running].filter((child) => !asleep(child.pid)).length : [...running].filter((child) => Date.now() - startedAt.get(child) < STARTING_MS).length;

// Runs `commandLine` (a program, or a launcher and its arguments, then the program) once with
// `args` in `env` and waits for it, up to `limitMs`: for the checks and the bench, which ask one
// question at a time. Returns spawnSync's result.
function runOnce(commandLine, args, env, limitMs = 20000) {
  const [command, ...launcherArgs] = commandLine;
  return spawnSync(command, [...launcherArgs, ...args], { env, timeout: limitMs, killSignal: 'SIGKILL', maxBuffer: 1 << 28 });
}

module.exports = { hostEnvironment, launch, runOnce, awake, stopAll, killed, GRACE_MS };
