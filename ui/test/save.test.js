import { test } from 'node:test';
import assert from 'node:assert/strict';
import { editorSourceAfterSave, runSave } from '../src/lib/save.js';
import { editorProcessingArgs, INITIAL_EDITOR_SETTINGS } from '../src/lib/records.js';

const NOW = new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 678));

function harness({ fail = {}, savePath = null } = {}) {
  const calls = [];
  const statuses = [];
  const logs = [];
  const deps = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (fail[cmd]) throw fail[cmd];
      return cmd === 'backup_original_command' ? 'abc_original.png' : null;
    },
    askSavePath: async (proposal) => {
      calls.push(['dialog', proposal]);
      return savePath;
    },
    setStatus: (text) => statuses.push(text),
    log: (...line) => logs.push(line),
    now: () => NOW,
  };
  return { deps, calls, statuses, logs };
}

const settings = INITIAL_EDITOR_SETTINGS;
const GRID = { cellWidth: 5.5, cellHeight: 5.5, offsetX: 0.25, offsetY: 0 };
function request(overrides = {}) {
  const upscaled = overrides.upscaled ?? true;
  return {
    saveAs: false,
    imagePath: '/art/sub/hero.png',
    workspace: '/art',
    processingArgs: editorProcessingArgs({
      settings,
      outlineColor: '#FF0000',
      downscale: upscaled ? { grid: GRID, autoTrim: false } : null,
    }),
    versionInputs: { settings, outlineColor: '#FF0000', detectedScale: 4, autoTrim: false },
    ...overrides,
  };
}

test('in-place save in a folder: backup, process over the source, version, in that order', async () => {
  const { deps, calls, statuses } = harness();
  assert.equal(await runSave(request(), deps), true);
  assert.deepEqual(
    calls.map(([cmd]) => cmd),
    ['backup_original_command', 'record_original_command', 'process_and_save_command', 'add_version_command'],
  );
  assert.deepEqual(calls[0][1], { workspacePath: '/art', relativePath: 'sub/hero.png' });
  // The backup is named as the original before the source is overwritten.
  assert.deepEqual(calls[1][1], {
    workspacePath: '/art',
    relativePath: 'sub/hero.png',
    backupName: 'abc_original.png',
  });
  calls.splice(1, 1);
  assert.deepEqual(calls[1][1], {
    inputPath: '/art/sub/hero.png',
    outputPath: '/art/sub/hero.png',
    workspacePath: '/art',
    downscaleSettings: { enabled: true, auto_trim: false },
    downscaleGrid: { cell_width: 5.5, cell_height: 5.5, offset_x: 0.25, offset_y: 0 },
    backgroundSettings: null,
    alphaSettings: { low_cutoff: 200, high_min: 200, high_max: 255 },
    mergeSettings: { threshold: 3 },
    outlineSettings: { color: [255, 0, 0, 255], connectivity: 'four', thickness: 1, edge_transparent_cutoff: 0 },
  });
  assert.deepEqual(calls[2][1], {
    workspacePath: '/art',
    relativePath: 'sub/hero.png',
    version: {
      id: 'v' + NOW.getTime(),
      version_type: 'downscaled',
      cache_path: null,
      parent: 'v1',
      post_process_settings: {
        alpha_enabled: true,
        alpha_low_cutoff: 200,
        alpha_high_min: 200,
        merge_enabled: true,
        merge_threshold: 3,
        outline_enabled: true,
        outline_color: [255, 0, 0, 255],
        outline_thickness: 1,
      },
      downscale_settings: { detected_scale: 4, auto_trim: false, pad_canvas: null },
      created: '2026-01-02T03:04:05.678Z',
    },
  });
  assert.deepEqual(statuses, ['Saving...', 'Backing up original...', 'Processing...', 'Saved!']);
});

test('a failed backup stops an in-place save before the file is touched', async () => {
  const { deps, calls, statuses } = harness({ fail: { backup_original_command: 'IO error: No space left on device' } });
  assert.equal(await runSave(request(), deps), false);
  assert.deepEqual(
    calls.map(([cmd]) => cmd),
    ['backup_original_command'],
  );
  assert.equal(
    statuses.at(-1),
    'Error: IO error: No space left on device (the original could not be backed up, so the file was left unchanged)',
  );
});

