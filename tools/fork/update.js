#!/usr/bin/env node
'use strict';
// Takes the upstream's later work into this fork with git's own merge. A fork shares its
// upstream's history, so an update is `git merge` of the upstream's commit, fetched from the
// address in .upstream (or FROM, which the merge then stages in .upstream), with git's rename
// detection and its record of what is still unmerged. The merge is left uncommitted, for the author
// to review, test and commit; `git merge --abort` or `git reset --hard` gives it up, FROM too, and
// the next update brings it again whole. Around the merge, what git cannot know of a fork
// (tools/fork/settle.js): its README is its own, its golden answers and pictures are made anew
// rather than merged, the upstream's own checks are not its to keep, and the upstream's source file
// is its own. What git does not track is the author's: where the merge would write over such a
// file, the update refuses before it starts, naming it.
//
// Nothing broken passes: conflict markers left in a tracked file stop it, as they stop make. A
// fork made by the earlier, renaming make fork (it has a .upstream.json) becomes one that shares
// the upstream's history with its first update (tools/fork/adopt.js).
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { command } = require('../cli.js');
const { nameIn } = require('../plugin/checkout.js');
const { UPSTREAM_FILE, git, pluginNameAt, inTheWay, readUpstream } = require('./git.js');
const { OLD_RECORD, readOldRecord, adopt } = require('./adopt.js');
const { settle, remake, showConflicts } = require('./settle.js');

const USAGE = `usage: make update [FROM=path or git address] [TO=commit, tag or branch] [CHECK=1]
   or: tools/fork/update.js [--from ADDRESS] [--to COMMIT] [--check]

Merges the upstream's later work into this fork, and leaves the merge for you to review
(git diff --cached), test (make test) and commit (git commit); git merge --abort gives it up.
  FROM    where the upstream is (a folder or a git address); the merge keeps it in ${UPSTREAM_FILE}
  TO      a branch, tag or commit of the upstream (its default branch when not given)
  CHECK   only say which of the upstream's commits are not taken yet (exit 1 if any)`;

const { values: given, say, fail } = command('update', USAGE, {
  options: { from: { type: 'string' }, to: { type: 'string' }, check: { type: 'boolean' } },
});
// The fork is the current folder: make update runs there, also as make -f KIT/Makefile update.
const root = process.cwd();
const MARKERS = path.join(__dirname, 'markers');
const short = (commit) => commit.slice(0, 12);
const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;
const lines = (text) => text.split('\n').filter(Boolean);
const GOLDEN = 'test/golden';

/* ==== Before anything changes ==== */

function preflight() {
  if (git(root, ['rev-parse', '--show-toplevel']).out !== fs.realpathSync(root) || !git(root, ['rev-parse', '-q', '--verify', 'HEAD']).ok)
    fail('run it at the top of the fork, a git repository with a commit');
  if (git(root, ['rev-parse', '-q', '--verify', 'MERGE_HEAD']).ok)
    fail('an update is under way and not yet committed: resolve what it lists, make golden, make test, git commit; or git merge --abort to give it up');
  const branch = git(root, ['symbolic-ref', '-q', '--short', 'HEAD']).out;
  if (!branch && !given.check)
    fail('HEAD is detached (on no branch), and a merge made here would be lost once you check out a branch: git switch to yours (git branch lists them), then make update');
  const markers = spawnSync(MARKERS, [], { cwd: root, encoding: 'utf8', stdio: ['ignore', 'ignore', 'pipe'] });
  process.stderr.write(markers.stderr ?? '');
  if (markers.status === 1) {
    // Listed as "  FILE:LINE:TEXT"; those that differ from HEAD are not committed.
    const files = [...new Set([...markers.stderr.matchAll(/^ {2}(.+?):\d+:/gm)].map(([, file]) => file))];
    if (files.some((file) => git(root, ['status', '--porcelain', '--', file]).out !== ''))
      fail('the working tree holds conflict markers (above) that are not committed, as a git stash pop or a merge that stopped leaves them: resolve them, then commit or stash your changes before the update');
    fail('the fork holds conflict markers (above), committed by mistake: resolve them and commit before the next update');
  }
  if (markers.status !== 0) fail('the check for conflict markers could not look (above), so the update does not start');
  if (!given.check && git(root, ['status', '--porcelain', '--untracked-files=no']).out !== '')
    fail('the working tree has uncommitted changes (git status): commit or stash them first, so that the update can be reviewed and undone on its own');
  return branch;
}

