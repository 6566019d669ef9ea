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

// The panel's number fields: their ranges and the number a field left empty
// (or holding no whole number) stands for.
export const PACK_LIMITS = Object.freeze({
  padding: { min: 0, max: 64, empty: 0 },
  extrude: { min: 0, max: 16, empty: 0 },
  maxSize: { min: 16, max: 16384, empty: INITIAL_PACK_OPTIONS.maxSize },
});

// The number a field's text packs with: a whole number brought into the
// field's range, else the field's empty value, so a half-typed field never
// reaches the back end. A padding of 100 once packed with none and a
// largest page of 20000 with 4096, while the fields went on showing what
// was typed.
export function packNumber(key, value) {
  const { min, max, empty } = PACK_LIMITS[key];
  const text = String(value ?? '').trim();
  if (!/^-?\d+$/.test(text)) return empty;
  return Math.min(max, Math.max(min, Number(text)));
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
  const maxSize = packNumber('maxSize', options.maxSize);
  return {
    inputPaths: paths.filter((path) => !isSheetOutput(path, outputPath)),
    outputPath,
    settings: {
      padding: packNumber('padding', options.padding),
      border: 0,
      extrude: packNumber('extrude', options.extrude),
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
