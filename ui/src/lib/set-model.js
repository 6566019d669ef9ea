// The set view: several images (or the frames of one animation) cleaned as
// one set by clean_set_command, shown as a frame strip and a player, and
// written by save_set_command as an animated GIF or WebP or as a sheet with
// its JSON. The state and every transition are a pure reducer, so the view
// only dispatches; only the reply to the latest clean is let through, since
// a change of anchor cleans the set again while an older clean may still run.
import { mayBeAnimation, pngDataUrl } from './media.js';
import { lastComponent } from './paths.js';
import { plural } from './texts.js';

export const ANCHORS = Object.freeze([
  { value: 'bottom-centre', label: 'Bottom centre' },
  { value: 'centre', label: 'Centre' },
  { value: 'top-left', label: 'Top left' },
]);
export const DEFAULT_ANCHOR = 'bottom-centre';

// Playback speeds, as factors of the frames' own durations.
export const SPEEDS = Object.freeze([0.25, 0.5, 1, 2, 4]);

export const SAVE_FORMATS = Object.freeze({
  gif: {
    label: 'GIF',
    title: 'Save animated GIF',
    extension: 'gif',
    filter: { name: 'GIF animation', extensions: ['gif'] },
  },
  webp: {
    label: 'WebP',
    title: 'Save animated WebP',
    extension: 'webp',
    filter: { name: 'WebP animation', extensions: ['webp'] },
  },
  sheet: {
    label: 'Sheet + JSON',
    title: 'Save sheet',
    extension: 'png',
    filter: { name: 'PNG sheet (JSON beside it)', extensions: ['png'] },
  },
});

// `slice`: 'auto' when one sheet is cut into its sprites ("Slice sheet").
export function initialSetState(paths, { slice = null } = {}) {
  return {
    paths: [...paths],
    slice,
    cell: null, // { width, height } typed by hand; null: found by the grid finder
    anchor: DEFAULT_ANCHOR,
    request: 0,
    status: 'idle', // 'cleaning' | 'ready' | 'failed'
    set: null,
    error: null,
    frame: 0,
    playing: false,
    onion: true,
    speed: 1,
    saving: null, // the format being written
    saved: null, // { format, path, width, height, frames }
    saveError: null,
  };
}

export function setReducer(state, action) {
  switch (action.type) {
    case 'clean':
      return {
        ...state,
        request: action.request,
        anchor: action.anchor ?? state.anchor,
        cell: action.cell === undefined ? state.cell : action.cell,
        status: 'cleaning',
        error: null,
        playing: false,
      };
    case 'cleaned': {
      if (action.request !== state.request) return state;
      const set = setFromReply(action.reply);
      return { ...state, status: 'ready', set, frame: Math.min(state.frame, set.frames.length - 1) };
    }
    case 'clean-failed':
      if (action.request !== state.request) return state;
      return { ...state, status: 'failed', error: action.error, set: null, playing: false };
    case 'show-frame':
      if (!state.set) return state;
      return { ...state, frame: wrapIndex(action.frame, state.set.frames.length), playing: false };
    case 'tick':
      if (!state.set || !state.playing) return state;
      return { ...state, frame: wrapIndex(state.frame + 1, state.set.frames.length) };
    case 'play':
      return { ...state, playing: Boolean(state.set && state.set.frames.length > 1 && action.playing) };
    case 'onion':
      return { ...state, onion: Boolean(action.onion) };
    case 'speed':
      return SPEEDS.includes(action.speed) ? { ...state, speed: action.speed } : state;
    case 'save-start':
      return { ...state, saving: action.format, saved: null, saveError: null };
    case 'saved':
      return { ...state, saving: null, saved: { format: action.format, path: action.path, ...action.record } };
    case 'save-failed':
      return { ...state, saving: null, saveError: action.error };
    case 'save-cancelled':
      return { ...state, saving: null };
    default:
      return state;
  }
}

