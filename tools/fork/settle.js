'use strict';
// What an update does after git's merge, where git cannot know what a fork is:
//   - the README and .upstream are the fork's own: the upstream's changes to them are left out;
//   - the upstream plugin's own checks (test/**/UPSTREAM.test.js) are not the fork's to keep;
//   - the upstream's source file, src/plugin_UPSTREAM.cpp, is the fork's src/plugin_NAME.cpp: where
//     git's rename detection has not paired them (a fork that rewrote most of its file), the
//     upstream's change is merged into the fork's file three-way all the same, and recorded in
//     git's index as git records a merge of its own, a conflict as a conflict;
//   - the golden answers are never merged: the fork's stay through the merge, and are made anew
//     from the merged tree (make golden, which stages them while a merge is under way), so that the
//     diff it prints is the whole of what the update changes in them;
//   - the pictures are never merged line by line: where both sides changed one, the fork's stays,
//     and they are retaken from the merged build where Chromium is at hand.
// What git does not track is the author's: nothing here stages, writes over or removes it, so that
// `git merge --abort` leaves it as it was.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { UPSTREAM_FILE, sourceOf, ownCheck, git, pluginNameAt } = require('./git.js');
const { pictureDriver } = require('../author/browser.js');

const README = 'README.md';
const GOLDEN = 'test/golden';
const PICTURE = /^docs\/[^/]*\.png$/;
// What cannot shape an answer: the documents, the GitHub workflows, the plugin's own checks and
// golden answers, but for their table, and the kit's checks (the golden answers are the native
// build's, which nothing in checks/ goes into, asked and written by tools/). Anything else can:
// the build reads src/, platform/ and the Makefile and runs the kit's scripts (tools/build/), and
// a kit file may join them any day. An update that brings a change to any of it makes the golden
// answers anew.
const NO_ANSWER_INPUT = /^(docs\/|\.github\/|README\.md$|checks\/|test\/(?!golden\.js$))/;
// What takes the pictures, and shows the page in them, besides the page and answers themselves.
const PICTURE_TOOLS = /^tools\/author\//;
const NO_OBJECT = '0'.repeat(40);

const lines = (text) => text.split('\n').filter(Boolean);
// The unmerged paths, in git's order, each with its kind as git status shows it: the versions git
// keeps of it (1 the merge base's, 2 the fork's, 3 the upstream's) tell which.
const KINDS = { 123: 'UU', 23: 'AA', 12: 'UD', 13: 'DU', 1: 'DD', 2: 'AU', 3: 'UA' };
function unmergedKinds(root) {
  const stages = new Map();
  for (const entry of git(root, ['ls-files', '-u', '-z'], { raw: true }).out.split('\0').filter(Boolean)) {
    const [info, file] = entry.split('\t');
    stages.set(file, `${stages.get(file) ?? ''}${info.split(' ')[2]}`);
  }
  return new Map([...stages].map(([file, held]) => [file, KINDS[[...held].sort().join('')]]));
}
const unmerged = (root) => [...unmergedKinds(root).keys()];
// The paths under `where` that the merge changed, added or removed, conflicts included.
const changedBy = (root, where) => [...new Set([
  ...lines(git(root, ['diff', '--cached', '--name-only', '--no-renames', 'HEAD', '--', where]).out),
  ...lines(git(root, ['diff', '--name-only', '--diff-filter=U', '--', where]).out),
])];

// Puts back the fork's own version of each of `files`, or its absence.
function keepOurs(root, files) {
  if (files.length === 0) return;
  const inHead = new Set(lines(git(root, ['ls-tree', '-r', '--name-only', 'HEAD', '--', ...files]).out));
  const had = files.filter((file) => inHead.has(file));
  const added = files.filter((file) => !inHead.has(file));
  if (had.length > 0) git(root, ['checkout', 'HEAD', '--', ...had]);
  if (added.length > 0) git(root, ['rm', '-q', '-f', '--ignore-unmatch', '--', ...added]);
}

