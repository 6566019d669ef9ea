// The editor's save: back up the untouched file, write the processed image,
// record a version. `deps` supplies the bridge, the dialog, the status line
// and the clock so the order of steps can be checked without a window.
import { failureText } from './texts.js';
import { saveAsProposal, workspaceRelativePath } from './paths.js';
import { saveVersion } from './records.js';
import { COMMANDS } from './commands.js';

export const SAVED_STATUS_MS = 2000;

// Resolves to true when the file was written, false when the user cancelled
// or a step failed (the status line then says why).
export async function runSave({ saveAs, imagePath, workspace, processingArgs, versionInputs }, deps) {
  const { invoke, askSavePath, setStatus, log, now } = deps;
  let target = imagePath;
  if (saveAs) {
    target = await askSavePath(saveAsProposal(imagePath));
    if (!target) return false;
  }
  setStatus('Saving...');
  const relativePath = workspace ? workspaceRelativePath(imagePath, workspace) : null;

  if (!saveAs && workspace) {
    setStatus('Backing up original...');
    try {
      const backup = await invoke(COMMANDS.backupOriginal, { workspacePath: workspace, relativePath });
      // Named in the workspace before the file changes, so "Restore original"
      // finds the untouched file and not a backup of an earlier save.
      await invoke(COMMANDS.recordOriginal, { workspacePath: workspace, relativePath, backupName: backup });
    } catch (failure) {
      // Overwriting without a backup would leave nothing to go back to.
      log('Backup failed:', failure);
      setStatus('Error: ' + failureText(failure));
      return false;
    }
  }

  setStatus('Processing...');
  try {
    await invoke(COMMANDS.processAndSave, { inputPath: imagePath, outputPath: target, ...processingArgs });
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
  setStatus('Saved!');
  return true;
}
