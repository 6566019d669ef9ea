// Lists the images of an opened folder. `readDir(path)` resolves to entries
// {name, isDirectory, isFile, isSymlink}; it is injected so the walk can be
// tested without the window.
import { isSupportedImage } from './media.js';
import { joinEntry, lastComponent, relativeDisplay, separatorFor } from './paths.js';

export class ScanError extends Error {}

function isMetadataFolder(name) {
  return name.toLowerCase() === '.kelvo';
}

// One collator for every sort, made on first use: the first comparison in
// the page's life loads the collation tables, which took tens of
// milliseconds in the middle of the first folder's opening.
let collator = null;

function collation() {
  if (!collator) collator = new Intl.Collator(undefined, { numeric: true });
  return collator;
}

// Natural order, the one people number frames by: the default locale's order
// (that of localeCompare) with runs of digits compared as numbers, so walk_2
// comes before walk_10. Names the collation holds equal (walk_01 and walk_1)
// fall back to the plain comparison, so the order is total and every sort of
// the same names gives the same list. The frames of a set take this order.
export function compareNatural(a, b) {
  return collation().compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}

export function compareRelativePaths(a, b) {
  return compareNatural(a.relativePath, b.relativePath);
}

// Loads the collation tables ahead of the first folder, while the page is idle.
export function prepareCollation() {
  collation().compare('a', 'b');
}

// Depth-first with an explicit stack (last pushed, first listed). Symbolic
// links are skipped so a link loop or a link out of the folder is never walked.
// `isCurrent` lets a newer scan stop an older one between folders.
export async function scanFolder(readDir, root, { includeSubfolders, isCurrent = () => true }) {
  const separator = separatorFor(root);
  const stack = [{ path: root, prefix: '' }];
  const images = [];
  while (stack.length > 0) {
    const { path, prefix } = stack.pop();
    let entries;
    try {
      entries = await readDir(path);
    } catch (failure) {
      throw new ScanError('Could not read ' + path + ': ' + serviceText(failure));
    }
    if (!isCurrent()) return null;
    for (const entry of entries) {
      if (entry.isSymlink || isMetadataFolder(entry.name)) continue;
      const fullPath = joinEntry(path, entry.name, separator);
      const relativePath = prefix + entry.name;
      if (entry.isDirectory) {
        if (includeSubfolders) stack.push({ path: fullPath, prefix: relativePath + '/' });
      } else if (entry.isFile && isSupportedImage(entry.name)) {
        images.push({ name: entry.name, relativePath, fullPath });
      }
    }
  }
  return images.sort(compareRelativePaths);
}

function serviceText(failure) {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

// The list after a save wrote `path` inside `root`: a file the save created
// (the PNG beside a JPEG) joins the list in its sorted place.
export function withSavedFile(images, path, root) {
  if (images.some((entry) => entry.fullPath === path)) return images;
  const relativePath = relativeDisplay(path, root);
  const entry = { name: lastComponent(path), relativePath, fullPath: path };
  return [...images, entry].sort(compareRelativePaths);
}