// Merges the upstream's change of its source file into the fork's, where git has not paired them,
// and records the result as git records a merge of its own: the file staged when the change merges,
// and otherwise the file with git's markers (labelled as git labels them) in the working tree and
// unmerged in the index, with the three versions git keeps of a conflict: 1 the upstream's source
// at the merge base, 2 the fork's, 3 the upstream's now. So git status says "both modified", git
// commit refuses it, git merge --abort puts it back and git mergetool opens it. The upstream's own
// path leaves the index and the working tree.
function followSource(root, name, upstream) {
  const theirs = sourceOf(upstream.from);
  const ours = sourceOf(name);
  const staged = git(root, ['ls-files', '-s', '--', theirs, ours]).out;
  if (name === upstream.from || !staged.includes(`\t${theirs}`) || !staged.includes(`\t${ours}`)) return;
  const base = git(root, ['merge-base', 'HEAD', 'MERGE_HEAD']).out;
  const baseSource = sourceOf(pluginNameAt(root, base) ?? upstream.from);
  const abbreviated = (rev, length) => git(root, ['rev-parse', `--short${length ? `=${length}` : ''}`, rev]).out;
  // [stage, where git keeps that version, git's label for it]; make update names the upstream's
  // commit to git merge by 12 characters, which git's own labels show.
  const versions = [
    [1, `${base}:${baseSource}`, `${abbreviated(base)}:${baseSource}`],
    [2, `HEAD:${ours}`, `HEAD:${ours}`],
    [3, `MERGE_HEAD:${theirs}`, `${abbreviated('MERGE_HEAD', 12)}:${theirs}`],
  ].map(([stage, version, label]) => ({ stage, label, object: git(root, ['rev-parse', '-q', '--verify', version]).out }));
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'update-'));
  let merged;
  try {
    const files = versions.map(({ stage, object }) => {
      const file = path.join(scratch, `${stage}`);
      fs.writeFileSync(file, object ? spawnSync('git', ['cat-file', 'blob', object], { cwd: root }).stdout : '');
      return file;
    });
    // git merge-file takes the fork's version, then the base, then the upstream's.
    const order = [1, 0, 2];
    const labels = order.flatMap((i) => ['-L', versions[i].label]);
    merged = spawnSync('git', ['merge-file', '-p', '--diff3', ...labels, ...order.map((i) => files[i])], { cwd: root });
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  if (merged.status === null || merged.status > 127) throw new Error(`git merge-file could not merge ${theirs} into ${ours}: ${merged.stderr}`);
  const mode = staged.split('\n').find((entry) => entry.endsWith(`\t${ours}`)).split(' ')[0];
  fs.writeFileSync(path.join(root, ours), merged.stdout);
  fs.rmSync(path.join(root, theirs), { force: true });
  const entries = [`0 ${NO_OBJECT}\t${theirs}`, `0 ${NO_OBJECT}\t${ours}`];
  // Where the upstream renamed its source too, git leaves the name both sides renamed it from
  // deleted on both (DD): both renames are followed here, so that name goes.
  if (unmergedKinds(root).get(baseSource) === 'DD') entries.push(`0 ${NO_OBJECT}\t${baseSource}`);
  if (merged.status !== 0) entries.push(...versions.filter(({ object }) => object).map(({ stage, object }) => `${mode} ${object} ${stage}\t${ours}`));
  git(root, ['update-index', '--index-info'], { input: `${entries.join('\n')}\n` });
  if (merged.status === 0) git(root, ['add', '--', ours]);
}

