// One set view's session: cleans the set on opening and again when the
// anchor or the cell changes, plays the frames at their own durations, and
// saves.
import { useEffect, useReducer, useRef } from 'preact/hooks';
import { dialog, fs, invoke } from '../../bridge.js';
import { COMMANDS } from '../../lib/commands.js';
import {
  cleanSetArgs,
  frameDelayMs,
  initialSetState,
  outputClash,
  parseCellText,
  proposedSavePath,
  SAVE_FORMATS,
  saveSetArgs,
  setReducer,
  sheetJsonPath,
} from '../../lib/set-model.js';
import { lastComponent } from '../../lib/paths.js';
import { failureText } from '../../lib/texts.js';

async function exists(path) {
  try {
    await fs.stat(path);
    return true;
  } catch {
    return false;
  }
}

export function useSetSession(paths, { slice = null, setBusy, onSaved }) {
  const [state, dispatch] = useReducer(setReducer, paths, (initial) => initialSetState(initial, { slice }));
  const requests = useRef(0);
  const alive = useRef(true);
  useEffect(() => () => (alive.current = false), []);

  async function clean(anchor, cell = state.cell) {
    requests.current += 1;
    const request = requests.current;
    dispatch({ type: 'clean', request, anchor, cell });
    try {
      const reply = await invoke(COMMANDS.cleanSet, cleanSetArgs(state.paths, anchor, { slice: state.slice, cell }));
      if (alive.current) dispatch({ type: 'cleaned', request, reply });
    } catch (failure) {
      if (alive.current) dispatch({ type: 'clean-failed', request, error: failureText(failure) });
    }
  }

  useEffect(() => {
    clean(state.anchor);
  }, []);

  // Each frame stays for its own duration, scaled by the chosen speed.
  const frame = state.set && state.set.frames[state.frame];
  useEffect(() => {
    if (!state.playing || !frame) return undefined;
    const timer = setTimeout(() => dispatch({ type: 'tick' }), frameDelayMs(frame.durationMs, state.speed));
    return () => clearTimeout(timer);
  }, [state.playing, state.frame, state.speed, state.set]);

  async function save(format) {
    const { title, filter } = SAVE_FORMATS[format];
    dispatch({ type: 'save-start', format });
    try {
      const outputPath = await dialog.save({
        title,
        defaultPath: proposedSavePath(state.paths, format),
        filters: [filter],
      });
      if (!outputPath) {
        dispatch({ type: 'save-cancelled' });
        return;
      }
      const clash = outputClash(outputPath, state.paths, format);
      if (clash) throw new Error(clash);
      // The dialog asks about the sheet only; its JSON is replaced as well.
      const json = format === 'sheet' ? sheetJsonPath(outputPath) : null;
      if (json && (await exists(json))) {
        const replace = await dialog.confirm(`${lastComponent(json)} exists beside the sheet. Replace it?`, {
          title: 'Replace JSON',
        });
        if (!replace) {
          dispatch({ type: 'save-cancelled' });
          return;
        }
      }
      setBusy(true);
      try {
        const record = await invoke(
          COMMANDS.saveSet,
          saveSetArgs(state.paths, state.anchor, outputPath, { slice: state.slice, cell: state.cell }),
        );
        if (!alive.current) return;
        dispatch({ type: 'saved', format, path: outputPath, record });
        onSaved(outputPath);
      } finally {
        setBusy(false);
      }
    } catch (failure) {
      if (alive.current) dispatch({ type: 'save-failed', error: failureText(failure) });
    }
  }

  return {
    state,
    setAnchor: (anchor) => clean(anchor),
    // A typed cell cleans again when it parses and differs; the error is the view's to show.
    setCellText: (text) => {
      const { cell, error } = parseCellText(text);
      if (error) return error;
      const same = (a, b) => (a && b ? a.width === b.width && a.height === b.height : a === b);
      if (!same(cell, state.cell)) clean(state.anchor, cell);
      return null;
    },
    retry: () => clean(state.anchor),
    showFrame: (index) => dispatch({ type: 'show-frame', frame: index }),
    setPlaying: (playing) => dispatch({ type: 'play', playing }),
    setOnion: (onion) => dispatch({ type: 'onion', onion }),
    setSpeed: (speed) => dispatch({ type: 'speed', speed }),
    save,
  };
}
