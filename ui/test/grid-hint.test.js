import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cellSizeText, gridHint, scaleProposal } from '../src/lib/grid-hint.js';

// detect_scale_command records as the back end sends them.
const fixedRule = (scale, native, { upscaled = true, size = [176, 176] } = {}) => ({
  detected_scale: scale,
  grid_detected: upscaled,
  confidence: 0.7,
  is_ai_upscaled: upscaled,
  dimensions: size,
  estimated_native_size: native,
});

const notEnlarged = (size) => fixedRule(1, size, { upscaled: false, size });

// detect_grid_command records.
const finder = (cell, native, confidence = 1, upscaled = true) => ({
  cell_width: Array.isArray(cell) ? cell[0] : cell,
  cell_height: Array.isArray(cell) ? cell[1] : cell,
  offset_x: 0,
  offset_y: 0,
  native_width: native[0],
  native_height: native[1],
  confidence,
  is_upscaled: upscaled,
});

test('the fixed rule proposes its native size only when it calls the image enlarged', () => {
  assert.deepEqual(scaleProposal(fixedRule(3, [58, 58])), {
    upscaled: true,
    width: 176,
    height: 176,
    nativeWidth: 58,
    nativeHeight: 58,
  });
  for (const record of [
    fixedRule(1, [176, 176], { upscaled: false }),
    fixedRule(4, [44, 44], { upscaled: false }),
    fixedRule(1, [176, 176]), // "enlarged" at scale 1 is no enlargement
  ]) {
    const proposal = scaleProposal(record);
    assert.equal(proposal.upscaled, false);
    assert.deepEqual([proposal.nativeWidth, proposal.nativeHeight], [176, 176]);
  }
});

test('the hint shows only when a confident finder disagrees with the fixed rule', () => {
  const cases = [
    // name, fixed rule record (null: it failed), finder record (null: not yet or failed), targets, shown
    ['confident and disagreeing', fixedRule(3, [58, 58]), finder(5.5, [32, 32]), [58, 58], true],
    ['same scale, other native size', fixedRule(4, [44, 44]), finder(4, [43, 44]), [44, 44], true],
    ['agreeing', fixedRule(4, [44, 44]), finder(4, [44, 44]), [44, 44], false],
    ['agreeing though the user changed the targets', fixedRule(4, [44, 44]), finder(4, [44, 44]), [20, 20], false],
    ['low confidence', fixedRule(3, [58, 58]), finder(5.5, [32, 32], 0.49), [58, 58], false],
    ['confidence just enough', fixedRule(3, [58, 58]), finder(5.5, [32, 32], 0.5), [58, 58], true],
    ['finder says not enlarged', fixedRule(3, [58, 58]), finder(1, [176, 176], 0.9, false), [58, 58], false],
    ['fixed rule says not enlarged', notEnlarged([176, 176]), finder(5.5, [32, 32]), [176, 176], true],
    ['both see the same native size', notEnlarged([32, 32]), finder(1, [32, 32], 0.9), [32, 32], false],
    ['fixed rule failed', null, finder(5.5, [32, 32]), [0, 0], true],
    ['finder not answered or failed', fixedRule(3, [58, 58]), null, [58, 58], false],
    ['targets already the finder size', fixedRule(3, [58, 58]), finder(5.5, [32, 32]), [32, 32], false],
    ['only one target matches', fixedRule(3, [58, 58]), finder(5.5, [32, 32]), [32, 58], true],
  ];
  for (const [name, fixed, finding, [targetWidth, targetHeight], shown] of cases) {
    const proposal = fixed && scaleProposal(fixed);
    const hint = gridHint({ proposal, finding, targetWidth, targetHeight });
    assert.equal(hint !== null, shown, name);
    if (shown) {
      assert.deepEqual([hint.nativeWidth, hint.nativeHeight], [finding.native_width, finding.native_height], name);
    }
  }
});

test('the hint line gives the cell size and the native size, the button its size', () => {
  const hint = gridHint({
    proposal: scaleProposal(fixedRule(6, [34, 34], { size: [2048, 2048] })),
    finding: finder(10.24, [200, 200]),
    targetWidth: 34,
    targetHeight: 34,
  });
  assert.equal(hint.text, 'Grid finder: 10.24 px cells, native 200 x 200');
  assert.equal(hint.buttonText, 'Use 200 x 200');
  assert.match(hint.buttonTitle, /200 x 200/);

  const perAxis = gridHint({
    proposal: scaleProposal(fixedRule(3, [40, 20], { size: [120, 110] })),
    finding: finder([6, 5.5], [20, 20]),
    targetWidth: 40,
    targetHeight: 20,
  });
  assert.equal(perAxis.text, 'Grid finder: 6 x 5.5 px cells, native 20 x 20');
});

test('cell sizes keep at most two decimals and drop trailing zeros', () => {
  for (const [width, height, text] of [
    [5.4994435, 5.499183, '5.5 px'],
    [10.24, 10.24, '10.24 px'],
    [8, 8.0001, '8 px'],
    [12.5, 12.5, '12.5 px'],
    [6.666667, 6.666667, '6.67 px'],
    [4, 6, '4 x 6 px'],
    [5.5, 5.504, '5.5 px'],
    [5.5, 5.51, '5.5 x 5.51 px'],
  ]) {
    assert.equal(cellSizeText(width, height), text, `${width} x ${height}`);
  }
});
