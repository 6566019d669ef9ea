import { test } from 'node:test';
import assert from 'node:assert/strict';
import { oneDialogAtATime } from '../src/lib/one-dialog.js';

// A dialog the test answers by hand.
function fakeDialogs() {
  const shown = [];
  const show = (name) =>
    new Promise((resolve, reject) => {
      shown.push({ name, resolve, reject });
    });
  return { shown, show };
}

test('a second request while a dialog shows answers as cancelled and shows nothing', async () => {
  const { shown, show } = fakeDialogs();
  const dialog = oneDialogAtATime(show);
  const first = dialog('dialog.open', {}, null);
  // A double click: the second click arrives before the first dialog closed.
  assert.equal(await dialog('dialog.open', {}, null), null);
  assert.equal(await dialog('dialog.confirm', {}, false), false);
  assert.equal(shown.length, 1);
  shown[0].resolve('/art');
  assert.equal(await first, '/art');
  // Once it closed, the next dialog shows.
  const next = dialog('dialog.save', {}, null);
  assert.equal(shown.length, 2);
  shown[1].resolve('/art/sheet.png');
  assert.equal(await next, '/art/sheet.png');
});

test('a dialog that failed or threw lets the next one show', async () => {
  const { shown, show } = fakeDialogs();
  const dialog = oneDialogAtATime(show);
  const failing = dialog('dialog.open', {}, null);
  shown[0].reject('no window');
  await assert.rejects(failing, /no window/);
  const throwing = oneDialogAtATime(() => {
    throw 'Kelvo bridge unavailable';
  });
  await assert.rejects(throwing('dialog.open', {}, null), /unavailable/);
  await assert.rejects(throwing('dialog.open', {}, null), /unavailable/);
  const after = dialog('dialog.open', {}, null);
  assert.equal(shown.length, 2);
  shown[1].resolve(null);
  assert.equal(await after, null);
});