function wrapIndex(index, count) {
  if (count <= 0) return 0;
  return ((index % count) + count) % count;
}

// The frame shown ghosted under the current one (onion skin): the one before
// it in playing order, the last for the first.
export function previousFrame(index, count) {
  return count > 1 ? wrapIndex(index - 1, count) : null;
}

export function cleanSetArgs(paths, anchor, { slice = null, cell = null } = {}) {
  const args = { inputPaths: [...paths], anchor };
  if (slice) args.slice = slice;
  if (cell) Object.assign(args, { cellWidth: cell.width, cellHeight: cell.height });
  return args;
}

export function saveSetArgs(paths, anchor, outputPath, options = {}) {
  return { ...cleanSetArgs(paths, anchor, options), outputPath };
}

// One image can be cut into its sprites; the command says so when it is an
// animation, which cannot.
export function canSliceSheet(paths) {
  return paths.length === 1;
}

const MAX_CELL = 4096;

// The cell size field: empty or "auto" lets the grid finder choose; "8" is
// 8 × 8 pixels, "10.24x8" (or ×, or a space) each side on its own.
export function parseCellText(text) {
  const trimmed = String(text ?? '')
    .trim()
    .toLowerCase();
  if (trimmed === '' || trimmed === 'auto') return { cell: null };
  const match = /^(\d+(?:\.\d+)?)(?:\s*[x×\s]\s*(\d+(?:\.\d+)?))?$/.exec(trimmed);
  if (!match) return { error: 'Type a cell size such as 8 or 10.24x8, or auto.' };
  const width = Number(match[1]);
  const height = match[2] === undefined ? width : Number(match[2]);
  if (!(width >= 1 && height >= 1 && width <= MAX_CELL && height <= MAX_CELL)) {
    return { error: `A cell is from 1 to ${MAX_CELL} pixels a side.` };
  }
  return { cell: { width, height } };
}

export function cellFieldText(cell) {
  if (!cell) return '';
  return cell.width === cell.height ? String(cell.width) : `${cell.width}x${cell.height}`;
}

// clean_set_command's reply with each frame's PNG made a data URL and the
// reason a frame was marked, ready to show.
export function setFromReply(reply) {
  const set = {
    width: reply.width,
    height: reply.height,
    cellWidth: reply.cellWidth,
    cellHeight: reply.cellHeight,
    isUpscaled: Boolean(reply.isUpscaled),
    loopCount: reply.loopCount ?? 0,
  };
  set.frames = (reply.frames || []).map((frame) => ({
    name: frame.name,
    durationMs: frame.durationMs,
    disagrees: Boolean(frame.disagrees),
    reason: frame.disagrees ? disagreementText(frame.own, set) : null,
    url: frame.png ? pngDataUrl(frame.png) : null,
  }));
  return set;
}

function cellText(width, height) {
  const round = (value) => String(Math.round(value * 100) / 100);
  return round(width) === round(height) ? `${round(width)} px` : `${round(width)} × ${round(height)} px`;
}

// Why a frame was marked: what its own grid said against the set's.
export function disagreementText(own, set) {
  if (!own) return "Its own grid differs from the set's; it was put on the set's grid.";
  if (set.isUpscaled && !own.isUpscaled) {
    return `It shows no grid of its own, the set has ${cellText(set.cellWidth, set.cellHeight)} cells; it was put on the set's grid.`;
  }
  if (!set.isUpscaled) {
    return `Its own grid has ${cellText(own.cellWidth, own.cellHeight)} cells, but the set as a whole is not enlarged; it was kept at its size.`;
  }
  return `Its own grid has ${cellText(own.cellWidth, own.cellHeight)} cells, the set's ${cellText(set.cellWidth, set.cellHeight)}; it was put on the set's grid.`;
}

