import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applyProgressEvent, applyCompleteEvent, progressFraction } from '../src/lib/batch.js';
import { bulkProcessingArgs, INITIAL_BULK_OPTIONS } from '../src/lib/records.js';

test('progress events drive the bar; errors are listed; done and cancelled change nothing', () => {
  let panel = { progress: null, errors: [], result: null, manifestPresent: false };
  const event = (index, status, error = null) => ({ index, total: 5, current_file: `/f/${index}.png`, status, error });
  for (const payload of [
    event(0, 'processing'),
    event(0, 'done'),
    event(1, 'processing'),
    event(1, 'error', 'Image error: broken'),
    event(2, 'processing'),
    event(2, 'cancelled'),
  ]) {
    panel = applyProgressEvent(panel, payload);
  }
  assert.deepEqual(panel.progress, { index: 2, total: 5, currentFile: '/f/2.png' });
  assert.deepEqual(panel.errors, [{ file: '/f/1.png', error: 'Image error: broken' }]);
  assert.equal(progressFraction(panel.progress), 3 / 5);

  panel = applyCompleteEvent(panel, { processed: 3, failed: 2, cancelled: false });
  assert.deepEqual(panel.result, { processed: 3, failed: 2, cancelled: false });
  assert.equal(panel.manifestPresent, true);
});

test('bulk options become records; alpha uses the fixed cut-offs; an emptied thickness sends 0', () => {
  const args = bulkProcessingArgs({ ...INITIAL_BULK_OPTIONS, outlineThickness: 0 }, '#0a0b0c');
  assert.deepEqual(args, {
    downscaleEnabled: false,
    backgroundSettings: null,
    alphaSettings: { low_cutoff: 200, high_min: 200, high_max: 255 },
    mergeSettings: { threshold: 3 },
    outlineSettings: { color: [10, 11, 12, 255], connectivity: 'four', thickness: 0, edge_transparent_cutoff: 0 },
  });
  const off = bulkProcessingArgs(
    {
      ...INITIAL_BULK_OPTIONS,
      alphaEnabled: false,
      backgroundEnabled: true,
      backgroundTolerance: 17,
      downscaleEnabled: true,
    },
    '#000000',
  );
  assert.equal(off.alphaSettings, null);
  assert.deepEqual(off.backgroundSettings, { tolerance: 17 });
  assert.equal(off.downscaleEnabled, true);
});
