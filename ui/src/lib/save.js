// The editor's save: back up the untouched file, write the processed image,
// record a version. `deps` supplies the bridge, the dialog, the status line
// and the clock so the order of steps can be checked without a window.
//
// A JPEG saved in place stays as it is: its result goes to the PNG of the
// same name beside it (backed up first when it exists), and the status line
// says so.
import { failureText } from './texts.js';
import {
  joinEntry,
  lastComponent,
  pngBesideJpeg,
  saveAsProposal,
  separatorFor,
  workspaceRelativePath,
} from './paths.js';
import { saveVersion } from './records.js';
import { COMMANDS } from './commands.js';

export const SAVED_STATUS_MS = 2000;

// Resolves to true when the image's own file was written, to the path of
// the PNG written beside a JPEG, and to false when the user cancelled or a
// step failed (the status line then says why).
//
// `sourcePath` is the file processed (the image itself unless the editor
// already overwrote it, see editorSourceAfterSave); `onBackedUp` hears the
// name of the backup made of the image's own file before it is overwritten.
export async function runSave(
  { saveAs, imagePath, sourcePath = imagePath, workspace, processingArgs, versionInputs },
  deps,
) {
  const { invoke, askSavePath, setStatus, log, now, onBackedUp = () => {} } = deps;
  const besideJpeg = saveAs ? null : pngBesideJpeg(imagePath);
  let target = besideJpeg ?? imagePath;
  if (saveAs) {
    target = await askSavePath(saveAsProposal(imagePath));
    if (!target) return false;
    // Save As onto the image itself overwrites it like Save does, so it is
    // backed up like Save does: without this the original was lost.
    if (target === imagePath && workspace && !pngBesideJpeg(imagePath)) {
      return runSave(
        { saveAs: false, imagePath, sourcePath, workspace, processingArgs, versionInputs },
        { ...deps, askSavePath: null },
      );
    }
  }
  setStatus('Saving...');
  const relativePath = workspace ? workspaceRelativePath(imagePath, workspace) : null;

  if (!saveAs && workspace) {
    setStatus('Backing up original...');
    // The file about to be overwritten is the one kept; a PNG beside a JPEG
    // may not exist yet.
    const backup = besideJpeg
      ? { workspacePath: workspace, relativePath: workspaceRelativePath(target, workspace), missingOk: true }
      : { workspacePath: workspace, relativePath };
    try {
      const backupName = await invoke(COMMANDS.backupOriginal, backup);
      // Named in the workspace before the file changes, so "Restore original"
      // finds the untouched file and not a backup of an earlier save. A JPEG
      // is never changed: it is its own original.
      if (!besideJpeg) {
        await invoke(COMMANDS.recordOriginal, { workspacePath: workspace, relativePath, backupName });
        onBackedUp(backupName);
      }
    } catch (failure) {
      // Overwriting without a backup would leave nothing to go back to.
      log('Backup failed:', failure);
      setStatus('Error: ' + failureText(failure) + BACKUP_FAILED_TEXT);
      return false;
    }
  }

  setStatus('Processing...');
  try {
    // In place inside a folder the write holds the folder's lock, so that it
    // cannot interleave with a bulk run or a revert.
    const inPlace = !saveAs && workspace ? { workspacePath: workspace } : {};
    await invoke(COMMANDS.processAndSave, {
      inputPath: sourcePath,
      outputPath: target,
      ...inPlace,
      ...processingArgs,
    });
  } catch (failure) {
    setStatus('Error: ' + failureText(failure));
    return false;
  }

  if (workspace) {
    const version = saveVersion({
      ...versionInputs,
      downscaled: processingArgs.downscaleSettings !== null,
      now: now(),
    });
    try {
      await invoke(COMMANDS.addVersion, { workspacePath: workspace, relativePath, version });
    } catch (failure) {
      log('Failed to record version (non-critical):', failure);
    }
  }
  const saved = besideJpeg ?? true;
  setStatus(savedStatusText(saved, imagePath));
  return saved;
}

// The file the editor processes after a save. Once a save wrote over the
// image itself, that file holds the result: processing it again would
// downscale an already downscaled sprite (a second Save of 256 px art cut
// to 32 px gave 4 px). The editor goes on from the backup of the bytes it
// opened, which the save made in the workspace's cache, so every later
// preview and save start from what the user saw in step 1.
export function editorSourceAfterSave({ source, imagePath, workspace, saved, backupName }) {
  if (saved !== true || source !== imagePath || !workspace || !backupName) return source;
  const separator = separatorFor(workspace);
  return joinEntry(joinEntry(joinEntry(workspace, '.kelvo', separator), 'cache', separator), backupName, separator);
}

// Why nothing was saved when the backup failed: the bare error named only
// the file system's complaint.
export const BACKUP_FAILED_TEXT = ' (the original could not be backed up, so the file was left unchanged)';

// The status line after a save: where a JPEG's or GIF's result went, else "Saved!".
export function savedStatusText(saved, imagePath = '') {
  const original = /\.gif$/i.test(imagePath) ? 'GIF' : 'JPEG';
  return saved === true ? 'Saved!' : 'Saved as ' + lastComponent(saved) + ' beside the ' + original;
}
