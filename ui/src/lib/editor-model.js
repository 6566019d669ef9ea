// The editor session: everything one open image's editor knows, and every
// way it changes, as a pure reducer. The components only render this state
// and dispatch actions; the bridge calls live in the session hook, which
// hands replies back here through `replyGate` so a slow reply can never
// overwrite a newer one.
//
// Step 1 holds one grid (cell size and offset, in the original's pixels).
// The badge, the target size, the cell fields and the overlay are all read
// from it, so they cannot disagree.
import { INITIAL_EDITOR_SETTINGS, editorProcessingArgs } from './records.js';
import { FIT } from './zoom.js';
import { INITIAL_BACKDROP, backdropRecord, outlineDefaultAfter, withBackdrop } from './backdrop.js';

// `unreadable`: the file could not be decoded, so there is nothing to edit.
export const SCREEN = Object.freeze({
  analysing: 'analysing',
  downscale: 'downscale',
  process: 'process',
  unreadable: 'unreadable',
});

// Cell fields step by hundredths; cells below 1 pixel mean nothing.
export const CELL_STEP = 0.01;
export const MIN_CELL = 1;
export const MAX_CELL = 4096;

// Where step 1's first grid came from (the detection command's `source`).
export const SOURCE = Object.freeze({ grid: 'grid_finder', rule: 'fixed_rule', none: 'not_enlarged' });

export function initialEditorState() {
  return {
    screen: SCREEN.analysing,
    image: { width: 0, height: 0 },
    // The detection's grid, kept for "Reset"; null until it answers.
    detected: null,
    source: null,
    grid: null, // { cellWidth, cellHeight, offsetX, offsetY }; offsets null: fit them
    native: { width: 0, height: 0 },
    squareCells: true,
    autoTrim: true,
    settings: INITIAL_EDITOR_SETTINGS,
    // The downscale confirmed for step 2: null when skipped.
    downscale: null,
    // The step 1 preview and its size (the grid's, less trimmed borders).
    stepPreview: { data: null, loading: false, width: 0, height: 0 },
    preview: { data: null, loading: false },
    outlineWarning: null,
    // The backdrop step (its detection, switch and advanced settings), and why
    // the outline step was switched off for the user, when it was.
    backdrop: INITIAL_BACKDROP,
    outlineReason: null,
    view: { zoom: FIT, checkerboard: true, cells: true },
    saving: false,
    status: '',
    // Why the image could not be opened, on the unreadable screen.
    loadError: '',
  };
}

const roundCell = (value) => Math.round(value / CELL_STEP) * CELL_STEP;
const clampCell = (value, max = MAX_CELL) => Math.min(max, Math.max(MIN_CELL, roundCell(value)));

// The largest cell along one side: the image's own length (one cell over the
// whole image). A larger cell holds no whole cell, so the back end samples
// nothing and hands the image back at its size, while the badge went on
// saying "AI Upscaled 4096x" and a save recorded that scale.
function cellLimit(length) {
  return length >= MIN_CELL ? Math.min(MAX_CELL, length) : MAX_CELL;
}

// The grid record of a reply in the page's own terms.
export function gridFromRecord(record) {
  return {
    cellWidth: record.cell_width,
    cellHeight: record.cell_height,
    offsetX: record.offset_x,
    offsetY: record.offset_y,
  };
}

function withGrid(state, grid) {
  return { ...state, grid, stepPreview: { ...state.stepPreview } };
}

function detected(state, { record }) {
  const grid = gridFromRecord(record);
  const enlarged = record.source !== SOURCE.none && record.is_upscaled;
  return {
    ...state,
    screen: SCREEN.downscale,
    image: { width: record.image_width, height: record.image_height },
    detected: grid,
    source: record.source,
    grid: enlarged ? grid : null,
    native: { width: record.native_width, height: record.native_height },
    squareCells: grid.cellWidth === grid.cellHeight,
  };
}

