'use strict';
// One check of a plugin: makes every run that the chosen rules judge (each once, side by side,
// with the runs that other hosts' answers are held against made twice), then judges them rule by
// rule, and runs the rules that need the plugin to themselves (a real server, the timing) once the
// other runs are done, while the slow readers still hold theirs back.
const { RUNS } = require('./requests');
const { runDirect } = require('./direct');
const { runHostile } = require('./hostile');
const { replayLine } = require('./show');
const { answerOf } = require('./rules/judging');
const { awake } = require('../plugin/run');
const { startError } = require('./program');
const { notHere } = require('./here');

// Runs at once: SIDE_BY_SIDE awake, and more while some of them sleep (on a pipe, a timer, or for
// ever, costing nothing), up to MOST_AT_ONCE plugins alive, so that a plugin that hangs on every
// run is checked in a few time limits, not in one for every eighth run, and an interpreter that
// takes the CPU to start is never started so many times at once that it cannot start within the
// limit. A run whose plugin has ended counts no more, though a process it left may hold its
// output to the limit: a plugin that leaves one on every run is checked in one time limit.
const SIDE_BY_SIDE = 8;
const MOST_AT_ONCE = 48;
const LOOK_MS = 100;
// A run that the machine's load kept waiting for a CPU is given that time, so that the limit holds
// the plugin's own time, up to this many times the limit on the clock; past that the machine was
// too busy to judge it.
const STRETCH = 3;

// Calls `work(item, ended)` on each item, in order, as wide as above; `work` calls `ended` once the
// plugin's own process has ended. Returns a promise for each item, resolved when its work is done.
function inPool(items, work) {
  let next = 0;
  let pending = 0;
  let alive = 0;
  const settle = [];
  const done = items.map(() => new Promise((resolve) => settle.push(resolve)));
  const look = setInterval(() => fill(), LOOK_MS);
  const fill = () => {
    let busy = alive < SIDE_BY_SIDE ? alive : awake();
    while (next < items.length && alive < MOST_AT_ONCE && busy < SIDE_BY_SIDE) {
      const at = next++;
      pending++;
      alive++;
      busy++;
      let over = false;
      const ended = () => {
        if (over) return;
        over = true;
        alive--;
        fill();
      };
      work(items[at], ended).then(() => {
        ended();
        pending--;
        settle[at]();
        fill();
      });
    }
    if (next === items.length && pending === 0) clearInterval(look);
  };
  fill();
  return done;
}

// The runs that `rules` need, and how many times each is made; none that this system cannot make.
function plan(rules) {
  const times = new Map();
  const want = (name, count) => times.set(name, Math.max(times.get(name) || 0, count));
  for (const run of RUNS.filter((one) => !notHere(one))) {
    if (!rules.some((rule) => rule.applies && rule.applies(run))) continue;
    want(run.name, run.reference ? 2 : 1);
    if (run.of) want(run.of, 2);
  }
  // A rule's `needs` are direct runs it holds other answers against: made twice.
  for (const rule of rules) for (const name of rule.needs || []) want(name, 2);
  return RUNS.filter((run) => times.has(run.name) && !notHere(run)).map((run) => ({ run, times: times.get(run.name) }));
}

// Judges `rule` on every run it applies to; returns its findings, how many runs it judged, the
// titles of those the machine was too busy to judge, and why this system made none of the others
// (`unmade`: reason → titles). A run cut off at the limit is judged by the rules on the time alone;
// a refusal, where the request called for an answer, by the gate's.
function judgeRuns(rule, results, context) {
  const findings = [];
  const busy = [];
  const unmade = new Map();
  let judged = 0;
  for (const run of RUNS) {
    if (rule.applies(run) && notHere(run)) unmade.set(notHere(run), [...(unmade.get(notHere(run)) || []), run.title]);
    if (!rule.applies(run) || !results.has(run.name)) continue;
    const made = results.get(run.name);
    const result = made.find((one) => !one.busy) || made[0];
    if (result.error) continue;
    if (result.busy) busy.push(run.title);
    if (result.busy || (result.timedOut && !rule.timeouts)) continue;
    if (rule.answers && run.gate !== 'refused' && answerOf(result).status === 401) continue;
    judged++;
    const finding = rule.judge(result, run, context);
    if (finding) findings.push({ run: run.title, ...finding, replay: replayLine(context.plugin, run, rule.id) });
  }
  return { findings, judged, busy, unmade };
}

const some = (titles) => `${titles.slice(0, 3).join('; ')}${titles.length > 3 ? '; ...' : ''}`;