// Browsers and viewers play a GIF frame of under 20 ms as 100 ms; the
// preview does the same, so it plays as the written file will.
export function frameDelayMs(durationMs, speed = 1) {
  const shown = Number.isFinite(durationMs) && durationMs >= 20 ? durationMs : 100;
  return shown / speed;
}

export function framesPerSecond(frames) {
  if (!frames.length) return 0;
  const total = frames.reduce((sum, frame) => sum + frameDelayMs(frame.durationMs), 0);
  return (1000 * frames.length) / total;
}

export function loopText(loopCount) {
  if (!loopCount) return 'loops forever';
  return `plays ${loopCount} ${plural(loopCount, 'time')}`;
}

export function setSummaryText(set) {
  const count = set.frames.length;
  const grid = set.isUpscaled ? `cells ${cellText(set.cellWidth, set.cellHeight)}` : 'not enlarged';
  const fps = Math.round(framesPerSecond(set.frames) * 10) / 10;
  return `${count} ${plural(count, 'frame')} · ${set.width} × ${set.height} px · ${grid} · ${fps} fps · ${loopText(set.loopCount)}`;
}

export function frameCaption(frame, index) {
  return `${index + 1} · ${Math.round(frameDelayMs(frame.durationMs))} ms`;
}

// The whole factor that fits the frame into a box of `box` pixels, so pixels stay square and crisp.
export function previewZoom(width, height, box) {
  return Math.max(1, Math.min(16, Math.floor(box / Math.max(1, width, height))));
}

function splitPath(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return { folder: path.slice(0, cut + 1), name: path.slice(cut + 1) };
}

// The set's name from its first input: "walk_01.png" names the set "walk",
// an animation keeps its own name.
export function setName(paths) {
  const { name } = splitPath(paths[0] || 'set');
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  if (paths.length === 1) return stem;
  return stem.replace(/[-_ .]*\d+$/, '') || stem;
}

// Proposed beside the first input, never the name of an input itself.
export function proposedSavePath(paths, format) {
  const { folder } = splitPath(paths[0] || '');
  const { extension } = SAVE_FORMATS[format];
  const base = folder + setName(paths) + (format === 'sheet' ? '-sheet' : '');
  const plain = `${base}.${extension}`;
  return paths.includes(plain) ? `${base}-set.${extension}` : plain;
}

export function sheetJsonPath(sheetPath) {
  const { folder, name } = splitPath(sheetPath);
  const dot = name.lastIndexOf('.');
  return folder + (dot > 0 ? name.slice(0, dot) : name) + '.json';
}

// Saving over a frame of the set would replace an input with no backup of it.
export function outputClash(outputPath, paths, format) {
  const written = format === 'sheet' ? [outputPath, sheetJsonPath(outputPath)] : [outputPath];
  const clash = written.find((path) => paths.includes(path));
  return clash ? `${lastComponent(clash)} is one of the set's frames; choose another name.` : null;
}

export function savedText(saved) {
  const what = saved.format === 'sheet' ? 'sheet' : `${SAVE_FORMATS[saved.format].label} animation`;
  const json = saved.format === 'sheet' ? ` and ${lastComponent(sheetJsonPath(saved.path))}` : '';
  const count = saved.frames ? saved.frames.length : 0;
  return `Saved the ${what} ${lastComponent(saved.path)}${json}: ${count} ${plural(count, 'frame')} of ${saved.width} × ${saved.height} px.`;
}

// Several images make a set; so does one GIF or WebP, which may hold the frames itself.
export function canCleanAsSet(paths) {
  return paths.length >= 2 || (paths.length === 1 && mayBeAnimation(paths[0]));
}

// Whether a written file lies in the opened folder (and so joins its list).
export function insideFolder(path, folder) {
  const slashed = path.replace(/\\/g, '/');
  const prefix = folder.replace(/\\/g, '/').replace(/\/+$/, '') + '/';
  return slashed.startsWith(prefix) && slashed.length > prefix.length;
}