// A cell typed by hand: with square cells both sides follow the one typed.
function setCell(state, { width, height }) {
  const current = state.grid ?? { cellWidth: 1, cellHeight: 1 };
  const widthLimit = cellLimit(state.image.width);
  const heightLimit = cellLimit(state.image.height);
  // Square cells must fit both sides, so the shorter one limits them.
  const squareLimit = Math.min(widthLimit, heightLimit);
  let cellWidth =
    width !== undefined ? clampCell(width, state.squareCells ? squareLimit : widthLimit) : current.cellWidth;
  let cellHeight =
    height !== undefined ? clampCell(height, state.squareCells ? squareLimit : heightLimit) : current.cellHeight;
  if (state.squareCells) {
    if (width !== undefined) cellHeight = cellWidth;
    else if (height !== undefined) cellWidth = cellHeight;
  }
  // A new cell size moves the lines, so the offsets are fitted again.
  return withGrid(state, { cellWidth, cellHeight, offsetX: null, offsetY: null });
}

// A native size typed by hand is the cell that spreads it over the whole
// image from its corner, so exactly that many cells fit.
function setTargetSize(state, { width, height }) {
  const patch = {};
  if (width > 0) patch.width = state.image.width / width;
  if (height > 0) patch.height = state.image.height / height;
  const next = setCell(state, patch);
  return withGrid(next, { ...next.grid, offsetX: 0, offsetY: 0 });
}

// Offsets wrap into [0, cell): the same lines, one way to write them.
export function wrapOffset(offset, cell) {
  if (!(cell > 0)) return 0;
  const wrapped = offset - Math.floor(offset / cell) * cell;
  return Math.round(wrapped * 100) / 100;
}

function setOffset(state, { x, y }) {
  if (!state.grid) return state;
  const grid = { ...state.grid };
  if (x !== undefined) grid.offsetX = wrapOffset(x, grid.cellWidth);
  if (y !== undefined) grid.offsetY = wrapOffset(y, grid.cellHeight);
  // A fitted offset not back yet counts as 0 when the other one is moved.
  grid.offsetX ??= 0;
  grid.offsetY ??= 0;
  return withGrid(state, grid);
}

// Whether a preview asked for with these arguments still answers the grid
// shown: a reply that arrives after the grid changed (a reset, a new cell,
// a dragged offset) would put offsets fitted for another cell on this one.
export function answersGrid(grid, asked) {
  if (!asked) return true;
  if (!grid || grid.cellWidth !== asked.cellWidth || grid.cellHeight !== asked.cellHeight) return false;
  if (asked.offsetX === undefined) return grid.offsetX === null && grid.offsetY === null;
  return grid.offsetX === asked.offsetX && grid.offsetY === asked.offsetY;
}

// The preview's reply carries the grid it sampled on: fitted offsets and the
// native size come from it. A reply for a grid no longer shown is dropped;
// the preview of the grid shown is on its way.
function stepPreviewReady(state, { data, record, width = 0, height = 0, asked = null }) {
  if (!answersGrid(state.grid, asked)) return state;
  const next = { ...state, stepPreview: { data, loading: false, width, height } };
  if (!record || !state.grid) return next;
  return {
    ...next,
    grid: { ...state.grid, offsetX: record.offset_x, offsetY: record.offset_y },
    native: { width: record.native_width, height: record.native_height },
  };
}

function confirm(state) {
  const downscale = state.grid && isEnlarged(state) ? { grid: { ...state.grid }, autoTrim: state.autoTrim } : null;
  return {
    ...state,
    screen: SCREEN.process,
    downscale,
    settings: { ...state.settings, downscaleEnabled: downscale !== null },
    preview: { data: null, loading: false },
  };
}

