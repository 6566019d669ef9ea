import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  defaultSheetPath,
  INITIAL_PACK_OPTIONS,
  packNumber,
  packResultText,
  packSheetArgs,
  skippedHeading,
  skippedLines,
} from '../src/lib/pack.js';

test('the sheet and its further pages are never packed into themselves', () => {
  const paths = [
    '/art/a.png',
    '/art/spritesheet.png',
    '/art/spritesheet-2.png',
    '/art/spritesheet-x.png',
    '/art/b.png',
  ];
  const args = packSheetArgs(paths, '/art/spritesheet.png', INITIAL_PACK_OPTIONS);
  assert.deepEqual(args.inputPaths, ['/art/a.png', '/art/spritesheet-x.png', '/art/b.png']);
  assert.equal(args.outputPath, '/art/spritesheet.png');
});

test('settings carry every key the command requires, with bad fields replaced', () => {
  const { settings } = packSheetArgs(['/a.png'], '/s.png', {
    ...INITIAL_PACK_OPTIONS,
    padding: '3',
    extrude: -1,
    maxSize: '',
    format: 'xml',
    allowRotation: true,
  });
  assert.deepEqual(settings, {
    padding: 3,
    border: 0,
    extrude: 0,
    trim: true,
    power_of_two: false,
    square: false,
    max_width: 4096,
    max_height: 4096,
    allow_rotation: true,
    format: 'hash',
    naming: 'path',
  });
});

test('numbers typed out of range pack at the nearest end of the range, never at a default', () => {
  // [field, typed, packed with]: a padding of 100 once packed with none and a
  // largest page of 20000 with 4096.
  const cases = [
    ['padding', '100', 64],
    ['padding', '7', 7],
    ['padding', '-3', 0],
    ['padding', '', 0],
    ['padding', '2.5', 0],
    ['extrude', '17', 16],
    ['extrude', 3, 3],
    ['maxSize', '20000', 16384],
    ['maxSize', '5', 16],
    ['maxSize', '0', 16],
    ['maxSize', '1024', 1024],
    ['maxSize', 'abc', 4096],
  ];
  for (const [key, typed, packed] of cases) {
    assert.equal(packNumber(key, typed), packed, `${key} ${typed}`);
    const { settings } = packSheetArgs(['/a.png'], '/s.png', { ...INITIAL_PACK_OPTIONS, [key]: typed });
    const sent = key === 'maxSize' ? [settings.max_width, settings.max_height] : [settings[key], settings[key]];
    assert.deepEqual(sent, [packed, packed], `${key} ${typed}`);
  }
});

test('the default sheet lies in the folder, with its separator', () => {
  assert.equal(defaultSheetPath('/home/me/art'), '/home/me/art/spritesheet.png');
  assert.equal(defaultSheetPath('C:\\art\\'), 'C:\\art\\spritesheet.png');
});

test('the result text names sprites, shared copies, pages and fill', () => {
  const page = (width, height) => ({ image: '/s.png', description: '/s.json', width, height, sprites: 1 });
  assert.equal(
    packResultText({ pages: [page(64, 32)], sprites: 5, stored: 4, fill: 0.9651 }),
    '5 sprites (1 identical, stored once) on 1 page of 64 × 32, 96.5 % filled',
  );
  assert.equal(
    packResultText({ pages: [page(64, 64), page(32, 16)], sprites: 1, stored: 1, fill: 0.5 }),
    '1 sprite on 2 pages of 64 × 64, 32 × 16, 50.0 % filled',
  );
});

test('files the sheet left out are counted and each named below the folder with its reason', () => {
  assert.equal(skippedHeading([]), null);
  assert.equal(skippedHeading(undefined), null);
  const skipped = [
    { path: '/art/huge.png', reason: 'the image is 60000 x 60000 pixels, more than 512 MiB decoded' },
    { path: '/art/sub/empty.png', reason: 'the file is empty' },
    { path: '/elsewhere/x.png', reason: 'not a PNG: /art/x.png' },
  ];
  assert.equal(skippedHeading(skipped.slice(0, 1)), '1 file could not be read and was left out:');
  assert.equal(skippedHeading(skipped), '3 files could not be read and were left out:');
  assert.deepEqual(skippedLines(skipped, '/art'), [
    { name: 'huge.png', message: 'the image is 60000 x 60000 pixels, more than 512 MiB decoded' },
    { name: 'sub/empty.png', message: 'the file is empty' },
    { name: '/elsewhere/x.png', message: 'not a PNG: x.png' },
  ]);
});
