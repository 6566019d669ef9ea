// The editor's "Colours" section and the bulk panel's "One palette for all":
// the choice the user made (a count, the automatic count or a palette file),
// its record for the chain, the swatches of an image's palette, and the
// highlight of one colour's pixels in a preview.

import { COMMANDS } from './commands.js';
import { settledInteger, typedInteger } from './numbers.js';

export const MIN_COLORS = 2;
export const MAX_COLORS = 256;
export const DEFAULT_LIMIT = 16;

// Palette files the dialog offers; any other image is read as a palette image.
export const PALETTE_FILTERS = [
  { name: 'Palettes', extensions: ['gpl', 'hex', 'pal', 'txt', 'png', 'gif', 'bmp'] },
  { name: 'GIMP palette', extensions: ['gpl'] },
  { name: 'Hex list (Lospec)', extensions: ['hex'] },
  { name: 'JASC palette', extensions: ['pal'] },
  { name: 'Paint.NET palette', extensions: ['txt'] },
  { name: 'Palette image', extensions: ['png', 'gif', 'bmp'] },
];

// The choices: null (colours left as they are), { mode: 'count', colors },
// { mode: 'auto' }, { mode: 'palette', name, colors: [[r, g, b], ...] };
// each may carry dither: true.
export function limitChoice(colors) {
  return { mode: 'count', colors: clampCount(colors) };
}

export function clampCount(value) {
  const n = Math.round(Number(value));
  if (!Number.isFinite(n)) return DEFAULT_LIMIT;
  return Math.min(MAX_COLORS, Math.max(MIN_COLORS, n));
}

// A typed count: a whole number from 2 to 256, else null (the field shows the text until it is valid).
export function parseCount(text) {
  return typedInteger(text, MIN_COLORS, MAX_COLORS);
}

// The count a colour field settles on when it loses the focus.
export function settledCount(text, current) {
  return settledInteger(text, current, MIN_COLORS, MAX_COLORS);
}

// The chain's paletteSettings record for a choice (null switches the step off).
export function paletteRecord(choice) {
  if (!choice) return null;
  const dither = choice.dither ? 'ordered' : 'none';
  if (choice.mode === 'auto') return { colors: 'auto', dither };
  if (choice.mode === 'palette') return { palette: choice.colors, dither };
  return { colors: clampCount(choice.colors), dither };
}

export function fileName(path) {
  const parts = String(path).split('/');
  return parts[parts.length - 1] || String(path);
}

// What the section says about the current choice.
export function choiceText(choice) {
  if (!choice) return 'All colours kept';
  if (choice.mode === 'auto') return 'Automatic count';
  if (choice.mode === 'palette') return `Palette ${choice.name} (${countText(choice.colors.length)})`;
  return `Limited to ${choice.colors} colours`;
}

export function countText(total) {
  return total === 1 ? '1 colour' : `${total} colours`;
}

// Swatches most frequent first (ties by hex, so the order never flickers).
export function sortedSwatches(colors) {
  return [...colors].sort((x, y) => y.count - x.count || (x.hex < y.hex ? -1 : x.hex > y.hex ? 1 : 0));
}

export function swatchTitle(entry, totalPixels) {
  const share = totalPixels > 0 ? ` (${((100 * entry.count) / totalPixels).toFixed(1)} %)` : '';
  return `${entry.hex} · ${entry.count} ${entry.count === 1 ? 'pixel' : 'pixels'}${share}`;
}

// A copy of RGBA pixels where only `rgb`'s pixels keep their colour: the
// others fade to a fifth of their alpha, so the chosen colour stands out in
// place. Fully transparent pixels stay so.
export function highlightPixels(rgba, rgb) {
  const out = new Uint8ClampedArray(rgba.length);
  for (let i = 0; i < rgba.length; i += 4) {
    out[i] = rgba[i];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i + 2];
    const mine = rgba[i + 3] > 0 && rgba[i] === rgb[0] && rgba[i + 1] === rgb[1] && rgba[i + 2] === rgb[2];
    out[i + 3] = mine ? rgba[i + 3] : Math.round(rgba[i + 3] / 5);
  }
  return out;
}

// The bulk run's palette record for "One palette for all": a file's palette
// as it is, or a count (or "auto") chosen over every file of the run by
// shared_palette_command with the run's own settings.
export async function sharedPaletteRecord(choice, runArgs, invoke) {
  if (!choice) return null;
  const dither = choice.dither ? 'ordered' : 'none';
  if (choice.mode === 'palette') return { palette: choice.colors, dither };
  const wanted = choice.mode === 'auto' ? 'auto' : clampCount(choice.colors);
  const shared = await invoke(COMMANDS.sharedPalette, { ...runArgs, paletteSettings: { colors: wanted } });
  return { palette: shared.colors, dither };
}

// Reads a palette file through the back end; the choice it makes.
export async function readPaletteChoice(path, invoke) {
  const read = await invoke(COMMANDS.readPalette, { path });
  return { mode: 'palette', name: fileName(path), colors: read.colors };
}
