// Where the "Cells" overlay draws its lines. A line sits on the pixel
// boundary where the grid's sampling starts a cell (the rounding of the back
// end's sampling), so the lines show exactly the blocks the preview is
// made from.

// Below this many screen pixels per cell the lines would cover the picture.
export const MIN_SCREEN_CELL = 4;

// The first pixel of cell i along one axis.
export function cellStart(offset, cell, i) {
  return Math.ceil(offset + i * cell - 0.5) + 0; // + 0: no -0
}

// The pixel boundaries (0..length) where cells start or end along one axis.
export function cellBoundaries(offset, cell, length) {
  const out = [];
  if (!(cell > 0) || !(length > 0)) return out;
  let i = Math.floor(-offset / cell) - 1;
  for (let at = cellStart(offset, cell, i); at <= length; at = cellStart(offset, cell, ++i)) {
    if (at >= 0 && out[out.length - 1] !== at) out.push(at);
  }
  return out;
}

// Screen positions (box pixels) of the lines for a picture drawn at `scale`
// with its top-left corner at `origin`; none when cells are too small to
// show. `box` limits them to what is visible.
export function overlayLines({ grid, image, scale, origin, box }) {
  const lines = { x: [], y: [] };
  if (!grid || !(scale > 0)) return lines;
  if (grid.cellWidth * scale < MIN_SCREEN_CELL || grid.cellHeight * scale < MIN_SCREEN_CELL) return lines;
  const along = (offset, cell, length, start, limit) =>
    cellBoundaries(offset ?? 0, cell, length)
      .map((at) => ({ at, screen: start + at * scale }))
      .filter(({ screen }) => screen >= 0 && screen <= limit);
  lines.x = along(grid.offsetX, grid.cellWidth, image.width, origin.x, box.width);
  lines.y = along(grid.offsetY, grid.cellHeight, image.height, origin.y, box.height);
  return lines;
}

// A line colour that stands out from the pixel under it: dark on light
// pixels, light on dark or transparent ones (those show the dark backdrop).
export function contrastColor(r, g, b, a) {
  if (a < 128) return 'light';
  const luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return luminance >= 128 ? 'dark' : 'light';
}
