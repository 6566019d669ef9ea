import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  badgeText,
  detectionNote,
  editorReducer,
  initialEditorState,
  processingArgs,
  replyGate,
  SCREEN,
  SOURCE,
  stepPreviewArgs,
  nativeSize,
  targetSize,
  wrapOffset,
} from '../src/lib/editor-model.js';
import { cellBoundaries, contrastColor, overlayLines } from '../src/lib/cells.js';
import { editorKeyAction, listKeyStep, neighbourIndex } from '../src/lib/keys.js';
import { FIT, fitScale, zoomStepDown, zoomStepUp } from '../src/lib/zoom.js';

// detect_native_grid_command records as the back end sends them.
function record({
  cell = 5.5,
  cellHeight = cell,
  offset = 0,
  native = [32, 32],
  size = [176, 176],
  source = SOURCE.grid,
}) {
  return {
    cell_width: cell,
    cell_height: cellHeight,
    offset_x: offset,
    offset_y: offset,
    native_width: native[0],
    native_height: native[1],
    confidence: 0.9,
    is_upscaled: source !== SOURCE.none,
    source,
    image_width: size[0],
    image_height: size[1],
  };
}

const run = (actions, state = initialEditorState()) => actions.reduce(editorReducer, state);
const opened = (options = {}) => run([{ type: 'detected', record: record(options) }]);

test('the detected grid drives badge, target and step 1 preview alike', () => {
  const cases = [
    { options: { cell: 5.5 }, badge: 'AI Upscaled 5.5x', target: { width: 32, height: 32 } },
    {
      options: { cell: 32, native: [32, 32], size: [1024, 1024] },
      badge: 'AI Upscaled 32x',
      target: { width: 32, height: 32 },
    },
    {
      options: { cell: 6, cellHeight: 4, native: [16, 24], size: [96, 96] },
      badge: 'AI Upscaled 6x wide, 4x tall',
      target: { width: 16, height: 24 },
    },
    {
      options: { cell: 1, native: [32, 32], size: [32, 32], source: SOURCE.none },
      badge: '32 x 32',
      target: { width: 32, height: 32 },
    },
  ];
  for (const { options, badge, target } of cases) {
    const state = opened(options);
    assert.equal(state.screen, SCREEN.downscale);
    assert.equal(badgeText(state), badge);
    assert.deepEqual(targetSize(state), target);
  }
  assert.equal(stepPreviewArgs(opened({ source: SOURCE.none, cell: 1, size: [32, 32] }), '/a.png'), null);
  assert.deepEqual(stepPreviewArgs(opened({ offset: 2.25 }), '/a.png'), {
    inputPath: '/a.png',
    cellWidth: 5.5,
    cellHeight: 5.5,
    offsetX: 2.25,
    offsetY: 2.25,
    autoTrim: true,
    backgroundSettings: null,
    backdropSettings: null,
  });
});

test('badge cells keep at most two decimals and drop trailing zeros', () => {
  for (const [width, height, text] of [
    [5.4994435, 5.499183, 'AI Upscaled 5.5x'],
    [10.24, 10.24, 'AI Upscaled 10.24x'],
    [8, 8.0001, 'AI Upscaled 8x'],
    [6.666667, 6.666667, 'AI Upscaled 6.67x'],
    [4, 6, 'AI Upscaled 4x wide, 6x tall'],
    [5.5, 5.51, 'AI Upscaled 5.5x wide, 5.51x tall'],
  ]) {
    assert.equal(badgeText(opened({ cell: width, cellHeight: height })), text, `${width} x ${height}`);
  }
});

test('the fixed rule deciding, or nothing found, is said under the badge', () => {
  assert.match(detectionNote(opened({ source: SOURCE.rule, cell: 4 })), /unsure/);
  assert.match(detectionNote(opened({ source: SOURCE.none, cell: 1, size: [32, 32] })), /kept at its size/);
  assert.equal(detectionNote(opened()), '');
  // A file detection cannot read (empty, truncated, too large) is not offered
  // as a 0 x 0 image to confirm and save: the editor says why.
  const failed = run([{ type: 'detectFailed', message: 'Failed to load a.png: The file is empty' }]);
  assert.equal(failed.screen, SCREEN.unreadable);
  assert.equal(failed.loadError, 'Failed to load a.png: The file is empty');
  assert.equal(detectionNote(failed), '');
  assert.equal(badgeText(failed), null);
  assert.equal(stepPreviewArgs(failed, '/a.png'), null);
});

