// The editor's save: back up the untouched file, write the processed image,
// record a version. `deps` supplies the bridge, the dialog, the status line
// and the clock so the order of steps can be checked without a window.
//
// A JPEG saved in place stays as it is: its result goes to the PNG of the
// same name beside it (backed up first when it exists), and the status line
// says so.
import { failureText } from './texts.js';
import { lastComponent, pngBesideJpeg, saveAsProposal, workspaceRelativePath } from './paths.js';
import { saveVersion } from './records.js';

export const SAVED_STATUS_MS = 2000;

// Resolves to true when the image's own file was written, to the path of
// the PNG written beside a JPEG, and to false when the user cancelled or a
// step failed (the status line then says why).
export async function runSave({ saveAs, imagePath, workspace, processingArgs, versionInputs }, deps) {
  const { invoke, askSavePath, setStatus, log, now } = deps;
  const besideJpeg = saveAs ? null : pngBesideJpeg(imagePath);
  let target = besideJpeg ?? imagePath;
  if (saveAs) {
    target = await askSavePath(saveAsProposal(imagePath));
    if (!target) return false;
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
      await invoke('backup_original_command', backup);
    } catch (failure) {
      // Overwriting without a backup would leave nothing to go back to.
      log('Backup failed:', failure);
      setStatus('Error: ' + failureText(failure));
      return false;
    }
  }

  setStatus('Processing...');
  try {
    // In place inside a folder the write holds the folder's lock, so that it
    // cannot interleave with a bulk run or a revert.
    const inPlace = !saveAs && workspace ? { workspacePath: workspace } : {};
    await invoke('process_and_save_command', {
      inputPath: imagePath,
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
      await invoke('add_version_command', { workspacePath: workspace, relativePath, version });
    } catch (failure) {
      log('Failed to record version (non-critical):', failure);
    }
  }
  if (besideJpeg) {
    setStatus('Saved as ' + lastComponent(besideJpeg) + ' beside the JPEG');
    return besideJpeg;
  }
  setStatus('Saved!');
  return true;
}
