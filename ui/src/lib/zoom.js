// Preview zoom moves along fixed steps so pixels stay whole multiples.
export const ZOOM_STEPS = [1, 2, 3, 4, 5, 6, 8, 10, 12, 16];

export function zoomStepUp(zoom) {
  return ZOOM_STEPS.find((step) => step > zoom) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1];
}

export function zoomStepDown(zoom) {
  const below = ZOOM_STEPS.filter((step) => step < zoom);
  return below.length ? below[below.length - 1] : ZOOM_STEPS[0];
}

// Wheel up (negative delta) zooms in, wheel down zooms out.
export function zoomForWheel(zoom, deltaY) {
  if (deltaY < 0) return zoomStepUp(zoom);
  if (deltaY > 0) return zoomStepDown(zoom);
  return zoom;
}