test('typed cells: square by default, untied by the lock, offsets refitted, clamped to hundredths', () => {
  let state = run([{ type: 'setCell', width: 8.004 }], opened());
  assert.deepEqual(state.grid, { cellWidth: 8, cellHeight: 8, offsetX: null, offsetY: null });
  // Offsets left out: the back end fits them for the new cell.
  assert.equal('offsetX' in stepPreviewArgs(state, '/a.png'), false);
  state = run([{ type: 'toggleSquareCells' }, { type: 'setCell', height: 4.5 }], state);
  assert.equal(state.grid.cellWidth, 8);
  assert.equal(state.grid.cellHeight, 4.5);
  assert.equal(badgeText(state), 'AI Upscaled 8x wide, 4.5x tall');
  // Tying them again makes the height follow the width.
  state = run([{ type: 'toggleSquareCells' }], state);
  assert.equal(state.grid.cellHeight, 8);
  assert.equal(run([{ type: 'setCell', width: 0.2 }], opened()).grid.cellWidth, 1);
  // A native size typed by hand is the cell that spreads it over the image.
  assert.deepEqual(run([{ type: 'setTargetSize', width: 16 }], opened()).grid, {
    cellWidth: 11,
    cellHeight: 11,
    offsetX: 0,
    offsetY: 0,
  });
});

test('a typed cell never exceeds the image: one cell over the whole image is the largest', () => {
  // A 4096 px cell on a 192 x 96 image held no whole cell: the preview came
  // back at the image's size while the badge said "AI Upscaled 4096x".
  const wide = () => opened({ cell: 6, native: [32, 16], size: [192, 96] });
  const cases = [
    { actions: [{ type: 'setCell', width: 4096 }], cells: [96, 96], badge: 'AI Upscaled 96x' },
    { actions: [{ type: 'setCell', height: 500 }], cells: [96, 96], badge: 'AI Upscaled 96x' },
    {
      actions: [{ type: 'toggleSquareCells' }, { type: 'setCell', width: 500 }, { type: 'setCell', height: 500 }],
      cells: [192, 96],
      badge: 'AI Upscaled 192x wide, 96x tall',
    },
    // Tying untied cells again keeps the square inside the shorter side.
    {
      actions: [{ type: 'toggleSquareCells' }, { type: 'setCell', width: 150 }, { type: 'toggleSquareCells' }],
      cells: [96, 96],
      badge: 'AI Upscaled 96x',
    },
    { actions: [{ type: 'setCell', width: 95.5 }], cells: [95.5, 95.5], badge: 'AI Upscaled 95.5x' },
  ];
  for (const { actions, cells, badge } of cases) {
    const state = run(actions, wide());
    assert.deepEqual([state.grid.cellWidth, state.grid.cellHeight], cells, JSON.stringify(actions));
    assert.equal(badgeText(state), badge);
    const args = stepPreviewArgs(state, '/a.png');
    assert.deepEqual([args.cellWidth, args.cellHeight], cells);
  }
});

test('a failed preview shows why in place of the picture of the settings before', () => {
  const shown = run([
    { type: 'stepPreviewReady', data: 'data:step', width: 32, height: 32 },
    { type: 'confirm' },
    { type: 'previewReady', data: 'data:chain' },
  ]);
  const failed = run(
    [
      { type: 'previewStarted' },
      { type: 'previewFailed', message: 'Failed to load /art/a.png: No such file or directory' },
    ],
    shown,
  );
  assert.deepEqual(failed.preview, {
    data: null,
    loading: false,
    error: 'Failed to load /art/a.png: No such file or directory',
  });
  // The next preview that works takes the reason away.
  assert.equal(run([{ type: 'previewReady', data: 'data:again' }], failed).preview.error, undefined);

  const stepFailed = run(
    [{ type: 'editDownscale' }, { type: 'stepPreviewFailed', message: 'The file is empty' }],
    shown,
  );
  assert.equal(stepFailed.stepPreview.data, null);
  assert.equal(stepFailed.stepPreview.error, 'The file is empty');
  // The target size falls back to the grid's own, not the failed picture's.
  assert.deepEqual(targetSize(stepFailed), nativeSize(stepFailed));
});

