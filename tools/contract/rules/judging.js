'use strict';
// What the rules share: one reading of each answer, and the words for what came.
const { readAnswer, contentType, jsonBody, isJsonType, isHtmlType } = require('../answer');
const { showBytes, showText } = require('../show');

const readings = new WeakMap();
// The answer of a run's result, read once however many rules judge it.
function answerOf(result) {
  if (!readings.has(result)) readings.set(result, readAnswer(result.stdout || Buffer.alloc(0)));
  return readings.get(result);
}

const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;
const WAIT_SAID_MS = 500; // a wait for a CPU the words about a run name, from this long on

// How a run ended, in words: "exit 0", "killed by SIGSEGV", and at the time limit what was seen
// still going: the plugin itself, or, after it had exited, its output held open: by a process it
// left in its group (killed with it), or by one that left the group (the output stayed open once
// the group was gone, or /proc showed who held it).
function ending(result) {
  if (result.limit === 'running') {
    const waited = result.waitedMs >= WAIT_SAID_MS ? ` (${seconds(result.waitedMs)} of its time on the clock spent waiting for a CPU, not counted)` : '';
    const leftover = result.left ? '; a process that had left its process group (setsid, a daemon) still held the output, and was no longer waited for' : '';
    return `still running at the time limit${waited}: killed with every process it started${leftover}`;
  }
  if (result.limit === 'held') {
    const own = result.signal ? `killed by ${result.signal}` : `exit ${result.code}`;
    const ended = `the plugin ended (${own}) after ${seconds(result.ms)}`;
    const who = result.holders?.length ? ` (${result.holders.map(({ pid, name }) => `process ${pid}, ${name}`).join('; ')})` : '';
    if (result.left)
      return `${ended}, but a process it left behind${who} held its output open to the time limit: it had left the process group (setsid, a daemon): not killed, no longer waited for`;
    if (result.grouped) return `${ended}, but a process it left behind in its process group held its output open to the time limit: killed with the group`;
    return `${ended}, but its output stayed open to the time limit`;
  }
  if (result.signal) return `killed by ${result.signal}`;
  return `exit ${result.code}`;
}

// The words that open what came, where the answer is the gate's refusal: said first, whatever the
// rule looked for in it.
const REFUSAL = 'the refusal (Status: 401)';
const refused = (bytes) => readAnswer(bytes).status === 401;

// What came from a run: its standard output shown safely (named the refusal where it is one), and
// how it ended.
function came(result, output = result.output) {
  const bytes = output ? output.bytes : Buffer.alloc(0);
  return `${refused(bytes) ? `${REFUSAL}: ` : ''}${showBytes(bytes, undefined, output ? output.length : 0)}, ${ending(result)}`;
}

// The JSON value of an answer's body, read once: { value } or { problem, cut }, or { unread } for
// a body longer than the bytes kept of it.
const bodies = new WeakMap();
function jsonOf(result) {
  if (!bodies.has(result)) {
    const { body } = answerOf(result);
    bodies.set(result, result.output && body.length < result.output.bodyLength ? { unread: true } : jsonBody(body));
  }
  return bodies.get(result);
}

// The ordinary HTTP requests, each answered directly; the hostile inputs have rules of their own.
const isHttp = (run) => run.mode === 'http' && !run.host && !run.input;
const typeOf = (result) => contentType(answerOf(result));

// What is wrong with an answer that should be JSON, as { expected, came }, or null: it needs a
// JSON content type and a body of JSON. A body longer than the bytes kept of it is not read.
function notJson(result) {
  const type = typeOf(result);
  if (!isJsonType(type)) return { expected: 'Content-Type: application/json', came: `${refusalFirst(result)}Content-Type: ${type === undefined ? '(none)' : showText(type)}` };
  const json = jsonOf(result);
  if (json.problem) return { expected: 'a body of JSON', came: `${refusalFirst(result)}${json.problem}: ${showBytes(answerOf(result).body)}` };
  return null;
}
const refusalFirst = (result) => (answerOf(result).status === 401 ? `${REFUSAL}, ` : '');

// The same for the page: an HTML content type and a body.
function notHtml(result) {
  const type = typeOf(result);
  if (!isHtmlType(type)) return { expected: 'Content-Type: text/html', came: `${refusalFirst(result)}Content-Type: ${type === undefined ? '(none)' : showText(type)}` };
  if (answerOf(result).body.length === 0) return { expected: 'a body: the page', came: `${refusalFirst(result)}an empty body` };
  return null;
}

module.exports = { answerOf, ending, came, jsonOf, isHttp, typeOf, notJson, notHtml };
