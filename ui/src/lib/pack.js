// "Pack sheet…": the settings the folder view sends to pack_sheet_command and
// the texts it shows about the sheet it gets back.
import { errorLine, joinEntry, separatorFor } from './paths.js';
import { plural } from './texts.js';

export const INITIAL_PACK_OPTIONS = {
  trim: true,
  padding: 2,
  extrude: 0,
  powerOfTwo: false,
  square: false,
  maxSize: 4096,
  allowRotation: false,
  format: 'hash',
};

export const SHEET_FILE_NAME = 'spritesheet.png';

export function defaultSheetPath(folder) {
  return joinEntry(folder, SHEET_FILE_NAME, separatorFor(folder));
}

// Whole numbers in 0..max; anything else falls back, so a half-typed field never reaches the back end.
function wholeNumber(value, fallback, max) {
  const n = Number(value);
  return Number.isInteger(n) && n >= 0 && n <= max ? n : fallback;
}

// The sheet may be written inside the folder it packs (and listed there after
// a rescan): it and its further pages are never packed into themselves.
function isSheetOutput(path, output) {
  if (path === output) return true;
  const dot = output.lastIndexOf('.');
  const stem = dot > 0 ? output.slice(0, dot) : output;
  const extension = dot > 0 ? output.slice(dot) : '';
  return (
    path.startsWith(stem + '-') &&
    path.endsWith(extension) &&
    /^\d+$/.test(path.slice(stem.length + 1, path.length - extension.length))
  );
}

// Sprites are named by their path below the folder they share, so two
// sprites of one name in different subfolders stay apart.
export function packSheetArgs(paths, outputPath, options) {
  const maxSize = wholeNumber(options.maxSize, INITIAL_PACK_OPTIONS.maxSize, 16384) || INITIAL_PACK_OPTIONS.maxSize;
  return {
    inputPaths: paths.filter((path) => !isSheetOutput(path, outputPath)),
    outputPath,
    settings: {
      padding: wholeNumber(options.padding, 0, 64),
      border: 0,
      extrude: wholeNumber(options.extrude, 0, 16),
      trim: Boolean(options.trim),
      power_of_two: Boolean(options.powerOfTwo),
      square: Boolean(options.square),
      max_width: maxSize,
      max_height: maxSize,
      allow_rotation: Boolean(options.allowRotation),
      format: ['hash', 'array', 'kelvo'].includes(options.format) ? options.format : 'hash',
      naming: 'path',
    },
  };
}

export function packResultText({ pages, sprites, stored, fill }) {
  const sizes = pages.map((page) => `${page.width} × ${page.height}`).join(', ');
  const shared = sprites - stored;
  return (
    `${sprites} ${plural(sprites, 'sprite')}` +
    (shared > 0 ? ` (${shared} identical, stored once)` : '') +
    ` on ${pages.length} ${plural(pages.length, 'page')} of ${sizes}, ${(fill * 100).toFixed(1)} % filled`
  );
}

// The files left out of the sheet because they could not be read: a heading
// (null when none was) and one line per file, named below the folder.
export function skippedHeading(skipped = []) {
  const count = skipped.length;
  if (count === 0) return null;
  return `${count} ${plural(count, 'file')} could not be read and ${count === 1 ? 'was' : 'were'} left out:`;
}

export function skippedLines(skipped = [], folder) {
  return skipped.map(({ path, reason }) => errorLine({ file: path, error: reason }, folder));
}