test('the preview reply settles fitted offsets and the native size; reset returns to the detection', () => {
  let state = run([{ type: 'setCell', width: 11 }, { type: 'stepPreviewStarted' }], opened());
  assert.equal(state.stepPreview.loading, true);
  state = run(
    [
      {
        type: 'stepPreviewReady',
        data: 'data:x',
        record: { offset_x: 3, offset_y: 1.5, native_width: 16, native_height: 16 },
      },
    ],
    state,
  );
  assert.deepEqual(state.grid, { cellWidth: 11, cellHeight: 11, offsetX: 3, offsetY: 1.5 });
  assert.deepEqual(targetSize(state), { width: 16, height: 16 });
  // Trimmed borders: the target is the preview's own size, the cells stay.
  const trimmed = run(
    [
      {
        type: 'stepPreviewReady',
        data: 'data:y',
        record: { offset_x: 3, offset_y: 1.5, native_width: 16, native_height: 16 },
        width: 14,
        height: 12,
      },
    ],
    state,
  );
  assert.deepEqual(targetSize(trimmed), { width: 14, height: 12 });
  assert.deepEqual(nativeSize(trimmed), { width: 16, height: 16 });
  assert.equal(badgeText(state), 'AI Upscaled 11x');
  assert.deepEqual(run([{ type: 'resetGrid' }], state).grid, opened().grid);
});

test('a preview reply for a grid no longer shown is dropped', () => {
  // Cells of 11 typed, then Reset before the 11 px preview came back: its
  // offsets, fitted for cells of 11, must not land on the detected grid.
  const asked = { cellWidth: 11, cellHeight: 11 };
  const record = { offset_x: 5, offset_y: 5, native_width: 15, native_height: 15 };
  const typed = run([{ type: 'setCell', width: 11 }, { type: 'stepPreviewStarted' }], opened());
  const reset = run([{ type: 'resetGrid' }], typed);
  const late = run([{ type: 'stepPreviewReady', data: 'data:old', record, asked }], reset);
  assert.deepEqual(late.grid, opened().grid);
  assert.notEqual(late.stepPreview.data, 'data:old');
  // The same reply while cells of 11 still show settles their offsets.
  const onTime = run([{ type: 'stepPreviewReady', data: 'data:new', record, asked }], typed);
  assert.deepEqual(onTime.grid, { cellWidth: 11, cellHeight: 11, offsetX: 5, offsetY: 5 });
  // A dragged offset outdates a reply asked for with the old one.
  const dragged = run([{ type: 'setOffset', x: 2 }], onTime);
  const stale = { cellWidth: 11, cellHeight: 11, offsetX: 5, offsetY: 5 };
  assert.equal(run([{ type: 'stepPreviewReady', data: 'd', record, asked: stale }], dragged).grid.offsetX, 2);
});

test('dragged offsets wrap into one cell', () => {
  const table = [
    [0, 5.5, 0],
    [6, 5.5, 0.5],
    [-1, 5.5, 4.5],
    [11.25, 5.5, 0.25],
  ];
  for (const [offset, cell, wrapped] of table) assert.equal(wrapOffset(offset, cell), wrapped);
  const state = run([{ type: 'setOffset', x: -0.5 }], opened());
  assert.deepEqual([state.grid.offsetX, state.grid.offsetY], [5, 0]);
});

test('confirm carries the grid into step 2; skip and non-enlarged images keep the size', () => {
  const moved = run(
    [{ type: 'setOffset', x: 1, y: 2 }, { type: 'setAutoTrim', value: false }, { type: 'confirm' }],
    opened(),
  );
  assert.equal(moved.screen, SCREEN.process);
  const args = processingArgs(moved, '#110602');
  assert.deepEqual(args.downscaleSettings, { enabled: true, auto_trim: false });
  assert.deepEqual(args.downscaleGrid, { cell_width: 5.5, cell_height: 5.5, offset_x: 1, offset_y: 2 });
  // Changing the grid after going back only counts once confirmed again.
  const back = run([{ type: 'editDownscale' }, { type: 'setCell', width: 8 }], moved);
  assert.equal(processingArgs(back, '#110602').downscaleGrid.cell_width, 5.5);
  for (const state of [
    run([{ type: 'skip' }], opened()),
    run([{ type: 'confirm' }], opened({ source: SOURCE.none, cell: 1, size: [32, 32] })),
  ]) {
    assert.equal(state.screen, SCREEN.process);
    assert.equal(processingArgs(state, '#110602').downscaleSettings, null);
    assert.equal(processingArgs(state, '#110602').downscaleGrid, null);
  }
});