const ACTIONS = {
  detected,
  // Detection reads the whole file first, so its failure means the image
  // cannot be read (empty, truncated, too large): the editor says why instead
  // of offering a 0 x 0 image to downscale and save.
  detectFailed: (state, { message = '' }) => ({
    ...state,
    screen: SCREEN.unreadable,
    source: null,
    grid: null,
    loadError: message,
  }),
  imageSize: (state, { width, height }) => ({ ...state, image: { width, height } }),
  setCell,
  setTargetSize,
  setOffset,
  toggleSquareCells: (state) => {
    const squareCells = !state.squareCells;
    if (!squareCells || !state.grid) return { ...state, squareCells };
    return setCell({ ...state, squareCells }, { width: state.grid.cellWidth });
  },
  resetGrid: (state) =>
    state.detected && state.source !== SOURCE.none ? withGrid(state, { ...state.detected }) : state,
  setAutoTrim: (state, { value }) => ({ ...state, autoTrim: value }),
  changeSettings: (state, { patch }) => ({ ...state, settings: { ...state.settings, ...patch } }),
  confirm,
  skip: (state) => ({
    ...state,
    screen: SCREEN.process,
    downscale: null,
    settings: { ...state.settings, downscaleEnabled: false },
    preview: { data: null, loading: false },
  }),
  editDownscale: (state) => ({ ...state, screen: SCREEN.downscale, preview: { data: null, loading: false } }),
  stepPreviewStarted: (state) => ({ ...state, stepPreview: { ...state.stepPreview, loading: true } }),
  stepPreviewReady,
  // A failed preview drops the picture of the settings before and keeps the
  // reason to show in its place: the old picture stayed up as if it were the
  // result (a file gone from disk, say), and the reason only reached the log.
  stepPreviewFailed: (state, { message = '' }) => ({
    ...state,
    stepPreview: { data: null, loading: false, width: 0, height: 0, error: message },
  }),
  previewStarted: (state) => ({ ...state, preview: { ...state.preview, loading: true } }),
  previewReady: (state, { data }) => ({ ...state, preview: { data, loading: false } }),
  previewFailed: (state, { message = '' }) => ({ ...state, preview: { data: null, loading: false, error: message } }),
  // An outline already there switches the outline step off once, saying why;
  // if the user turns it back on, the warning shows instead.
  outlineFound: (state, { record }) => {
    const outlineDefault = state.outlineReason === null && outlineDefaultAfter(record);
    if (outlineDefault) {
      return {
        ...state,
        outlineReason: outlineDefault.reason,
        outlineWarning: record,
        settings: { ...state.settings, outlineEnabled: outlineDefault.outlineEnabled },
      };
    }
    return { ...state, outlineWarning: record && record.has_outline ? record : null };
  },
  setBackdrop: (state, { update }) => ({
    ...state,
    backdrop: typeof update === 'function' ? update(state.backdrop) : update,
  }),
  dismissOutlineWarning: (state) => ({ ...state, outlineWarning: null }),
  setZoom: (state, { zoom }) => ({ ...state, view: { ...state.view, zoom } }),
  toggleCheckerboard: (state) => ({ ...state, view: { ...state.view, checkerboard: !state.view.checkerboard } }),
  toggleCells: (state) => ({ ...state, view: { ...state.view, cells: !state.view.cells } }),
  saveStarted: (state) => ({ ...state, saving: true }),
  saveFinished: (state) => ({ ...state, saving: false }),
  setStatus: (state, { text }) => ({ ...state, status: text }),
  // The file on disk changed under the editor: start over from detection.
  restored: (state) => ({
    ...initialEditorState(),
    settings: state.settings,
    view: state.view,
    backdrop: state.backdrop,
    status: state.status,
  }),
};

export function editorReducer(state, action) {
  const apply = ACTIONS[action.type];
  if (!apply) throw new Error('Unknown editor action: ' + action.type);
  return apply(state, action);
}

// ---- what the screens read ----

export function isEnlarged(state) {
  if (!state.grid) return false;
  return state.grid.cellWidth > 1 || state.grid.cellHeight > 1;
}