// The fork's other branches that have taken upstream work this one has not, up to `target`: where
// the updates before this one went. A branch of the upstream's own history is not the fork's.
function branchesAhead(branch, target) {
  return git(root, ['for-each-ref', '--format=%(refname:short)', 'refs/heads']).out.split('\n').filter((other) => {
    if (!other || other === branch || git(root, ['merge-base', '--is-ancestor', other, target]).ok) return false;
    const taken = git(root, ['merge-base', other, target]).out;
    return taken !== '' && !git(root, ['merge-base', '--is-ancestor', taken, 'HEAD']).ok;
  });
}

/* ==== The upstream ==== */

// Fetches every branch and tag of the upstream into refs/upstream/ (the fork's own branches and
// tags are left alone) and finds the commit to take. `named` says where the address comes from.
function fetchUpstream(address, to, named) {
  const before = new Map(lines(git(root, ['for-each-ref', '--format=%(refname) %(objectname)', 'refs/upstream/']).out).map((line) => line.split(' ')));
  const fetched = git(root, ['fetch', '-q', '--no-tags', '--prune', address,
    '+HEAD:refs/upstream/HEAD', '+refs/heads/*:refs/upstream/heads/*', '+refs/tags/*:refs/upstream/tags/*']);
  if (!fetched.ok) {
    // An address without "host:" or "scheme://" is a folder.
    const why = !/^[^/]*:/.test(address) && !fs.existsSync(address) ? 'there is no such folder' : fetched.error;
    fail(`cannot fetch the upstream from ${address}, which ${named} names: ${why}. Name its folder or git address with make update FROM=...`);
  }
  const commitOf = (rev) => git(root, ['rev-parse', '-q', '--verify', `${rev}^{commit}`]).out;
  const ref = (to === undefined ? ['refs/upstream/HEAD'] : [`refs/upstream/heads/${to}`, `refs/upstream/tags/${to}`]).find(commitOf);
  const target = ref ? commitOf(ref) : to !== undefined && /^[0-9a-f]{4,40}$/.test(to) ? commitOf(to) : '';
  if (!target) fail(to === undefined ? `${address} has no commit` : `${to} is not a branch, tag or commit of ${address}`);
  const from = pluginNameAt(root, target);
  if (!from || !git(root, ['cat-file', '-e', `${target}:tools/fork/update.js`]).ok)
    fail(`${address} at ${short(target)} is not a plugin of this kit: it has no src/plugin_NAME.cpp or no tools/fork/update.js`);
  return { address, target, from, label: to ?? 'its default branch', earlier: ref && before.get(ref) };
}

// The commits this fork took from the upstream that the upstream's history no longer holds: where
// the branch or tag it takes from held a commit at the last fetch that it does not hold now, it
// was rewritten, and those of its commits the fork has and the target has not are the ones dropped.
function dropped(upstream) {
  const { earlier, target } = upstream;
  if (!earlier || git(root, ['merge-base', '--is-ancestor', earlier, target]).ok) return [];
  const taken = git(root, ['merge-base', earlier, 'HEAD']).out;
  return taken ? commitsOf(`${target}..${taken}`) : [];
}

// The upstream's commits from `since` to the target, newest first, as "id subject".
const commitsOf = (range) => git(root, ['log', '--format=%h %s', range]).out.split('\n').filter(Boolean);