test('Save As asks for a target, makes no backup and records the version on the source', async () => {
  const { deps, calls, statuses } = harness({ savePath: '/out/hero_new.png' });
  assert.equal(await runSave(request({ saveAs: true, upscaled: false }), deps), true);
  assert.deepEqual(
    calls.map(([cmd]) => cmd),
    ['dialog', 'process_and_save_command', 'add_version_command'],
  );
  assert.equal(calls[0][1], '/art/sub/hero_processed.png');
  assert.equal(calls[1][1].outputPath, '/out/hero_new.png');
  assert.equal(calls[1][1].downscaleSettings, null);
  assert.equal(calls[2][1].relativePath, 'sub/hero.png');
  assert.equal(calls[2][1].version.version_type, 'post_processed');
  assert.equal('downscale_settings' in calls[2][1].version, false);
  assert.deepEqual(statuses, ['Saving...', 'Processing...', 'Saved!']);
});

test('Save As onto the image itself backs it up first, as Save does', async () => {
  const { deps, calls } = harness({ savePath: '/art/sub/hero.png' });
  const backups = [];
  deps.onBackedUp = (name) => backups.push(name);
  assert.equal(await runSave(request({ saveAs: true }), deps), true);
  assert.deepEqual(
    calls.map(([cmd]) => cmd),
    ['dialog', 'backup_original_command', 'record_original_command', 'process_and_save_command', 'add_version_command'],
  );
  assert.deepEqual(backups, ['abc_original.png']);
});

test('cancelling Save As does nothing at all', async () => {
  const { deps, calls, statuses } = harness({ savePath: null });
  assert.equal(await runSave(request({ saveAs: true }), deps), false);
  assert.deepEqual(
    calls.map(([cmd]) => cmd),
    ['dialog'],
  );
  assert.deepEqual(statuses, []);
});

test('quick edit overwrites without backup or version', async () => {
  const { deps, calls } = harness();
  assert.equal(await runSave(request({ workspace: null }), deps), true);
  assert.deepEqual(
    calls.map(([cmd]) => cmd),
    ['process_and_save_command'],
  );
});

test('a processing failure ends with its text; a version failure is only logged', async () => {
  const failing = harness({ fail: { process_and_save_command: 'Image error: JPEG cannot hold alpha' } });
  assert.equal(await runSave(request(), failing.deps), false);
  assert.equal(failing.statuses.at(-1), 'Error: Image error: JPEG cannot hold alpha');
  assert.deepEqual(
    failing.calls.map(([cmd]) => cmd),
    ['backup_original_command', 'record_original_command', 'process_and_save_command'],
  );

  const versionLost = harness({ fail: { add_version_command: 'JSON error: bad state' } });
  assert.equal(await runSave(request(), versionLost.deps), true);
  assert.equal(versionLost.statuses.at(-1), 'Saved!');
  assert.deepEqual(versionLost.logs, [['Failed to record version (non-critical):', 'JSON error: bad state']]);
});

test('the editor downscales on its grid only when step 1 was confirmed with one', () => {
  const base = { settings: INITIAL_EDITOR_SETTINGS, outlineColor: '#110602' };
  const downscale = { grid: { ...GRID, offsetX: null }, autoTrim: true };
  const on = editorProcessingArgs({ ...base, downscale });
  assert.deepEqual(on.downscaleSettings, { enabled: true, auto_trim: true });
  // An offset not yet fitted is sent as 0, never as null.
  assert.deepEqual(on.downscaleGrid, { cell_width: 5.5, cell_height: 5.5, offset_x: 0, offset_y: 0 });
  const kept = editorProcessingArgs({ ...base, downscale: null });
  assert.equal(kept.downscaleSettings, null);
  assert.equal(kept.downscaleGrid, null);
  const off = {
    ...INITIAL_EDITOR_SETTINGS,
    downscaleEnabled: false,
    mergeEnabled: false,
    outlineEnabled: false,
    backgroundEnabled: true,
  };
  const args = editorProcessingArgs({ ...base, settings: off, downscale });
  assert.equal(args.downscaleSettings, null);
  assert.equal(args.downscaleGrid, null);
  assert.equal(args.mergeSettings, null);
  assert.equal(args.outlineSettings, null);
  assert.deepEqual(args.backgroundSettings, { tolerance: 30 });
});

