import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  INITIAL_BACKDROP,
  backdropDetails,
  backdropEnabled,
  backdropLine,
  backdropRecord,
  bulkBackdropArgs,
  gridDetectionBackdrop,
  outlineDefaultAfter,
  withBackdrop,
} from '../src/lib/backdrop.js';

const found = {
  has_backdrop: true,
  description: 'noisy light grey',
  tolerance: 9,
  color: [200, 200, 200],
  pieces_removed: 3,
  pockets_removed: 1,
};

test('the line names the model and the tolerance in force', () => {
  assert.equal(backdropLine(INITIAL_BACKDROP), 'Looking for a backdrop...');
  assert.equal(backdropLine({ ...INITIAL_BACKDROP, report: { has_backdrop: false } }), 'No backdrop found');
  assert.equal(backdropLine({ ...INITIAL_BACKDROP, report: found }), 'Backdrop: noisy light grey, ±9');
  assert.equal(backdropLine({ ...INITIAL_BACKDROP, report: found, tolerance: 20 }), 'Backdrop: noisy light grey, ±20');
  assert.equal(backdropDetails(found), '3 detached bits removed, 1 hole opened');
  assert.equal(backdropDetails({ ...found, pieces_removed: 1, pockets_removed: 0 }), '1 detached bit removed');
  assert.equal(backdropDetails({ has_backdrop: false }), '');
});

test('the switch follows the detection until the user sets it, and the record follows the switch', () => {
  const cases = [
    { state: INITIAL_BACKDROP, enabled: false, record: null },
    { state: { ...INITIAL_BACKDROP, report: { has_backdrop: false } }, enabled: false, record: null },
    { state: { ...INITIAL_BACKDROP, report: found }, enabled: true, record: { min_piece_cells: 2 } },
    { state: { ...INITIAL_BACKDROP, report: found, enabled: false }, enabled: false, record: null },
    {
      state: { ...INITIAL_BACKDROP, report: found, tolerance: 12, minPieceCells: 4 },
      enabled: true,
      record: { min_piece_cells: 4, tolerance: 12 },
    },
  ];
  for (const { state, enabled, record } of cases) {
    assert.equal(backdropEnabled(state), enabled);
    assert.deepEqual(backdropRecord(state), record);
    assert.deepEqual(withBackdrop({ alphaSettings: null }, state), { alphaSettings: null, backdropSettings: record });
  }
});

test('the grid is detected past the backdrop unless the step was switched off', () => {
  // Before any answer the step follows the detection, which turns it on.
  assert.deepEqual(gridDetectionBackdrop(INITIAL_BACKDROP), { min_piece_cells: 2 });
  assert.deepEqual(gridDetectionBackdrop({ ...INITIAL_BACKDROP, report: found, tolerance: 20 }), {
    min_piece_cells: 2,
    tolerance: 20,
  });
  assert.equal(gridDetectionBackdrop({ ...INITIAL_BACKDROP, report: found, enabled: false }), null);
});

test('a detected outline switches the outline step off with its reason', () => {
  assert.equal(outlineDefaultAfter(null), null);
  assert.equal(outlineDefaultAfter({ has_outline: false, confidence: 0.4 }), null);
  assert.deepEqual(outlineDefaultAfter({ has_outline: true, confidence: 0.844 }), {
    outlineEnabled: false,
    reason: 'Outline off: the sprite already has one (84% of its edge)',
  });
});

test('the bulk run asks for the backdrop only when switched on, and never outlines twice', () => {
  assert.deepEqual(bulkBackdropArgs(false), { backdropSettings: null, skipOutlineWhenPresent: true });
  assert.deepEqual(bulkBackdropArgs(true), { backdropSettings: { min_piece_cells: 2 }, skipOutlineWhenPresent: true });
});
