'use strict';
// What the plugin says of itself must hold together: the host lists it by its meta record, finds
// it as plugin_<name>, and the page calls the actions it names back on that route.
const test = require('node:test');
const assert = require('node:assert/strict');
const { NAME, run, identity, jsonAnswer, noInfoRecord, UNKNOWN_ACTION } = require('../support/plugin');

const { meta, versionLine, version, supported } = identity();

test('the meta record and the version line name the plugin its source file names', () => {
  assert.equal(JSON.parse(meta).name, NAME);
  assert.match(versionLine, /^\S+\n$/);
});

test('the info record agrees with them', { skip: noInfoRecord() }, () => {
  const record = jsonAnswer(run({ query: 'action=info' }).out);
  for (const [member, expected] of [['version', version], ['slug', NAME], ['plugin', `plugin_${NAME}`]])
    if (member in record) assert.equal(record[member], expected, member);
});

test('the page calls its JSON answers on its own route', () => {
  assert.ok(run({ query: '' }).out.includes(`/plugin_${NAME}?action=`));
});

test('every action the plugin names answers, and one it does not name is refused', async (t) => {
  const refused = jsonAnswer(run({ query: 'action=' + UNKNOWN_ACTION }).out);
  assert.equal(refused.ok, false);
  assert.equal(typeof refused.error, 'string');
  assert.equal(refused.action, UNKNOWN_ACTION);
  assert.ok(supported.length > 0 && new Set(supported).size === supported.length, `${supported}`);
  for (const action of supported)
    await t.test(action, () => {
      const answer = jsonAnswer(run({ query: 'action=' + encodeURIComponent(action) }).out);
      assert.ok(answer.ok || answer.error !== refused.error, `${action} is answered as unknown`);
    });
});