test('a JPEG saved in place keeps its bytes: the PNG beside it is backed up, written and named', async () => {
  const { deps, calls, statuses } = harness();
  assert.equal(await runSave(request({ imagePath: '/art/sub/photo.JPEG' }), deps), '/art/sub/photo.png');
  assert.deepEqual(
    calls.map(([cmd]) => cmd),
    ['backup_original_command', 'process_and_save_command', 'add_version_command'],
  );
  assert.deepEqual(calls[0][1], { workspacePath: '/art', relativePath: 'sub/photo.png', missingOk: true });
  assert.equal(calls[1][1].inputPath, '/art/sub/photo.JPEG');
  assert.equal(calls[1][1].outputPath, '/art/sub/photo.png');
  assert.equal(calls[2][1].relativePath, 'sub/photo.JPEG');
  assert.equal(statuses.at(-1), 'Saved as photo.png beside the JPEG');

  // A still GIF too: the editor writes no GIF, and its palette could not hold the result.
  const gif = harness();
  assert.equal(await runSave(request({ imagePath: '/art/walk.gif' }), gif.deps), '/art/walk.png');
  assert.equal(gif.calls[1][1].outputPath, '/art/walk.png');
  assert.equal(gif.statuses.at(-1), 'Saved as walk.png beside the GIF');

  const quick = harness();
  assert.equal(await runSave(request({ imagePath: '/tmp/shot.jpg', workspace: null }), quick.deps), '/tmp/shot.png');
  assert.deepEqual(
    quick.calls.map(([cmd]) => cmd),
    ['process_and_save_command'],
  );
  assert.equal(quick.calls[0][1].outputPath, '/tmp/shot.png');
  assert.equal('workspacePath' in quick.calls[0][1], false);

  // Save As writes where the user chose, as before.
  const chosen = harness({ savePath: '/out/photo.png' });
  assert.equal(await runSave(request({ imagePath: '/art/photo.jpg', saveAs: true }), chosen.deps), true);
  assert.equal(chosen.calls[1][1].outputPath, '/out/photo.png');
});

// A second Save of the same editor once processed the file the first Save
// had written: 256 px art downscaled to 32 px came out at 4 px.
test('after a save over the image, later saves process the backup of the bytes opened', async () => {
  const first = harness();
  const backups = [];
  first.deps.onBackedUp = (name) => backups.push(name);
  const saved = await runSave(request(), first.deps);
  assert.deepEqual(backups, ['abc_original.png']);
  const source = editorSourceAfterSave({
    source: '/art/sub/hero.png',
    imagePath: '/art/sub/hero.png',
    workspace: '/art',
    saved,
    backupName: backups[0],
  });
  assert.equal(source, '/art/.kelvo/cache/abc_original.png');

  const second = harness();
  second.deps.onBackedUp = (name) => backups.push(name);
  assert.equal(await runSave(request({ sourcePath: source }), second.deps), true);
  const process = second.calls.find(([cmd]) => cmd === 'process_and_save_command')[1];
  assert.equal(process.inputPath, '/art/.kelvo/cache/abc_original.png');
  assert.equal(process.outputPath, '/art/sub/hero.png');
  // The second save's backup (of the first result) does not become the source.
  const after = { source, imagePath: '/art/sub/hero.png', workspace: '/art', saved: true, backupName: backups[1] };
  assert.equal(editorSourceAfterSave(after), source);
});

test('the image stays the source when its own file was not overwritten', () => {
  const base = { source: '/art/a.png', imagePath: '/art/a.png', workspace: '/art', backupName: 'b_original.png' };
  for (const [why, change] of [
    ['failed or cancelled', { saved: false }],
    ['PNG written beside a JPEG', { saved: '/art/a.png', backupName: null }],
    ['no workspace to keep a backup in', { saved: true, workspace: null }],
    ['Save As (no backup made)', { saved: true, backupName: null }],
  ]) {
    assert.equal(editorSourceAfterSave({ ...base, ...change }), '/art/a.png', why);
  }
  assert.equal(
    editorSourceAfterSave({
      ...base,
      source: 'C:\\art\\a.png',
      imagePath: 'C:\\art\\a.png',
      workspace: 'C:\\art',
      saved: true,
    }),
    'C:\\art\\.kelvo\\cache\\b_original.png',
  );
});
