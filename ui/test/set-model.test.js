import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  canCleanAsSet,
  canSliceSheet,
  cellFieldText,
  cleanSetArgs,
  parseCellText,
  disagreementText,
  frameDelayMs,
  initialSetState,
  insideFolder,
  outputClash,
  previousFrame,
  proposedSavePath,
  saveSetArgs,
  setReducer,
  setSummaryText,
  sheetJsonPath,
} from '../src/lib/set-model.js';

const PNG = [137, 80, 78, 71];
const reply = (frames) => ({
  width: 16,
  height: 24,
  cellWidth: 4,
  cellHeight: 4,
  isUpscaled: true,
  loopCount: 0,
  frames,
});
const frame = (name, extra = {}) => ({ name, durationMs: 100, disagrees: false, png: PNG, ...extra });

function cleaned(state, request, frames) {
  state = setReducer(state, { type: 'clean', request });
  return setReducer(state, { type: 'cleaned', request, reply: reply(frames) });
}

test('only the reply to the latest clean is shown', () => {
  let state = initialSetState(['/a/1.png', '/a/2.png']);
  state = setReducer(state, { type: 'clean', request: 1 });
  state = setReducer(state, { type: 'clean', request: 2, anchor: 'centre' });
  state = setReducer(state, { type: 'cleaned', request: 1, reply: reply([frame('old')]) });
  assert.equal(state.status, 'cleaning');
  assert.equal(state.set, null);
  state = setReducer(state, { type: 'clean-failed', request: 1, error: 'late' });
  assert.equal(state.status, 'cleaning');
  state = setReducer(state, { type: 'cleaned', request: 2, reply: reply([frame('1.png'), frame('2.png')]) });
  assert.equal(state.status, 'ready');
  assert.equal(state.anchor, 'centre');
  assert.deepEqual(
    state.set.frames.map((f) => [f.name, f.url]),
    [
      ['1.png', 'data:image/png;base64,iVBORw=='],
      ['2.png', 'data:image/png;base64,iVBORw=='],
    ],
  );
});

test('playback steps through the frames and wraps; a click on a frame pauses on it', () => {
  let state = cleaned(initialSetState(['/a.gif']), 1, [frame('0'), frame('1'), frame('2')]);
  assert.equal(setReducer(state, { type: 'tick' }), state, 'paused: ticks change nothing');
  state = setReducer(state, { type: 'play', playing: true });
  const frames = [];
  for (let i = 0; i < 4; i += 1) {
    state = setReducer(state, { type: 'tick' });
    frames.push(state.frame);
  }
  assert.deepEqual(frames, [1, 2, 0, 1]);
  state = setReducer(state, { type: 'show-frame', frame: 2 });
  assert.equal(state.frame, 2);
  assert.equal(state.playing, false);
  // A set cleaned again with fewer frames keeps a frame that exists.
  state = cleaned(state, 2, [frame('0')]);
  assert.equal(state.frame, 0);
  assert.equal(setReducer(state, { type: 'play', playing: true }).playing, false, 'one frame does not play');
});

test('the onion frame is the one before, wrapping to the last', () => {
  assert.deepEqual(
    [0, 1, 3].map((i) => previousFrame(i, 4)),
    [3, 0, 2],
  );
  assert.equal(previousFrame(0, 1), null);
});

test('frames play at their own durations, short GIF delays as viewers play them', () => {
  for (const [duration, speed, expected] of [
    [80, 1, 80],
    [80, 2, 40],
    [80, 0.5, 160],
    [0, 1, 100],
    [10, 1, 100],
    [20, 1, 20],
    [undefined, 1, 100],
  ]) {
    assert.equal(frameDelayMs(duration, speed), expected, `${duration} ms at ${speed} ×`);
  }
  const state = cleaned(initialSetState(['/w.gif']), 1, [
    frame('a', { durationMs: 50 }),
    frame('b', { durationMs: 150 }),
  ]);
  assert.equal(setSummaryText(state.set), '2 frames · 16 × 24 px · cells 4 px · 10 fps · loops forever');
});

