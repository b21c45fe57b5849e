'use strict';
// The JSON answers: the unknown-action answer, which repeats the action as the kit decoded it
// through the string writer; the info record with the live node facts, where the plugin keeps one;
// and the strict reading every answer is held to (one line of compact JSON in the writer's forms,
// so that an escape written another way fails where the value is read back).
const test = require('node:test');
const assert = require('node:assert/strict');
const { run, assertInfo, assertUnknown, noInfoRecord, ownAction, jsonAnswer, JSON_HEADER } = require('../support/plugin');

test('an action the plugin does not have is repeated as decoded, in the writer\'s forms', async (t) => {
  // [query, the action it decodes to]; the UTF-8 that the answer carries is checked by the reading.
  const table = [
    ['action=Info', 'Info'],
    ['action=INFO', 'INFO'],
    ['action=info2', 'info2'],
    ['action=echo%20', 'echo '],
    ['action=%22%3Cb%3E', '"<b>'],
    ['action=a%0Ab', 'a\nb'],
    ['action=%22%5C%09%0A%0D', '"\\\t\n\r'],
    ['action=%01%08%0B%0C%1B%1F', '\x01\x08\x0b\x0c\x1b\x1f'],
    ['action=%20/%7F', ' /\x7f'],
    ['action=%C3%A9%E2%82%AC%F0%9F%98%80', '\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80'],
    // Bytes that are not UTF-8 come as U+FFFD, one for each maximal ill-formed part.
    ['action=%80%FF', '\x80\xff'],
    ['action=%E0%80%80', '\xe0\x80\x80'],
    ['action=%E2%82', '\xe2\x82'],
    ['action=%ED%A0%80x', '\xed\xa0\x80x'],
  ];
  for (const [query, action] of table)
    await t.test(query, { skip: ownAction(action) }, () => {
      const { out, status } = run({ query });
      assertUnknown(out, action);
      assert.equal(status, 0);
    });
});

test('info record: the node, the plugin and the raw query string', { skip: noInfoRecord() }, async (t) => {
  const queries = [
    'action=info',
    'action=info%00x',
    'format=json&action=info&pwd=a+b%20c&x="q"\\',
    'action=info&tab=\t&cr=\r&esc=\x1b&del=\x7f&slash=/',
  ];
  for (const query of queries)
    await t.test(query, () => {
      const { out, status, err } = run({ query });
      assertInfo(out, query);
      assert.equal(status, 0);
      assert.equal(err, '');
    });
});

test('info record: utc is now', { skip: noInfoRecord() }, () => {
  const before = Date.now();
  const { node } = assertInfo(run({ query: 'action=info' }).out, 'action=info');
  const stamp = Date.parse(node.utc);
  assert.ok(stamp >= Math.floor(before / 1000) * 1000 - 1000 && stamp <= Date.now() + 1000, node.utc);
});

test('the strict reading takes any JSON number as written and holds the text to one compact line', async (t) => {
  // [answer line, what the reading says of it (null: taken)]
  const table = [
    ['{"ok":true,"load15":4.90,"big":1e3,"zero":-0,"small":12.5E-3}', null],
    ['{"ok":true, "n":1}', /whitespace outside a string/],
    ['{"ok":true}\r', /whitespace outside a string/],
    ['{"ok":true,"s":"a\\/b"}', /writer's forms/],
    ['{"ok":true,"n":01}', /not JSON/],
  ];
  for (const [line, fault] of table)
    await t.test(line, () => {
      const read = () => jsonAnswer(`${JSON_HEADER}${line}\n`);
      if (fault === null) assert.deepEqual(read(), JSON.parse(line));
      else assert.throws(read, fault);
    });
});
