// Colours travel between the page's pickers (#rrggbb text) and the back end
// (RGBA arrays). The outline colour is always sent fully opaque.

import { EDITOR_DEFAULTS } from './defaults.js';

export const DEFAULT_OUTLINE_COLOR = EDITOR_DEFAULTS.outline.color;

const VALID_COLOR = /^#[0-9a-fA-F]{6}$/;

export function isValidColor(value) {
  return typeof value === 'string' && VALID_COLOR.test(value);
}

export function hexToRgba(hex) {
  const pair = (at) => parseInt(hex.slice(at, at + 2), 16);
  return [pair(1), pair(3), pair(5), 255];
}

export function rgbaToHex(rgba) {
  const two = (n) => Number(n).toString(16).padStart(2, '0');
  return '#' + two(rgba[0]) + two(rgba[1]) + two(rgba[2]);
}
