import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  choiceText,
  highlightPixels,
  paletteRecord,
  parseCount,
  settledCount,
  readPaletteChoice,
  sharedPaletteRecord,
  sortedSwatches,
  swatchTitle,
} from '../src/lib/palette.js';
import { editorProcessingArgs, INITIAL_EDITOR_SETTINGS } from '../src/lib/records.js';

test('each choice becomes the chain record the back end reads', () => {
  const cases = [
    [null, null],
    [
      { mode: 'count', colors: 4 },
      { colors: 4, dither: 'none' },
    ],
    [
      { mode: 'count', colors: 999 },
      { colors: 256, dither: 'none' },
    ],
    [
      { mode: 'count', colors: 1 },
      { colors: 2, dither: 'none' },
    ],
    [
      { mode: 'auto', dither: true },
      { colors: 'auto', dither: 'ordered' },
    ],
    [
      { mode: 'palette', name: 'p.hex', colors: [[1, 2, 3]] },
      { palette: [[1, 2, 3]], dither: 'none' },
    ],
  ];
  for (const [choice, record] of cases) assert.deepEqual(paletteRecord(choice), record);
  assert.equal(
    choiceText({ mode: 'palette', name: 'db16.gpl', colors: new Array(16) }),
    'Palette db16.gpl (16 colours)',
  );
  assert.equal(choiceText({ mode: 'palette', name: 'red.hex', colors: [[255, 0, 0]] }), 'Palette red.hex (1 colour)');
});

test('typed counts are whole numbers from 2 to 256', () => {
  for (const [text, n] of [
    ['4', 4],
    [' 256 ', 256],
    ['1', null],
    ['257', null],
    ['4.5', null],
    ['', null],
    ['x', null],
  ])
    assert.equal(parseCount(text), n, text);
});

// A field left at 99999 or 1 showed that number while 16 colours were used.
test('a count field settles on the count used when it loses the focus', () => {
  for (const [text, settled] of [
    ['12', 12],
    ['1', 2],
    ['0', 2],
    ['99999', 256],
    ['', 16],
    ['-3', 16],
    ['abc', 16],
    ['4.5', 16],
  ])
    assert.equal(settledCount(text, 16), settled, text);
});

test('swatches go most frequent first and say their hex and count', () => {
  const sorted = sortedSwatches([
    { hex: '#000002', count: 1 },
    { hex: '#000003', count: 9 },
    { hex: '#000001', count: 1 },
  ]);
  assert.deepEqual(
    sorted.map((s) => s.hex),
    ['#000003', '#000001', '#000002'],
  );
  assert.equal(swatchTitle({ hex: '#ff0044', count: 3 }, 12), '#ff0044 · 3 pixels (25.0 %)');
  assert.equal(swatchTitle({ hex: '#ff0044', count: 1 }, 0), '#ff0044 · 1 pixel');
});

test('the highlight keeps one colour and fades the rest, transparent pixels stay transparent', () => {
  const rgba = Uint8ClampedArray.from([255, 0, 68, 255, 1, 2, 3, 255, 255, 0, 68, 0, 255, 0, 68, 128]);
  assert.deepEqual(
    Array.from(highlightPixels(rgba, [255, 0, 68])),
    [255, 0, 68, 255, 1, 2, 3, 51, 255, 0, 68, 0, 255, 0, 68, 128],
  );
});

test('one palette for all: a file is used as it is, a count is chosen over the run', async () => {
  const calls = [];
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'shared_palette_command') return { colors: [[9, 9, 9]], hex: ['#090909'] };
    if (cmd === 'read_palette_command')
      return {
        colors: [
          [1, 1, 1],
          [2, 2, 2],
        ],
      };
    throw new Error('unexpected');
  };
  const run = { paths: ['/a.png', '/b.png'], downscaleEnabled: false, mergeSettings: { threshold: 3 } };
  assert.equal(await sharedPaletteRecord(null, run, invoke), null);
  assert.deepEqual(await sharedPaletteRecord({ mode: 'count', colors: 8 }, run, invoke), {
    palette: [[9, 9, 9]],
    dither: 'none',
  });
  assert.deepEqual(calls[0], ['shared_palette_command', { ...run, paletteSettings: { colors: 8 } }]);
  const fromFile = await readPaletteChoice('/x/lospec/pico-8.hex', invoke);
  assert.deepEqual(fromFile, {
    mode: 'palette',
    name: 'pico-8.hex',
    colors: [
      [1, 1, 1],
      [2, 2, 2],
    ],
  });
  assert.deepEqual(await sharedPaletteRecord(fromFile, run, invoke), {
    palette: [
      [1, 1, 1],
      [2, 2, 2],
    ],
    dither: 'none',
  });
  assert.equal(calls.length, 2);
});

test('the editor sends the Colours choice with the rest of the chain, and nothing while colours are kept', () => {
  const base = { outlineColor: '#110602', downscale: null };
  assert.equal('paletteSettings' in editorProcessingArgs({ settings: INITIAL_EDITOR_SETTINGS, ...base }), false);
  const limited = editorProcessingArgs({
    settings: { ...INITIAL_EDITOR_SETTINGS, paletteChoice: { mode: 'count', colors: 4 } },
    ...base,
  });
  assert.deepEqual(limited.paletteSettings, { colors: 4, dither: 'none' });
  assert.deepEqual(limited.mergeSettings, { threshold: 3 });
});
