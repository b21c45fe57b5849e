'use strict';
// What the system the checker runs on cannot hand a plugin as a host there would, run by run: on
// Windows, a non-blocking standard output, a device that refuses every write, a value whose bytes
// are not text, a variable longer than Windows holds. Elsewhere, nothing. A rule whose runs are all
// of these is skipped with the reason; one that judges others says which it could not.
const WINDOWS = process.platform === 'win32';
const LONGEST_VARIABLE = 32767; // characters in one environment variable of a Windows process

const NOT_ON_WINDOWS = {
  nonblocking: 'Windows hands a program no non-blocking standard output: its writes to a pipe wait for the reader',
  full: 'Windows has no device that refuses every write, as /dev/full does',
};
NOT_ON_WINDOWS['nonblocking-room'] = NOT_ON_WINDOWS.nonblocking;

// Why `run` cannot be made on this system (on Windows when `windows`), or null.
function notHere(run, windows = WINDOWS) {
  if (!windows) return null;
  if (NOT_ON_WINDOWS[run.host]) return NOT_ON_WINDOWS[run.host];
  if (run.raw) return 'Windows passes the environment as UTF-16 text: bytes that are not UTF-8 cannot be given as they are';
  if (Object.values(run.env).some((value) => value.length > LONGEST_VARIABLE))
    return `Windows holds an environment variable to ${LONGEST_VARIABLE} characters: a longer query cannot be given`;
  return null;
}

module.exports = { WINDOWS, notHere };