test('each image starts at Fit with the checkerboard and the cell lines on; restore starts over', () => {
  const fresh = initialEditorState();
  assert.deepEqual(fresh.view, { zoom: FIT, checkerboard: true, cells: true });
  const zoomed = run([{ type: 'setZoom', zoom: 4 }, { type: 'toggleCells' }, { type: 'confirm' }], opened());
  const restored = run([{ type: 'restored' }], zoomed);
  assert.equal(restored.screen, SCREEN.analysing);
  assert.equal(restored.grid, null);
  assert.equal(restored.view.zoom, 4);
});

test('only the reply to the latest request of a kind gets through, and none after closing', async () => {
  const gate = replyGate();
  const seen = [];
  const later = (value, ms) => () => new Promise((resolve) => setTimeout(() => resolve(value), ms));
  const slow = gate.run('preview', later('old', 20), (v) => seen.push(v));
  const fast = gate.run('preview', later('new', 1), (v) => seen.push(v));
  const other = gate.run('outline', later('outline', 5), (v) => seen.push(v));
  await Promise.all([slow, fast, other]);
  assert.deepEqual(seen, ['new', 'outline']);
  const failures = [];
  const failing = gate.run(
    'save',
    () => Promise.reject('boom'),
    () => {},
    (f) => failures.push(f),
  );
  await failing;
  assert.deepEqual(failures, ['boom']);
  const pending = gate.run('preview', later('late', 5), (v) => seen.push(v));
  gate.close();
  await pending;
  assert.deepEqual(seen, ['new', 'outline']);
});

test('the overlay draws whole-cell boundaries where the sampling puts them, none when cells are tiny', () => {
  // A 5.5 px cell from 0: pixel x belongs to the cell holding its centre x + 0.5.
  assert.deepEqual(cellBoundaries(0, 5.5, 22), [0, 5, 11, 16, 22]);
  assert.deepEqual(cellBoundaries(2, 4, 12), [2, 6, 10]);
  const grid = { cellWidth: 32, cellHeight: 32, offsetX: 0, offsetY: 0 };
  const image = { width: 1024, height: 1024 };
  const box = { width: 350, height: 350 };
  const lines = overlayLines({ grid, image, scale: 350 / 1024, origin: { x: 0, y: 0 }, box });
  assert.equal(lines.x.length, 33);
  assert.ok(Math.abs(lines.x[1].screen - 32 * (350 / 1024)) < 1e-9);
  assert.deepEqual(overlayLines({ grid, image, scale: 0.1, origin: { x: 0, y: 0 }, box }), { x: [], y: [] });
  assert.equal(contrastColor(250, 250, 250, 255), 'dark');
  assert.equal(contrastColor(10, 10, 10, 255), 'light');
  assert.equal(contrastColor(250, 250, 250, 0), 'light');
});

test('Fit shrinks smoothly below 1x and keeps whole pixels above; steps leave it from its scale', () => {
  assert.equal(fitScale(350, 350, 1024, 1024), 350 / 1024);
  assert.equal(fitScale(350, 350, 32, 32), 10);
  assert.equal(fitScale(350, 350, 176, 100), 1);
  assert.equal(zoomStepUp(FIT, 10), 12);
  assert.equal(zoomStepUp(FIT, 0.34), 1);
  assert.equal(zoomStepDown(1), 1);
  assert.equal(zoomStepDown(FIT, 0.34), FIT);
  assert.equal(zoomStepDown(FIT, 10), 8);
});

test('keys: Ctrl+S saves, Ctrl+Shift+S saves as, Escape closes, Page Up/Down step through the list', () => {
  const key = (k, mods = {}) => ({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  assert.equal(editorKeyAction(key('s', { ctrlKey: true })), 'save');
  assert.equal(editorKeyAction(key('S', { ctrlKey: true, shiftKey: true })), 'saveAs');
  assert.equal(editorKeyAction(key('Escape')), 'close');
  assert.equal(editorKeyAction(key('s')), null);
  assert.equal(listKeyStep(key('PageDown')), 1);
  assert.equal(listKeyStep(key('PageUp')), -1);
  assert.equal(listKeyStep(key('PageUp', { ctrlKey: true })), 0);
  assert.equal(neighbourIndex(3, 2, 1), 2);
  assert.equal(neighbourIndex(3, 0, -1), 0);
  assert.equal(neighbourIndex(3, -1, 1), 0);
  assert.equal(neighbourIndex(0, -1, 1), -1);
});
