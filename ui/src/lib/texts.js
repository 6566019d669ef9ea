// Texts the page builds from numbers and results.
import { folderName } from './paths.js';

export function plural(count, word) {
  return count === 1 ? word : word + 's';
}

// Failures raised by the page read "Error: message"; the back end's and the
// services' failures arrive as their own display text.
export function failureText(failure) {
  if (failure instanceof Error) return 'Error: ' + failure.message;
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return String(failure);
}

// A folder Kelvo cannot make its workspace in (read-only, or something in
// the way of its .kelvo folder): which folder, and why Kelvo writes there.
export function workspaceFailureText(folder, failure) {
  return (
    folderName(folder) +
    ' cannot hold the .kelvo folder where Kelvo keeps backups and versions: ' +
    failureText(failure)
  );
}

export function imageCountText(count) {
  return '(' + count + ' images)';
}

// The folder view's main area before an image is chosen.
export const NO_IMAGE_CHOSEN_TEXT = 'Select an image from the left panel to edit';

export function emptyListText({ hasError, includeSubfolders }) {
  if (hasError) return 'Folder could not be loaded';
  if (includeSubfolders) return 'No images found';
  return 'No images in this folder. Enable Include subfolders to search inside it.';
}

export function scopeText(includeSubfolders) {
  return includeSubfolders ? 'This folder and all subfolders' : 'This folder only';
}

export function batchResultText({ processed, failed, cancelled }) {
  if (cancelled) return 'Cancelled — ' + processed + ' processed, ' + failed + ' failed';
  if (failed === 0) return 'Done — ' + processed + ' images processed';
  return 'Done — ' + processed + ' processed, ' + failed + ' failed';
}

export function batchResultTone({ cancelled, failed }) {
  if (cancelled) return 'neutral';
  return failed === 0 ? 'success' : 'warning';
}

// Files the run never changed are counted apart, so that the number reverted
// is the number the run changed; a revert refused as a whole says why.
export function revertResultText({ reverted, failed, alreadyOriginal = 0, error = null }) {
  let text =
    failed === 0 ? 'Reverted ' + reverted + ' images to originals' : 'Reverted ' + reverted + ', failed ' + failed;
  if (alreadyOriginal > 0) text += ', ' + alreadyOriginal + ' already original';
  return error ? text + ': ' + error : text;
}

export function outlineWarningText(confidence) {
  return '⚠ Existing outline detected (' + Math.round(confidence * 100) + '% confidence)';
}

export function scaleBadgeText({ upscaled, detectedScale, originalWidth, originalHeight }) {
  return upscaled ? 'AI Upscaled ' + detectedScale + 'x' : originalWidth + ' x ' + originalHeight;
}