// What judgeRuns() found, as a rule's outcome: a rule that the machine kept from judging some of
// its runs does not pass; one whose runs this system cannot make is skipped, saying why.
function judged(rule, results, context) {
  const { findings, judged: count, busy, unmade } = judgeRuns(rule, results, context);
  const tooBusy = busy.length && `the machine was too busy to judge ${busy.length} of its runs: ${some(busy)}`;
  const reasons = [...unmade].map(([why, titles]) => `${why} (${titles.length} run${titles.length > 1 ? 's' : ''}: ${some(titles)})`);
  const notMade = reasons.length ? [`not made on this system: ${reasons.join('; ')}`] : [];
  if (findings.length) return { findings, notes: [...(tooBusy ? [`not judged: ${tooBusy}`] : []), ...notMade] };
  if (tooBusy) return { findings, skip: tooBusy, notes: notMade };
  if (count > 0) return { findings, notes: notMade };
  if (reasons.length) return { findings, skip: reasons.join('; ') };
  return { findings, skip: `no run it judges could be judged: each was cut off at the time limit${rule.answers ? ', refused (the gate rules judge that)' : ''} or did not start` };
}

// The status a rule's outcome gives: a must-rule's findings fail the check, a should-rule's warn
// (fail when `strict`, or when the outcome is a `verdict` the author asked for); a rule that judged
// nothing is skipped; `info` is a report, no verdict.
function statusOf(rule, outcome, strict) {
  if (outcome.skip) return 'skip';
  if (outcome.findings.length > 0) return rule.level === 'must' || strict || outcome.verdict ? 'fail' : 'warn';
  return outcome.info ? 'info' : 'pass';
}

// Checks `plugin` against `rules`; resolves to { results: per rule, runs, problems }. `problems`
// are what keeps a check from a verdict: a plugin that could not be started, or answered nothing;
// a machine too busy to judge a run.
async function check(plugin, rules, { directory, limitMs, strict = false, maxCost = null }) {
  const results = new Map();
  // The slow readers first: they hold their runs back longest.
  const jobs = plan(rules)
    .flatMap(({ run, times }) => Array.from({ length: times }, () => run))
    .sort((a, b) => (b.host === 'slow') - (a.host === 'slow'));
  const made = new Map(jobs.map((run) => [run.name, []]));
  const context = {
    plugin,
    results,
    directory,
    limitMs,
    limitSeconds: limitMs / 1000,
    maxCost,
    // The answers (collected) of the direct runs of `name` that ended within the limit.
    references: (name) => (results.get(name) || []).filter((result) => !result.timedOut && result.output).map((result) => result.output),
  };
  // The same, once every run of `name` is done.
  const referencesOnceMade = (name) => Promise.all(made.get(name) || []).then(() => context.references(name));
  const done = inPool(jobs, async (run, ended) => {
    const options = { directory, limitMs, stretch: STRETCH, ended, references: referencesOnceMade };
    const result = run.host ? await runHostile(plugin, run, options) : await runDirect(plugin, run, options);
    if (!results.has(run.name)) results.set(run.name, []);
    results.get(run.name).push(result);
  });
  jobs.forEach((run, i) => made.get(run.name).push(done[i]));
  await Promise.all(done.filter((_, i) => jobs[i].host !== 'slow'));

  const problems = [];
  const started = () => [...results.values()].flat();
  const unstarted = started().find((result) => result.error);
  if (unstarted) problems.push(`nothing checked: the plugin could not be started: ${startError(unstarted.error)}`);
  // A plugin that never started as the host starts it is said to be so once, not once a rule.
  const directs = plan(rules).filter(({ run }) => !run.host).flatMap(({ run }) => results.get(run.name));
  if (unstarted && directs.every((result) => result.error)) {
    await Promise.all(done);
    return { results: [], runs: jobs.length, problems };
  }
  if (directs.length > 0 && directs.every((result) => !result.stdout || result.stdout.length === 0))
    problems.push(`nothing checked: the plugin wrote nothing on standard output in any of its ${directs.length} direct runs`);

  // The rules that run the plugin themselves, one at a time, while the slow readers wait (asleep,
  // costing nothing).
  const evaluated = new Map();
  for (const rule of rules.filter((one) => one.evaluate)) {
    const begin = Date.now();
    evaluated.set(rule.id, { ...(await rule.evaluate(context)), seconds: (Date.now() - begin) / 1000 });
  }
  await Promise.all(done);

  const outcomes = rules.map((rule) => {
    const begin = Date.now();
    const outcome = { findings: [], notes: [], ...(evaluated.get(rule.id) || judged(rule, results, context)) };
    const seconds = outcome.seconds ?? (Date.now() - begin) / 1000;
    return { id: rule.id, level: rule.level, title: rule.title, status: statusOf(rule, outcome, strict), ...outcome, seconds };
  });
  const busy = started().filter((result) => result.busy);
  if (busy.length)
    problems.push(
      `not judged: the machine was too busy: ${busy.length} run${busy.length > 1 ? 's' : ''} had not had the time limit of ${limitMs / 1000} s ` +
        `to themselves (the clock's time less their wait for a CPU) after ${STRETCH} times as long on the clock; check again on a quieter machine`,
    );
  if (!problems.length && outcomes.every((outcome) => outcome.status === 'skip')) problems.push('nothing checked: no rule could be judged');
  return { results: outcomes, runs: jobs.length, problems };
}

module.exports = { check, plan };
