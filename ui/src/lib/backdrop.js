// Step 1's backdrop line: what the back end's backdrop model found, the
// "Remove backdrop" switch (on by default when a backdrop is found), the
// tolerance (automatic, from the backdrop's measured noise, unless set by
// hand) and the size under which detached bits are removed. Also the
// outline's default after an existing outline is detected.

// The tolerance slider's range when set by hand.
export const BACKDROP_TOLERANCE_MIN = 4;
export const BACKDROP_TOLERANCE_MAX = 80;

export const INITIAL_BACKDROP = Object.freeze({
  enabled: null, // null: follow the detection (on when a backdrop is found)
  tolerance: null, // null: the model's own, from its noise
  minPieceCells: 2,
  report: null, // the last detect_backdrop_command answer
});

export function backdropEnabled(state) {
  if (state.enabled !== null && state.enabled !== undefined) return state.enabled;
  return Boolean(state.report?.has_backdrop);
}

// The tolerance shown: the hand-set one, else the model's.
export function shownTolerance(state) {
  return state.tolerance ?? state.report?.tolerance ?? 0;
}

// "Backdrop: noisy light grey, ±9"; "No backdrop found" when the border is
// transparent already or no model fits; "Looking for a backdrop..." before
// the first answer.
export function backdropLine(state) {
  const report = state.report;
  if (!report) return 'Looking for a backdrop...';
  if (!report.has_backdrop) return 'No backdrop found';
  return `Backdrop: ${report.description}, ±${shownTolerance(state)}`;
}

// What the removal did besides the backdrop itself, or '' when nothing.
export function backdropDetails(report) {
  if (!report?.has_backdrop) return '';
  const parts = [];
  const n = report.pieces_removed;
  if (n > 0) parts.push(`${n} detached ${n === 1 ? 'bit' : 'bits'} removed`);
  const h = report.pockets_removed;
  if (h > 0) parts.push(`${h} ${h === 1 ? 'hole' : 'holes'} opened`);
  return parts.join(', ');
}

// The backdropSettings record the commands take: null when the step is off.
// Cell sizes are left to the back end, which measures them on the image.
export function backdropRecord(state) {
  if (!backdropEnabled(state)) return null;
  const record = { min_piece_cells: state.minPieceCells };
  if (state.tolerance !== null && state.tolerance !== undefined) record.tolerance = state.tolerance;
  return record;
}

// The settings detect_backdrop_command is asked with (the switch aside).
export function detectionSettings(state) {
  const record = { min_piece_cells: state.minPieceCells };
  if (state.tolerance !== null && state.tolerance !== undefined) record.tolerance = state.tolerance;
  return record;
}

// The backdrop settings the grid detection is asked with: the grid is found
// on what the backdrop step would leave, unless the person switched the step
// off (before the first answer, the step follows the detection: on).
export function gridDetectionBackdrop(state) {
  return state.enabled === false ? null : detectionSettings(state);
}

// Adds the backdrop step to the preview and save arguments.
export function withBackdrop(processingArgs, state) {
  return { ...processingArgs, backdropSettings: backdropRecord(state) };
}

// After a detection of the outline already there: the outline step starts
// off, and why. Null when the image has no outline of its own.
export function outlineDefaultAfter(detection) {
  if (!detection?.has_outline) return null;
  const share = Math.round((detection.confidence ?? 0) * 100);
  return { outlineEnabled: false, reason: `Outline off: the sprite already has one (${share}% of its edge)` };
}

// The bulk run's backdrop arguments: the model found on each image's own
// border when switched on; the outline is never drawn around one already there.
export function bulkBackdropArgs(enabled, minPieceCells = INITIAL_BACKDROP.minPieceCells) {
  return {
    backdropSettings: enabled ? { min_piece_cells: minPieceCells } : null,
    skipOutlineWhenPresent: true,
  };
}
