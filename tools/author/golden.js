#!/usr/bin/env node
'use strict';
// Rewrites the golden answers in test/golden/ from a build, one file per question every plugin is
// asked and per row of test/golden.js, removes files that no row names, and prints what changed.
// Run as `make golden`, which builds first; read the diff before you commit it.
//
// It runs the native build, and writes the files every build shares and the native build's own.
// With PLUGIN_CMD (and tools/runner/with-wine, which sets it for the Windows build) it runs that build and
// writes only the files of the rows that name it in their perBuild: the shared files come from the
// native build, and where another build differs from them it says so and ends non-zero.
//
// While a merge is under way (make update), it stages the answers it writes and removes: the
// answers of the merged plugin are part of the merge's commit, and `git commit` takes them with the
// rest. Then a file of test/golden/ that git does not track is the author's, which `git merge
// --abort` would delete once staged: it is neither staged, written over nor removed, but named.
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { command } = require('../cli.js');

const USAGE = `usage: make golden
   or: [PLUGIN_CMD='command of another build'] tools/author/golden.js
Rewrites test/golden/ from the build (the native one, or PLUGIN_CMD's) and prints what changed.`;
command('golden', USAGE);
process.chdir(path.join(__dirname, '..', '..'));
const { commandLine } = require('../plugin/under-test.js');
const golden = require('./golden-answers.js');
const { REQUESTS, TABLE, build, buildWord, fileOf, defaultBuild, goldenCommand, answer, read, write, orphans, diff } = golden;

const say = (line) => console.log(line);
const relative = (file) => path.relative(process.cwd(), file);
const git = (...args) => spawnSync('git', args, { encoding: 'utf8' });
const merging = git('rev-parse', '-q', '--verify', 'MERGE_HEAD').status === 0;
// While a merge is under way: whether git tracks `file`, and the files written or removed.
const tracked = new Set(merging ? git('ls-files', '-z', '--', 'test/golden').stdout.split('\0') : []);
const untracked = (file) => merging && !tracked.has(relative(file)) && fs.existsSync(file);
const touched = [];
say(`golden answers of the ${build().join(' ')} build, ${commandLine.join(' ')}`);

let changed = 0;
let problems = 0;
for (const request of REQUESTS) {
  const file = fileOf(request);
  const word = buildWord(request);
  if (untracked(file)) {
    say(`${relative(file)}: not written: git does not track it, and during a merge make golden leaves such a file as it is: git add it, or move it away, then make golden again`);
    problems++;
    continue;
  }
  let after;
  try {
    after = answer(request);
  } catch (error) {
    say(`${relative(file)}: not written: ${error.message}`);
    problems++;
    continue;
  }
  const before = read(file);
  if (before === after) continue;
  if (word === undefined && !defaultBuild()) {
    say(`${relative(file)}: not written, this build answers otherwise (- golden, + this build):\n${diff(before ?? '', after)}`);
    say(`  if it does on purpose, add perBuild: ['${build()[0]}'] to the row '${request.name}' in ${TABLE} and run this again;`);
    say('  the files every build shares are written by make golden');
    problems++;
    continue;
  }
  write(file, after);
  touched.push(relative(file));
  changed++;
  say(before === null ? `${relative(file)}: new` : `${relative(file)}: changed\n${diff(before, after)}\n`);
}
for (const file of orphans()) {
  const where = `test/golden/${file}`;
  if (untracked(where)) {
    say(`${where}: no row names it, and git does not track it: left as it is, out of the merge (make test fails on it until you remove it or give it a row)`);
    continue;
  }
  fs.rmSync(where);
  touched.push(where);
  changed++;
  say(`${where}: removed, no row names it`);
}
// The other builds' own files, which this run cannot write.
for (const request of REQUESTS)
  for (const word of request.perBuild ?? [])
    if (word !== buildWord(request))
      say(`test/golden/${request.name}.${word}.txt: the ${word} build's own answer; write it with ${goldenCommand(word)}`);
const counted = changed === 0 ? 'all unchanged' : `${changed} rewritten`;
if (merging) {
  if (touched.length > 0) git('add', '-A', '--', ...touched);
  say(`golden answers: ${counted}, and staged for the merge under way; git diff --cached HEAD -- test/golden/ shows all it changes in them`);
} else say(changed === 0 ? `golden answers: ${counted}` : `golden answers: ${counted}; review them with git diff test/golden/`);
process.exitCode = problems === 0 ? 0 : 1;