// Keeps FROM for the next update in .upstream, staged with the merge: committing the merge keeps
// it, and giving the merge up gives it up too.
function rememberAddress(address) {
  if (readUpstream(root) === address) return;
  fs.writeFileSync(path.join(root, UPSTREAM_FILE), `${address}\n`);
  git(root, ['add', UPSTREAM_FILE]);
  say(`update: ${UPSTREAM_FILE} now names ${address}, staged with the merge, so that once it is committed a plain make update takes from there`);
}

/* ==== The update ==== */

function check(upstream, pending) {
  if (pending.length === 0) {
    say(`update: up to date with ${upstream.address} (${short(upstream.target)})`);
    return 0;
  }
  say(`update: ${plural(pending.length, 'commit')} of ${upstream.address} not taken yet, to ${short(upstream.target)}; make update takes them:`);
  for (const line of pending) say(`  ${line}`);
  return 1;
}

// Starts git's merge of the upstream's commit, or ends saying why it did not start: first where a
// file git does not track stands where the merge would write (git's merge would stop on an
// untracked one, but write over an ignored one).
function merge(upstream, pending) {
  const blocking = inTheWay(root, upstream.target);
  if (blocking.length > 0) {
    const them = blocking.length === 1 ? 'it' : 'them';
    fail(`the update did not start: the upstream's work would overwrite ${blocking.join(', ')}, which git does not track here: ` +
      `move ${them} out of the way (or git add and commit ${them}), then make update again`);
  }
  say(`update: taking ${plural(pending.length, 'commit')} of plugin_${upstream.from} from ${upstream.address}, to ${short(upstream.target)}`);
  const message = `Take plugin_${upstream.from}'s work to ${short(upstream.target)}\n\nMerged with make update from ${upstream.address}.`;
  const merged = git(root, ['-c', 'merge.conflictStyle=diff3', 'merge', '--no-ff', '--no-commit', '-m', message, short(upstream.target)]);
  if (git(root, ['rev-parse', '-q', '--verify', 'MERGE_HEAD']).ok) return;
  // git lists the files in its way one a line, indented, after the line that says why.
  const stopped = /untracked working tree files would be (\w+) by merge:\n((?:\t.*\n)+)/.exec(merged.stderr);
  if (stopped) {
    const files = stopped[2].trim().split(/\n\t/);
    fail(`git merge stopped before it began: the upstream's work would ${stopped[1] === 'removed' ? 'remove' : 'overwrite'} ${files.join(', ')}, ` +
      `which git does not track here: move ${files.length === 1 ? 'it' : 'them'} out of the way (or git add and commit ${files.length === 1 ? 'it' : 'them'}), then make update again`);
  }
  fail(`git merge did not start: ${merged.error || merged.out.split('\n').pop()}`);
}

// Says what the merge did and what is left to do; makes the golden answers and the pictures anew
// when nothing is left unmerged. Returns the exit status.
function report({ conflicts, notes }) {
  const changed = lines(git(root, ['diff', '--cached', '--name-only', 'HEAD']).out).filter((file) => !conflicts.has(file));
  say(`update: merged, ${plural(changed.length, 'file')} changed (git diff --cached --stat lists them)` +
    (conflicts.size > 0 ? `, and ${plural(conflicts.size, 'file')} left unmerged` : ''));
  for (const note of notes) say(`update: ${note}`);
  if (conflicts.size > 0) {
    const marked = showConflicts(root, conflicts, say);
    say(`update: ${plural(conflicts.size, 'file')} to resolve (unmerged, as git status lists them): ${[...conflicts.keys()].join(', ')}`);
    if (marked.length > 0) {
      say(`update: in ${marked.length === conflicts.size ? 'each' : `each of ${marked.join(', ')}`}, from <<<<<<< to >>>>>>> stand your lines, the upstream's old ones (after |||||||)`);
      say('update: and its new ones (after =======): keep what is right, remove the markers, git add the file;');
    }
    if (marked.length < conflicts.size) say(`update: resolve ${marked.length > 0 ? 'each of the others' : 'each'} with git add or git rm, as said above;`);
    say('update: then make golden (it stages the answers it remakes), make test and git commit.');
    say('update: git merge --abort gives the update up; the next make update brings it again whole.');
    return 1;
  }
  const remade = remake(root, say);
  for (const note of remade.notes) say(`update: ${note}`);
  if (remade.failed) {
    say('update: the merge is clean, but its golden answers could not be made (above): put that right, then make golden, make test, git commit');
    return 1;
  }
  // Answer files of the author's that git does not track: left as they are, and read by make test.
  for (const draft of lines(git(root, ['ls-files', '--others', '--', `${GOLDEN}/*.txt`]).out))
    say(`update: ${draft}, which git does not track, is left as it was, out of the merge; while no row of test/golden.js names it, make test fails on it`);
  say(`update: review it with git diff --cached, run make test, then git commit (its message is ready);`);
  say('update: git merge --abort gives it up, and the next make update brings it again whole');
  return 0;
}

