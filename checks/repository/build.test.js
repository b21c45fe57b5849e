'use strict';
// What each build links against: the native one the C library alone, the musl one nothing at all,
// the Windows one system DLLs only, so each runs on a bare node of its kind; the defences each
// build's headers and code show (docs/security.md); and which of them make install puts in place.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { existsSync } = fs;
const { spawnSync } = require('node:child_process');
const { PROGRAM, identity } = require('../support/plugin');
const { copyForBuild } = require('../../tools/plugin/checkout.js');

const tool = (name, args) => {
  const result = spawnSync(name, args);
  if (result.error) return null;
  return result.stdout.toString();
};
const absent = (file) => !existsSync(file) && `${file} is not built`;

test('the native build needs the C library alone', { skip: absent(PROGRAM) }, () => {
  const dynamic = tool('readelf', ['-d', PROGRAM]);
  const needed = [...dynamic.matchAll(/\(NEEDED\).*\[(.+)\]/g)].map((m) => m[1]);
  assert.deepEqual(needed.filter((lib) => !/^libc\.so/.test(lib)), [], dynamic);
});

test('the musl build is static: it has no dynamic section', { skip: absent(`${PROGRAM}-musl`) }, () => {
  const dynamic = tool('readelf', ['-d', `${PROGRAM}-musl`]);
  assert.match(dynamic, /There is no dynamic section/);
  const headers = tool('readelf', ['-l', `${PROGRAM}-musl`]);
  assert.doesNotMatch(headers, /INTERP/);
});

test('the Windows build imports system DLLs only', { skip: absent(`${PROGRAM}.exe`) }, () => {
  const objdump = ['x86_64-w64-mingw32-objdump', 'objdump'].find((name) => tool(name, ['--version']) !== null);
  const dump = tool(objdump, ['-p', `${PROGRAM}.exe`]);
  const imports = [...dump.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase());
  assert.ok(imports.length > 0, 'no import table found');
  const system = ['kernel32.dll', 'msvcrt.dll', 'user32.dll', 'advapi32.dll', 'ntdll.dll', 'ws2_32.dll'];
  assert.deepEqual(imports.filter((dll) => !system.includes(dll) && !dll.startsWith('api-ms-win-')), []);
});

// The load segments of an ELF executable, with their flags, and its other program headers' types.
function segments(file) {
  const headers = tool('readelf', ['-lW', file]);
  const rows = [...headers.matchAll(/^\s+([A-Z_]+)\s+0x\S+\s+0x\S+\s+0x\S+\s+0x\S+\s+0x\S+\s+([RWE ]+?)\s+0x/gm)];
  return rows.map(([, type, flags]) => ({ type, flags: flags.replace(/\s/g, '') }));
}

// A stack that is never executable, and no segment both writable and executable.
function assertNoExecutableData(file) {
  const found = segments(file);
  assert.ok(found.some(({ type, flags }) => type === 'GNU_STACK' && flags === 'RW'), `${file}: no GNU_STACK without E`);
  const both = found.filter(({ flags }) => flags.includes('W') && flags.includes('E'));
  assert.deepEqual(both, [], `${file}: a segment both writable and executable`);
}

// How many functions of a static build check the stack protector's canary at the thread pointer:
// the thread pointer read, then the word at its offset 0 (x86-64 reads it at %fs:0 at once).
const CANARY_READS = {
  musl: { objdump: ['objdump'], read: /%fs:0x0\b/ },
  arm64: { objdump: ['aarch64-linux-gnu-objdump'], pointer: /\bmrs\s+(x\d+), tpidr_el0/ },
  armhf: { objdump: ['arm-linux-gnueabihf-objdump', '-M', 'force-thumb'], pointer: /\bmrc\s+15, 0, (r\d+), cr13, cr0, \{3\}/ },
};
function canaryReads(build, file) {
  const { objdump, read, pointer } = CANARY_READS[build];
  const code = tool(objdump[0], [...objdump.slice(1), '-d', file]);
  if (code === null) return null;
  const lines = code.split('\n');
  if (read) return lines.filter((line) => read.test(line)).length;
  return lines.filter((line, i) => {
    const register = pointer.exec(line)?.[1];
    const load = register && new RegExp(`\\bldr(\\.w)?\\s+[rwx]\\d+, \\[${register}(, #0)?\\]`);
    return load && lines.slice(i + 1, i + 5).some((next) => load.test(next));
  }).length;
}

