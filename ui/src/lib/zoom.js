// Preview zoom: "Fit" shows the whole picture in its box; otherwise zoom
// moves along fixed steps so pixels stay whole multiples.
export const ZOOM_STEPS = [1, 2, 3, 4, 5, 6, 8, 10, 12, 16];
export const FIT = 'fit';

// The scale that shows a whole picture in a box: below 1 it shrinks smoothly;
// at 1 and above it is a whole number so every pixel is the same square.
export function fitScale(boxWidth, boxHeight, imageWidth, imageHeight) {
  if (!(boxWidth > 0 && boxHeight > 0 && imageWidth > 0 && imageHeight > 0)) return 1;
  const scale = Math.min(boxWidth / imageWidth, boxHeight / imageHeight);
  return scale >= 1 ? Math.floor(scale) : scale;
}

// The scale a zoom setting gives in a box of the given size.
export function scaleFor(zoom, box, image) {
  return zoom === FIT ? fitScale(box.width, box.height, image.width, image.height) : zoom;
}

// Steps from "Fit" start at the scale Fit gives now (`current`).
export function zoomStepUp(zoom, current = zoom) {
  const from = zoom === FIT ? current : zoom;
  return ZOOM_STEPS.find((step) => step > from) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1];
}

export function zoomStepDown(zoom, current = zoom) {
  const from = zoom === FIT ? current : zoom;
  // Below the smallest step only Fit goes further, and stays where it is.
  if (zoom === FIT && from <= ZOOM_STEPS[0]) return FIT;
  const below = ZOOM_STEPS.filter((step) => step < from);
  return below.length ? below[below.length - 1] : ZOOM_STEPS[0];
}

// Wheel up (negative delta) zooms in, wheel down zooms out.
export function zoomForWheel(zoom, deltaY, current = zoom) {
  if (deltaY < 0) return zoomStepUp(zoom, current);
  if (deltaY > 0) return zoomStepDown(zoom, current);
  return zoom;
}

export function zoomText(zoom) {
  return zoom === FIT ? 'Fit' : zoom + 'x';
}
