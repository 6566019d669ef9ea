import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hexToRgba, rgbaToHex, isValidColor } from '../src/lib/color.js';
import { zoomForWheel } from '../src/lib/zoom.js';
import { isSupportedImage, mimeTypeForName, pngDataUrl } from '../src/lib/media.js';
import {
  lastComponent,
  folderName,
  relativeDisplay,
  errorLine,
  workspaceRelativePath,
  saveAsProposal,
} from '../src/lib/paths.js';
import {
  plural,
  batchResultText,
  revertResultText,
  outlineWarningText,
  failureText,
  imageCountText,
} from '../src/lib/texts.js';

test('colours convert both ways and only #rrggbb is accepted', () => {
  assert.deepEqual(hexToRgba('#110602'), [17, 6, 2, 255]);
  assert.deepEqual(hexToRgba('#A0ff0B'), [160, 255, 11, 255]);
  assert.equal(rgbaToHex([17, 6, 2, 255]), '#110602');
  assert.equal(rgbaToHex([255, 171, 0]), '#ffab00');
  for (const [value, valid] of [
    ['#AbCdEf', true],
    ['#110602', true],
    ['110602', false],
    ['#11060', false],
    ['#1106022', false],
    ['#11060g', false],
    [null, false],
    [' #110602', false],
  ]) {
    assert.equal(isValidColor(value), valid, String(value));
  }
});

test('the wheel moves along the zoom steps and stops at both ends', () => {
  const cases = [
    // zoom, deltaY, expected
    [16, -1, 16],
    [1, 1, 1],
    [6, -1, 8],
    [10, 1, 8],
    [4, -120, 5],
    [4, 120, 3],
    [2, -1, 3], // the Original box shows min(zoom, 2): from 8 it steps to 3
    [7, -1, 8], // a value between steps goes to the neighbouring step
    [7, 1, 6],
    [20, 1, 16],
    [4, 0, 4],
  ];
  for (const [zoom, delta, expected] of cases) {
    assert.equal(zoomForWheel(zoom, delta), expected, `${zoom} by ${delta}`);
  }
});

test('image names are recognised by their last extension in any case', () => {
  for (const [name, image, mime] of [
    ['a.png', true, 'image/png'],
    ['A.PNG', true, 'image/png'],
    ['hero.JPG', true, 'image/jpeg'],
    ['hero.jpeg', true, 'image/jpeg'],
    ['x.WebP', true, 'image/webp'],
    ['x.bmp', true, 'image/bmp'],
    ['notes.txt', false, 'image/png'],
    ['png', true, 'image/png'], // no dot: the whole name is the extension
    ['archive.png.zip', false, 'image/png'],
    ['.png', true, 'image/png'],
    ['image.gif', true, 'image/gif'],
  ]) {
    assert.equal(isSupportedImage(name), image, name);
    assert.equal(mimeTypeForName(name), mime, name);
  }
});

test('preview bytes become a PNG data URL, also when large', () => {
  assert.equal(pngDataUrl([137, 80, 78, 71]), 'data:image/png;base64,iVBORw==');
  const big = Array.from({ length: 200000 }, (_, i) => i % 256);
  const url = pngDataUrl(big);
  const back = Buffer.from(url.slice('data:image/png;base64,'.length), 'base64');
  assert.deepEqual([...back], big);
});

test('paths display relative to the workspace folder', () => {
  assert.equal(relativeDisplay('/art/sprites/a.png', '/art/sprites'), 'a.png');
  assert.equal(relativeDisplay('/art/sprites/sub/a.png', '/art/sprites/'), 'sub/a.png');
  assert.equal(relativeDisplay('C:\\art\\sub\\a.png', 'C:\\art'), 'sub/a.png');
  assert.equal(relativeDisplay('/art/spritesheet.png', '/art/sprites'), '/art/spritesheet.png');
  assert.equal(relativeDisplay('/elsewhere/a.png', '/art'), '/elsewhere/a.png');

  assert.equal(workspaceRelativePath('/art/sub/a.png', '/art'), 'sub/a.png');
  assert.equal(workspaceRelativePath('C:\\art\\a.png', 'C:\\art'), 'a.png');

  assert.equal(lastComponent('C:\\art\\a.png'), 'a.png');
  assert.equal(lastComponent('/art/a.png'), 'a.png');
  assert.equal(folderName('/art/sprites/'), 'sprites');
  assert.equal(folderName('/'), '/');
});