function main() {
  const branch = preflight();
  // Read before the merge, which may bring the upstream's source file in beside this plugin's.
  const name = nameIn(root);
  if (!name) fail('src/ holds no one file src/plugin_NAME.cpp, which names this plugin');
  const record = fs.existsSync(path.join(root, OLD_RECORD)) ? readOldRecord(root, fail) : null;
  const address = given.from ?? record?.upstream ?? readUpstream(root);
  if (!address) fail(`there is no ${UPSTREAM_FILE}, so where this plugin's upstream is is not known: make update FROM=<path or git address>`);
  const named = given.from !== undefined ? 'FROM' : record ? OLD_RECORD : UPSTREAM_FILE;
  const upstream = fetchUpstream(fs.existsSync(address) ? path.resolve(address) : address, given.to, named);

  if (record) {
    if (!git(root, ['cat-file', '-e', `${record.commit}^{commit}`]).ok)
      fail(`${OLD_RECORD} names ${short(record.commit)}, which ${upstream.address} does not have: name its upstream with FROM=`);
    if (!git(root, ['merge-base', '--is-ancestor', record.commit, upstream.target]).ok)
      fail(`${upstream.label} of ${upstream.address} does not contain ${short(record.commit)}, the commit this fork came from`);
    const pending = commitsOf(`${record.commit}..${upstream.target}`);
    if (given.check || pending.length === 0) return check(upstream, pending);
    say(`update: taking ${plural(pending.length, 'commit')} of plugin_${upstream.from} from ${upstream.address}, to ${short(upstream.target)};`);
    say(`update: this fork was made by the earlier make fork, and from this update on it shares the upstream's history`);
    adopt(root, upstream, record, fail);
  } else {
    // An address FROM changes is another upstream, whose history is not the one the fork took from.
    const lost = given.from === undefined || upstream.address === readUpstream(root) ? dropped(upstream) : [];
    if (lost.length > 0) {
      say(`update: note: the upstream's history was rewritten: ${upstream.address} (${upstream.label}) no longer holds ${plural(lost.length, 'commit')} that this fork took from it:`);
      for (const line of lost) say(`  ${line}`);
      say(`update: to the merge, their changes are this fork's own: it keeps them, and where the upstream changed the same lines since, shows them as your lines`);
    }
    const pending = commitsOf(`HEAD..${upstream.target}`);
    if (given.check || pending.length === 0) return check(upstream, pending);
    if (!git(root, ['merge-base', 'HEAD', upstream.target]).ok)
      fail(`${upstream.address} shares no history with this fork, so it is not the upstream the fork was made from: name that one with FROM=`);
    merge(upstream, pending);
  }
  const ahead = branchesAhead(branch, upstream.target);
  if (ahead.length > 0)
    say(`update: note: this merge goes into ${branch}, and ${ahead.join(', ')} has taken upstream work that ${branch} has not; to update ${ahead[0]} instead: git merge --abort, git switch ${ahead[0]}, make update`);
  let settled;
  try {
    settled = settle(root, { name, upstream });
    if (given.from !== undefined && !record) rememberAddress(upstream.address);
  } catch (error) {
    fail(`${error.message}; git merge --abort gives the update up`);
  }
  return report(settled);
}

process.exitCode = main();
