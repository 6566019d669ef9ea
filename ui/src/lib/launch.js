// What the paths handed to Kelvo open (`kelvo [FILE|FOLDER]...`, "Open With
// Kelvo" in a file manager, or another start handing over to this window):
// one path opens as a drop of it would, several images open their common
// folder with the first selected. The paths come from outside the page and
// are only ever opened through the same checks as a drop.
import { isSupportedImage } from './media.js';
import { lastComponent } from './paths.js';

export const MIXED_PATHS_TEXT =
  'Could not open: give one folder, or one or more PNG, JPG, JPEG, BMP, WebP, or GIF images.';

function parentOf(path) {
  const cut = path.lastIndexOf('/');
  return cut <= 0 ? '/' : path.slice(0, cut);
}

// The deepest folder holding every path (absolute, '/'-separated).
export function commonFolder(paths) {
  let common = parentOf(paths[0]).split('/');
  for (const path of paths.slice(1)) {
    const parts = parentOf(path).split('/');
    let same = 0;
    while (same < common.length && same < parts.length && common[same] === parts[same]) same += 1;
    common = common.slice(0, same);
  }
  return common.join('/') || '/';
}

// { open, select, includeSubfolders } to open (includeSubfolders: the images
// lie in different folders below the common one), { error } to show, or
// null when there is nothing to open.
export function launchPlan(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return null;
  if (paths.length === 1) return { open: paths[0] };
  if (!paths.every((path) => isSupportedImage(lastComponent(path)))) return { error: MIXED_PATHS_TEXT };
  const folder = commonFolder(paths);
  return {
    open: folder,
    select: paths[0],
    includeSubfolders: paths.some((path) => parentOf(path) !== folder),
  };
}