test('Save As proposes a sibling name with "_processed" before the extension', () => {
  assert.equal(saveAsProposal('/art/hero.png'), '/art/hero_processed.png');
  assert.equal(saveAsProposal('/art/hero.x4.png'), '/art/hero.x4_processed.png');
  assert.equal(saveAsProposal('/art/hero'), '/art/hero_processed');
  assert.equal(saveAsProposal('/art.v2/hero'), '/art.v2/hero_processed');
  assert.equal(saveAsProposal('C:\\art.v2\\hero'), 'C:\\art.v2\\hero_processed');
});

test('result lines and counts read as the user expects', () => {
  assert.equal(plural(1, 'image'), 'image');
  assert.equal(plural(0, 'image'), 'images');
  assert.equal(plural(5, 'image'), 'images');
  assert.equal(batchResultText({ processed: 5, failed: 0, cancelled: false }), 'Done — 5 images processed');
  assert.equal(batchResultText({ processed: 3, failed: 2, cancelled: false }), 'Done — 3 processed, 2 failed');
  assert.equal(batchResultText({ processed: 0, failed: 0, cancelled: true }), 'Cancelled — 0 processed, 0 failed');
  assert.equal(revertResultText({ reverted: 4, failed: 0 }), 'Reverted 4 images to originals');
  // These texts are the folder view's own, word for word, whatever the count.
  assert.equal(imageCountText(1), '(1 images)');
  assert.equal(imageCountText(500), '(500 images)');
  assert.equal(batchResultText({ processed: 1, failed: 0, cancelled: false }), 'Done — 1 images processed');
  assert.equal(revertResultText({ reverted: 1, failed: 0 }), 'Reverted 1 images to originals');
  assert.equal(revertResultText({ reverted: 0, failed: 1 }), 'Reverted 0, failed 1');
  assert.equal(
    revertResultText({ reverted: 5, failed: 0, alreadyOriginal: 3 }),
    'Reverted 5 images to originals, 3 already original',
  );
  assert.equal(
    revertResultText({
      reverted: 0,
      failed: 1,
      error: 'Processing error: Another Kelvo process is working in this folder',
    }),
    'Reverted 0, failed 1: Processing error: Another Kelvo process is working in this folder',
  );
  assert.equal(outlineWarningText(0.876), '⚠ Existing outline detected (88% confidence)');
  assert.equal(failureText(new Error('Choose one')), 'Error: Choose one');
  assert.equal(failureText('IO error: denied'), 'IO error: denied');
});

test('bulk errors name files and paths in their messages relative to the folder', () => {
  const table = [
    [
      { file: '/art/sprites/sub/a.png', error: 'Image error: /art/sprites/sub/a.png is truncated' },
      '/art/sprites',
      'sub/a.png',
      'Image error: sub/a.png is truncated',
    ],
    [
      { file: '/art/sprites', error: 'IO error: /art/sprites/.kelvo: denied' },
      '/art/sprites/',
      'sprites',
      'IO error: .kelvo: denied',
    ],
    [{ file: '/elsewhere/b.png', error: 'gone' }, '/art/sprites', '/elsewhere/b.png', 'gone'],
    [{ file: 'C:\\art\\x.png', error: 'bad C:\\art\\x.png' }, 'C:\\art', 'x.png', 'bad x.png'],
  ];
  for (const [entry, folder, name, message] of table) {
    assert.deepEqual(errorLine(entry, folder), { name, message }, entry.file);
  }
});
