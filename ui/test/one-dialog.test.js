import { test } from 'node:test';
import assert from 'node:assert/strict';
import { oneDialogAtATime, savePathWithExtension, withFilterExtension } from '../src/lib/one-dialog.js';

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

// "sheet" typed in the PNG dialog reached the writers, which refused it:
// "The image format could not be determined".
test("a name typed without an extension gets the filter's, asking before it replaces a file", async () => {
  const png = [{ name: 'PNG image', extensions: ['png'] }];
  for (const [typed, filters, expected] of [
    ['/out/sheet', png, '/out/sheet.png'],
    ['/out.d/sheet', png, '/out.d/sheet.png'],
    ['C:\\out.d\\sheet', [{ name: 'GIF', extensions: ['gif'] }], 'C:\\out.d\\sheet.gif'],
    ['/out/sheet.png', png, '/out/sheet.png'],
    ['/out/sheet.PNG', png, '/out/sheet.PNG'],
    ['/out/sheet', undefined, '/out/sheet'],
    [null, png, null],
  ])
    assert.equal(withFilterExtension(typed, filters), expected, String(typed));

  const png2 = (existing, answer) => {
    const asked = [];
    const sides = {
      exists: async (path) => existing.includes(path),
      confirm: async (message) => {
        asked.push(message);
        return answer;
      },
    };
    return { asked, sides };
  };
  let run = png2([], true);
  assert.equal(await savePathWithExtension('/out/a', png, run.sides), '/out/a.png');
  assert.deepEqual(run.asked, []);
  run = png2(['/out/a.png'], false);
  assert.equal(await savePathWithExtension('/out/a', png, run.sides), null);
  assert.deepEqual(run.asked, ['a.png exists. Replace it?']);
  run = png2(['/out/a.png'], true);
  assert.equal(await savePathWithExtension('/out/a', png, run.sides), '/out/a.png');
  // A name the dialog itself asked about is not asked about again.
  run = png2(['/out/a.png'], false);
  assert.equal(await savePathWithExtension('/out/a.png', png, run.sides), '/out/a.png');
  assert.deepEqual(run.asked, []);
});