// A cell length with at most two decimals and no trailing zeros: 10.24, 5.5, 8.
export function cellLengthText(length) {
  return String(Number(length.toFixed(2)));
}

// "AI Upscaled 5.5x" for square cells, "AI Upscaled 6x wide, 4x tall" for
// others; the image's own size when it is not enlarged.
export function badgeText(state) {
  if (state.screen === SCREEN.analysing) return 'Analyzing...';
  if (!isEnlarged(state)) return state.image.width > 0 ? state.image.width + ' x ' + state.image.height : null;
  const { cellWidth, cellHeight } = state.grid;
  const width = cellLengthText(cellWidth);
  const height = cellLengthText(cellHeight);
  if (width === height) return 'AI Upscaled ' + width + 'x';
  return 'AI Upscaled ' + width + 'x wide, ' + height + 'x tall';
}

// The grid's native size (cells across and down), or the image's own.
export function nativeSize(state) {
  if (!isEnlarged(state)) return { ...state.image };
  return { ...state.native };
}

// The size step 1 gives: the preview's own once it is there (auto-trim may
// take transparent borders off the native size), the native size until then.
export function targetSize(state) {
  const { width, height } = state.stepPreview;
  if (isEnlarged(state) && width > 0 && height > 0) return { width, height };
  return nativeSize(state);
}

// The line under the badge when the grid finder was unsure or said no.
export function detectionNote(state) {
  if (state.source === SOURCE.rule) return 'The grid finder was unsure: the fixed scale rule chose these cells.';
  if (state.source === SOURCE.none) return 'No enlarged pixel grid found: the image is kept at its size.';
  return '';
}

// The step 1 preview request for the current grid, or null when there is
// nothing to preview. Offsets left out are fitted by the back end.
export function stepPreviewArgs(state, inputPath) {
  if (state.screen !== SCREEN.downscale || !state.grid) return null;
  const { cellWidth, cellHeight, offsetX, offsetY } = state.grid;
  const args = {
    inputPath,
    cellWidth,
    cellHeight,
    autoTrim: state.autoTrim,
    backgroundSettings: state.settings.backgroundEnabled ? { tolerance: state.settings.backgroundTolerance } : null,
    backdropSettings: backdropRecord(state.backdrop),
  };
  if (offsetX !== null && offsetY !== null) {
    args.offsetX = offsetX;
    args.offsetY = offsetY;
  }
  return args;
}

// Everything step 2's preview and the save send: one function, so the two
// can never process differently.
export function processingArgs(state, outlineColor) {
  return withBackdrop(
    editorProcessingArgs({ settings: state.settings, outlineColor, downscale: state.downscale }),
    state.backdrop,
  );
}

// What the saved version records of the downscale.
export function versionInputs(state, outlineColor) {
  const grid = state.downscale && state.downscale.grid;
  return {
    settings: state.settings,
    outlineColor,
    detectedScale: grid ? Math.round(Math.max(grid.cellWidth, grid.cellHeight)) : 1,
    autoTrim: state.downscale ? state.downscale.autoTrim : false,
  };
}

// ---- replies: one rule for all of them ----

// Each kind of request (detection, step 1 preview, step 2 preview, outline
// check, save) may have many in flight; only the reply to the latest request
// of its kind is let through, and none after the editor closed. The session
// hook routes every bridge call through `run`.
export function replyGate() {
  const latest = new Map();
  let open = true;
  return {
    run(kind, request, onReply, onFailure) {
      const id = (latest.get(kind) ?? 0) + 1;
      latest.set(kind, id);
      const current = () => open && latest.get(kind) === id;
      return request().then(
        (reply) => current() && onReply(reply),
        (failure) => current() && onFailure && onFailure(failure),
      );
    },
    // Drops the answers to whatever of this kind is still on its way.
    forget(kind) {
      latest.set(kind, (latest.get(kind) ?? 0) + 1);
    },
    close() {
      open = false;
    },
  };
}