// Retakes the pictures in a scratch folder, and puts in docs/ those of them git tracks there, staged:
// an untracked file of docs/ is neither written over nor staged. Returns whether they were taken.
function retakePictures(root, driver) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'update-pictures-'));
  try {
    const quiet = { cwd: root, stdio: 'ignore', timeout: 180000 };
    const env = { ...process.env, NODE_PATH: path.dirname(driver) };
    if (spawnSync('make', ['-s'], quiet).status !== 0 ||
      spawnSync(process.execPath, ['tools/author/screenshots.js', scratch], { ...quiet, env }).status !== 0) return false;
    const tracked = new Set(lines(git(root, ['ls-files', '--', 'docs']).out));
    const taken = fs.readdirSync(scratch).map((file) => `docs/${file}`).filter((file) => PICTURE.test(file) && tracked.has(file));
    for (const file of taken) fs.copyFileSync(path.join(scratch, path.basename(file)), path.join(root, file));
    if (taken.length > 0) git(root, ['add', '--', ...taken]);
    return true;
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// Makes the golden answers anew where the merge changed anything they may come from (make golden
// stages its answers, a merge being under way), and the pictures where the answers or the tools
// that take them changed. Returns { failed } and notes on what was done.
function remake(root, say) {
  const changed = lines(git(root, ['diff', '--cached', '--name-only', 'HEAD']).out);
  const notes = [];
  if (changed.some((file) => !NO_ANSWER_INPUT.test(file))) {
    say('update: the golden answers, made anew from the merged tree:');
    if (spawnSync('make', ['-s', 'golden'], { cwd: root, stdio: 'inherit' }).status !== 0) return { failed: true, notes };
  }
  const answered = git(root, ['diff', '--cached', '--quiet', 'HEAD', '--', GOLDEN]).status === 1;
  if (answered || changed.some((file) => PICTURE_TOOLS.test(file))) {
    // Chromium, and the browser driver that make test installs.
    const driver = pictureDriver(root);
    notes.push(driver && retakePictures(root, driver) ? 'the pictures in docs/ are retaken from the merged build'
      : 'make screenshots retakes the pictures in docs/, once make test has installed what it needs');
  }
  return { failed: false, notes };
}

// Settles the merge git has made in `root` for the fork `name`; returns { conflicts, notes }, the
// conflicts as a map of each unmerged path to its kind.
function settle(root, { name, upstream }) {
  const notes = [];
  // A fork made by the earlier make fork has no .upstream until the update that adopts it brings one.
  const own = [README, ...(git(root, ['cat-file', '-e', `HEAD:${UPSTREAM_FILE}`]).ok ? [UPSTREAM_FILE] : [])];
  for (const file of own)
    if (changedBy(root, file).length > 0) {
      keepOurs(root, [file]);
      notes.push(`${file} is this plugin's own: the upstream's changes to it are left out`);
    }
  if (name !== upstream.from) {
    const own = lines(git(root, ['ls-files']).out).filter((file) => ownCheck(upstream.from).test(file));
    for (const file of new Set(own)) git(root, ['rm', '-q', '-f', '--', file]);
  }
  followSource(root, name, upstream);
  keepOurs(root, [...changedBy(root, GOLDEN), ...unmerged(root).filter((file) => PICTURE.test(file))]);
  const conflicts = unmergedKinds(root);
  if (conflicts.size > 0)
    notes.push('the golden answers stay as they were until the conflicts are resolved; make golden then makes them anew, shows all that changed in them and stages it');
  return { conflicts, notes };
}

// What each kind of unmerged file that holds no markers is, and the steps that resolve it.
const STEPS = {
  UU: (file) => `both sides changed it, and git cannot merge it line by line: yours stands here; git checkout --theirs ${file} takes the upstream's; then git add ${file}`,
  AA: (file) => `both sides added it, and git cannot merge it line by line: yours stands here; git checkout --theirs ${file} takes the upstream's; then git add ${file}`,
  UD: (file) => `you changed it and the upstream deleted it: yours stands here, without markers; git add ${file} keeps it, git rm ${file} deletes it`,
  DU: (file) => `you deleted it and the upstream changed it: the upstream's stands here, without markers; git rm ${file} keeps it deleted, git add ${file} takes it`,
  DD: (file) => `both sides deleted it, each renaming it (git status lists the names it has now, as added by us and by them): git rm ${file}`,
  AU: (file) => `your rename of a file that the upstream renamed otherwise or deleted: git add ${file} keeps it, git rm ${file} drops it`,
  UA: (file) => `the upstream's rename of a file that you renamed otherwise or deleted: git add ${file} takes it, git rm ${file} drops it`,
};

// Shows each unmerged file of `conflicts` (a map of path to kind): where one holds both sides, up
// to `most` lines of each, and how many lines more there are where it shows fewer; where one holds
// no markers, what it is and the steps that resolve it. Returns the files that hold markers.
function showConflicts(root, conflicts, say, most = 40) {
  const marked = [];
  for (const [file, kind] of conflicts) {
    const full = path.join(root, file);
    const inside = [];
    if (/^(UU|AA)$/.test(kind) && fs.existsSync(full)) {
      let open = false;
      fs.readFileSync(full, 'utf8').split('\n').forEach((line, index) => {
        if (/^<{7} /.test(line)) open = true;
        if (open) inside.push(`  ${file}:${index + 1}: ${line}`);
        if (/^>{7} /.test(line)) open = false;
      });
    }
    if (inside.length === 0) {
      say(`  ${file} (${kind}): ${STEPS[kind](file)}`);
      continue;
    }
    marked.push(file);
    for (const line of inside.slice(0, most)) say(line);
    if (inside.length > most) say(`  ${file}: ${inside.length - most} more lines between its markers (git diff ${file} shows them all)`);
  }
  return marked;
}

module.exports = { settle, remake, showConflicts };