test('a frame whose own grid disagrees is shown with the reason', () => {
  const set = { isUpscaled: true, cellWidth: 4, cellHeight: 4 };
  assert.match(
    disagreementText({ cellWidth: 5, cellHeight: 5, isUpscaled: true }, set),
    /own grid has 5 px cells, the set's 4 px/,
  );
  assert.match(disagreementText({ cellWidth: 1, cellHeight: 1, isUpscaled: false }, set), /no grid of its own/);
  assert.match(
    disagreementText({ cellWidth: 3, cellHeight: 2.5, isUpscaled: true }, { ...set, isUpscaled: false }),
    /3 × 2.5 px cells, but the set as a whole is not enlarged/,
  );
  const state = cleaned(initialSetState(['/a/1.png', '/a/2.png']), 1, [
    frame('1.png'),
    frame('2.png', { disagrees: true, own: { cellWidth: 5, cellHeight: 5, isUpscaled: true } }),
  ]);
  assert.deepEqual(
    state.set.frames.map((f) => Boolean(f.reason)),
    [false, true],
  );
});

test('saving proposes a name beside the first frame and never over a frame', () => {
  const walk = ['/art/walk_01.png', '/art/walk_02.png'];
  assert.equal(proposedSavePath(walk, 'gif'), '/art/walk.gif');
  assert.equal(proposedSavePath(walk, 'sheet'), '/art/walk-sheet.png');
  assert.equal(proposedSavePath(['/art/run.gif'], 'gif'), '/art/run-set.gif');
  assert.equal(proposedSavePath(['/art/run.gif'], 'webp'), '/art/run.webp');
  assert.equal(sheetJsonPath('/art/v1.2/hero.png'), '/art/v1.2/hero.json');
  assert.equal(outputClash('/art/walk.gif', walk, 'gif'), null);
  assert.match(outputClash('/art/walk_01.png', walk, 'sheet'), /walk_01.png is one of the set's frames/);
  assert.match(outputClash('/art/x.png', ['/art/x.json', '/art/y.png'], 'sheet'), /x.json/);
  assert.deepEqual(saveSetArgs(walk, 'top-left', '/out/w.webp'), {
    inputPaths: walk,
    anchor: 'top-left',
    outputPath: '/out/w.webp',
  });
});

test('several images, or one GIF or WebP, can be cleaned as a set', () => {
  for (const [paths, expected] of [
    [[], false],
    [['/a.png'], false],
    [['/a.GIF'], true],
    [['/a.webp'], true],
    [['/a.png', '/b.png'], true],
  ]) {
    assert.equal(canCleanAsSet(paths), expected, paths.join());
  }
  assert.equal(insideFolder('/art/sub/x.gif', '/art/'), true);
  assert.equal(insideFolder('/artwork/x.gif', '/art'), false);
});

test('a cell typed by hand: one number or two, auto or nothing for the found one, nonsense refused', () => {
  for (const [text, cell] of [
    ['', null],
    [' Auto ', null],
    ['8', { width: 8, height: 8 }],
    ['10.24x8', { width: 10.24, height: 8 }],
    ['6 × 5', { width: 6, height: 5 }],
  ]) {
    assert.deepEqual(parseCellText(text), { cell }, text);
  }
  for (const text of ['0', '8x', 'x8', '-3', 'eight', '5000', '1e3']) {
    assert.ok(parseCellText(text).error, text);
  }
  assert.equal(cellFieldText({ width: 8, height: 8 }), '8');
  assert.equal(cellFieldText({ width: 10.24, height: 8 }), '10.24x8');
  assert.deepEqual(parseCellText(cellFieldText({ width: 10.24, height: 8 })), { cell: { width: 10.24, height: 8 } });
});

test('the cell and the slicing travel with every clean and save; a clean without a cell keeps the last', () => {
  let state = initialSetState(['/art/sheet.png'], { slice: 'auto' });
  assert.equal(state.slice, 'auto');
  state = setReducer(state, { type: 'clean', request: 1, cell: { width: 6, height: 6 } });
  state = setReducer(state, { type: 'clean', request: 2, anchor: 'centre' });
  assert.deepEqual(state.cell, { width: 6, height: 6 }, 'a change of anchor keeps the cell');
  state = setReducer(state, { type: 'clean', request: 3, cell: null });
  assert.equal(state.cell, null, 'back to the found cell');
  assert.deepEqual(cleanSetArgs(['/s.png'], 'centre', { slice: 'auto', cell: { width: 6, height: 5 } }), {
    inputPaths: ['/s.png'],
    anchor: 'centre',
    slice: 'auto',
    cellWidth: 6,
    cellHeight: 5,
  });
  assert.deepEqual(saveSetArgs(['/s.png'], 'centre', '/o.gif', { slice: 'auto' }), {
    inputPaths: ['/s.png'],
    anchor: 'centre',
    slice: 'auto',
    outputPath: '/o.gif',
  });
  assert.equal(canSliceSheet(['/s.png']), true);
  assert.equal(canSliceSheet(['/a.png', '/b.png']), false);
  assert.equal(canSliceSheet([]), false);
});