test('the native build has the hardening of a distribution package', { skip: absent(PROGRAM) }, () => {
  assert.match(tool('readelf', ['-hW', PROGRAM]), /Type:\s+DYN/, 'not position-independent');
  assertNoExecutableData(PROGRAM);
  assert.ok(segments(PROGRAM).some(({ type }) => type === 'GNU_RELRO'), 'no RELRO');
  assert.match(tool('readelf', ['-dW', PROGRAM]), /\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b/, 'not bound at the start (BIND_NOW)');
  assert.match(tool('nm', ['-D', PROGRAM]), /\bU __stack_chk_fail\b/, 'no stack protector');
  // -fcf-protection, where the compiler takes it (x86): main opens with endbr64.
  const main = /^([0-9a-f]+) T main$/m.exec(tool('nm', [PROGRAM]) ?? '')?.[1];
  if (main && os.arch() === 'x64' && tool('readelf', ['-hW', PROGRAM]).includes('X86-64')) {
    const start = BigInt(`0x${main}`);
    const code = tool('objdump', ['-d', `--start-address=0x${start.toString(16)}`, `--stop-address=0x${(start + 4n).toString(16)}`, PROGRAM]);
    assert.match(code, /endbr64/, 'main does not open with endbr64 (-fcf-protection)');
  }
});

test('each static Linux build has a non-executable stack and a stack protector', async (t) => {
  for (const build of Object.keys(CANARY_READS))
    await t.test(build, { skip: absent(`${PROGRAM}-${build}`) }, () => {
      const file = `${PROGRAM}-${build}`;
      assertNoExecutableData(file);
      const reads = canaryReads(build, file);
      if (reads === null) return t.skip(`no ${CANARY_READS[build].objdump[0]}`);
      assert.ok(reads >= 2, `${file}: ${reads} reads of the canary at the thread pointer`);
    });
});

test('the Windows build has ASLR in 64 bits, DEP and a stack protector', { skip: absent(`${PROGRAM}.exe`) }, () => {
  const objdump = ['x86_64-w64-mingw32-objdump', 'objdump'].find((name) => tool(name, ['--version']) !== null);
  const headers = tool(objdump, ['-p', `${PROGRAM}.exe`]);
  for (const flag of ['HIGH_ENTROPY_VA', 'DYNAMIC_BASE', 'NX_COMPAT']) assert.match(headers, new RegExp(`^\\s+${flag}$`, 'm'));
  // Each protected function's check: its canary, taken from where __stack_chk_guard lies, less the copy in its frame.
  const checks = tool(objdump, ['-d', `${PROGRAM}.exe`]).match(/\bsub\s+\(%r\w+\),%r\w+/g) ?? [];
  assert.ok(checks.length >= 2, `${checks.length} canary checks`);
});

// make install picks the static musl build where musl is installed, the native one elsewhere, and
// either way leaves a working plugin and says which it installed.
test('make install installs the fastest build there is, and says which', async (t) => {
  const musl = '/usr/lib/x86_64-linux-musl/musl-gcc.specs';
  // [case, variables, static executable expected, what make says]
  const table = [
    ['musl present', [], true, /^install: installed the static musl build$/m],
    ['no musl', ['MUSL_SPECS=/nonexistent/musl-gcc.specs'], false, /^install: installed the native build\ninstall: .*musl-tools/m],
  ];
  for (const [name, variables, isStatic, says] of table)
    await t.test(name, { skip: isStatic && !existsSync(musl) && `needs ${musl}` }, () => {
      const destination = fs.mkdtempSync(path.join(os.tmpdir(), 'install-'));
      const made = spawnSync('make', ['-s', 'install', `DESTDIR=${destination}`, 'PLUGINS_DIR=/plugins', ...variables], { encoding: 'utf8' });
      assert.equal(made.status, 0, made.stderr);
      assert.match(made.stdout, says);
      const installed = path.join(destination, `plugins/${PROGRAM}`);
      assert.equal(/INTERP/.test(tool('readelf', ['-l', installed])), !isStatic);
      assert.equal(spawnSync(installed, ['--meta']).stdout.toString(), identity().meta);
      fs.rmSync(destination, { recursive: true });
    });
});

// The plugin's page_pieces send the page's files by name (page::load_html for src/page/load.html):
// a file they do not send, or one whose name cannot be such a name, stops the build, naming it.
test('a page file the page does not send, or cannot name, stops the build, naming it', async (t) => {
  const folder = copyForBuild();
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  // [case, the page file added, what make says]
  const table = [
    ['not sent', 'load.html', `src/page/load.html is not sent: put {page::load_html} among the page_pieces in src/${PROGRAM}.cpp`],
    ['a name with a sign', 'a+b.html', "src/page/a+b.html: name page files with a-z, 0-9, - and _, and a dot before the extension"],
    ['a name from a digit', '2nd.html', "src/page/2nd.html: a page file's name starts with a letter"],
  ];
  for (const [name, file, says] of table)
    await t.test(name, () => {
      const added = path.join(folder, 'src', 'page', file);
      fs.writeFileSync(added, '<p>more</p>\n');
      try {
        const made = spawnSync('make', ['build/page/page.inc'], { cwd: folder, encoding: 'utf8' });
        assert.notEqual(made.status, 0);
        assert.ok(made.stderr.includes(says), made.stderr);
      } finally {
        fs.rmSync(added);
      }
    });
});
