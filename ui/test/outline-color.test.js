import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createOutlineColorStore } from '../src/lib/outlineColor.js';

function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

test('a stored colour is adopted unchanged; an invalid one keeps the default', async () => {
  for (const [stored, expected] of [
    ['#AABBCC', '#AABBCC'],
    ['AABBCC', '#110602'],
    [null, '#110602'],
  ]) {
    const store = createOutlineColorStore(
      async () => stored,
      () => {},
    );
    await store.load();
    assert.equal(store.get().color, expected);
    assert.equal(store.get().error, null);
  }
});

test('a load failure shows its text unless the user already picked a colour', async () => {
  const store = createOutlineColorStore(
    async () => {
      throw 'Database error: locked';
    },
    () => {},
  );
  await store.load();
  assert.equal(store.get().error, 'Could not load the saved outline color: Database error: locked');

  const slow = deferred();
  const picked = createOutlineColorStore(
    (cmd) => (cmd === 'get_app_setting' ? slow.promise : null),
    () => {},
  );
  const loading = picked.load();
  await picked.setColor('#00ff00');
  slow.resolve('#123456');
  await loading;
  assert.equal(picked.get().color, '#00ff00');
});

test('quick changes are written one at a time, in order; only the last failure shows', async () => {
  const writes = [];
  const pending = [];
  const invoke = (cmd, args) => {
    const d = deferred();
    writes.push(args.value);
    pending.push(d);
    return d.promise;
  };
  const seen = [];
  const store = createOutlineColorStore(invoke, (state) => seen.push(state));
  store.setColor('#000001');
  store.setColor('not a colour');
  store.setColor('#000002');
  const last = store.setColor('#000003');
  assert.equal(store.get().color, '#000003'); // adopted at once
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(writes, ['#000001']); // the next waits for the previous
  pending[0].reject('Database error: first');
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(writes, ['#000001', '#000002']);
  assert.equal(store.get().error, null); // a later change happened since
  pending[1].resolve(null);
  await new Promise((r) => setImmediate(r));
  pending[2].reject('Database error: third');
  await last;
  assert.deepEqual(writes, ['#000001', '#000002', '#000003']);
  assert.equal(store.get().error, 'Could not remember the outline color: Database error: third');
  assert.equal(seen.at(-1).color, '#000003');
});
