// One editor session wired to the bridge: the model's state, the requests
// its state asks for (detection, the two previews, the outline check) and
// the user's commands (save, restore). Every reply passes the one reply gate.
import { useEffect, useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import { dialog, invoke } from '../../bridge.js';
import { COMMANDS } from '../../lib/commands.js';
import {
  editorReducer,
  initialEditorState,
  processingArgs,
  replyGate,
  SCREEN,
  stepPreviewArgs,
  versionInputs,
} from '../../lib/editor-model.js';
import { gridDetectionBackdrop } from '../../lib/backdrop.js';
import { pngDataUrl } from '../../lib/media.js';
import { workspaceRelativePath } from '../../lib/paths.js';
import { editorSourceAfterSave, runSave, SAVED_STATUS_MS, savedStatusText } from '../../lib/save.js';
import { failureText } from '../../lib/texts.js';

export const STEP_PREVIEW_DELAY_MS = 120;
export const PROCESS_PREVIEW_DELAY_MS = 150;

// Runs `send` once `key` has stood still for `delay`; a key of null sends nothing.
function useDebounced(delay, key, send) {
  // A layout effect starts the timer right after the render that changed the
  // key: a plain effect waits for the next frame, which adds up when frames
  // are slow.
  useLayoutEffect(() => {
    if (key === null) return undefined;
    const timer = setTimeout(send, delay);
    return () => clearTimeout(timer);
  }, [key]);
}

export function useEditorSession({ imagePath, workspace, quickEdit, outlineColor, onSaved }) {
  const [state, dispatch] = useReducer(editorReducer, undefined, initialEditorState);
  const gate = useRef(null);
  if (!gate.current) gate.current = replyGate();
  const statusTimer = useRef(null);
  const savingNow = useRef(false);
  const stateNow = useRef(state);
  stateNow.current = state;
  const relativePath = workspace ? workspaceRelativePath(imagePath, workspace) : null;
  const [generation, setGeneration] = useReducer((n) => n + 1, 0);
  // The file every preview and save reads: the image, or once a save wrote
  // over it, the backup of the bytes opened (editorSourceAfterSave).
  const [source, setSource] = useReducer((_, path) => path, imagePath);
  const sourceNow = useRef(source);
  sourceNow.current = source;

  useEffect(
    () => () => {
      gate.current.close();
      clearTimeout(statusTimer.current);
    },
    [],
  );

  // Detection: once per opening, and again after the file was restored.
  useEffect(() => {
    gate.current.run(
      'detect',
      () =>
        invoke(COMMANDS.detectNativeGrid, {
          inputPath: imagePath,
          backdropSettings: gridDetectionBackdrop(stateNow.current.backdrop),
        }),
      (record) => dispatch({ type: 'detected', record }),
      (failure) => {
        console.error('Grid detection failed:', failure);
        dispatch({ type: 'detectFailed', message: failureText(failure) });
      },
    );
  }, [generation]);

  // Step 1 preview: the image sampled on the current grid.
  const stepArgs = stepPreviewArgs(state, source);
  useDebounced(STEP_PREVIEW_DELAY_MS, stepArgs && JSON.stringify(stepArgs), () => {
    const asked = stepArgs;
    dispatch({ type: 'stepPreviewStarted' });
    gate.current.run(
      'stepPreview',
      () => invoke(COMMANDS.previewGrid, asked),
      (reply) =>
        dispatch({
          type: 'stepPreviewReady',
          data: pngDataUrl(reply.png),
          record: reply.grid,
          width: reply.width,
          height: reply.height,
          asked,
        }),
      (failure) => {
        console.error('Downscale preview failed:', failure);
        dispatch({ type: 'stepPreviewFailed', message: failureText(failure) });
      },
    );
  });

  // Step 2 preview: the whole chain on a fresh load of the source.
  const chainArgs = state.screen === SCREEN.process ? processingArgs(state, outlineColor) : null;
  useDebounced(PROCESS_PREVIEW_DELAY_MS, chainArgs && JSON.stringify(chainArgs), () => {
    dispatch({ type: 'previewStarted' });
    gate.current.run(
      'preview',
      () => invoke(COMMANDS.generatePreview, { inputPath: source, ...chainArgs }),
      (bytes) => dispatch({ type: 'previewReady', data: pngDataUrl(bytes) }),
      (failure) => {
        console.error('Preview generation failed:', failure);
        dispatch({ type: 'previewFailed', message: failureText(failure) });
      },
    );
  });

  const outlineWanted = state.screen === SCREEN.process && state.settings.outlineEnabled;
  useEffect(() => {
    if (!outlineWanted) {
      gate.current.forget('outline');
      dispatch({ type: 'outlineFound', record: null });
      return;
    }
    gate.current.run(
      'outline',
      () => invoke(COMMANDS.detectOutline, { inputPath: source }),
      (record) => dispatch({ type: 'outlineFound', record }),
      (failure) => console.error('Outline detection failed:', failure),
    );
  }, [outlineWanted, generation, source]);

  // Whether "Restore original" has anything to restore: asked on opening and
  // after every save or restore.
  const [restorable, setRestorable] = useReducer((_, value) => value, false);
  const checkRestorable = () => {
    if (!workspace || quickEdit) return;
    gate.current.run(
      'original',
      () => invoke(COMMANDS.originalBackup, { workspacePath: workspace, relativePath }),
      (record) => setRestorable(Boolean(record && record.available)),
      (failure) => console.error('Could not look for the original:', failure),
    );
  };
  useEffect(checkRestorable, []);

  const showStatus = (text, clearAfter) => {
    clearTimeout(statusTimer.current);
    dispatch({ type: 'setStatus', text });
    if (clearAfter) statusTimer.current = setTimeout(() => dispatch({ type: 'setStatus', text: '' }), clearAfter);
  };

  async function save(saveAs) {
    const current = stateNow.current;
    if (savingNow.current || current.screen !== SCREEN.process) return;
    savingNow.current = true;
    dispatch({ type: 'saveStarted' });
    let backupName = null;
    const request = {
      saveAs,
      imagePath,
      sourcePath: sourceNow.current,
      workspace: quickEdit ? null : workspace,
      processingArgs: processingArgs(current, outlineColor),
      versionInputs: versionInputs(current, outlineColor),
    };
    try {
      const saved = await runSave(request, {
        invoke,
        askSavePath: (proposal) =>
          dialog.save({
            title: 'Save As',
            defaultPath: proposal,
            filters: [{ name: 'PNG Image', extensions: ['png'] }],
          }),
        setStatus: (text) => showStatus(text),
        log: (...line) => console.error(...line),
        now: () => new Date(),
        onBackedUp: (name) => {
          backupName = name;
        },
      });
      const next = editorSourceAfterSave({
        source: sourceNow.current,
        imagePath,
        workspace: quickEdit ? null : workspace,
        saved,
        backupName,
      });
      // Switched before the list reloads the saved file, so the editor keeps
      // showing the picture it processes.
      if (next !== sourceNow.current) {
        sourceNow.current = next;
        setSource(next);
      }
      if (saved) {
        // A JPEG's save names the PNG written beside it.
        onSaved(saved === true ? imagePath : saved);
        showStatus(savedStatusText(saved, imagePath), SAVED_STATUS_MS);
        checkRestorable();
        // Without a folder there is no backup to go on from: the file now
        // holds the result, so the editor starts over on it, as after a
        // restore, rather than process its own result a second time.
        if (saved === true && !saveAs && next === imagePath) {
          dispatch({ type: 'restored' });
          setGeneration();
        }
      }
    } catch (failure) {
      showStatus('Error: ' + failureText(failure));
    } finally {
      savingNow.current = false;
      dispatch({ type: 'saveFinished' });
    }
  }

  async function restoreOriginal() {
    if (savingNow.current || !workspace) return;
    const sure = await dialog.confirm(
      'Put the original file back in place of the current one? The current file is kept as a version.',
      { title: 'Restore original' },
    );
    if (!sure) return;
    savingNow.current = true;
    dispatch({ type: 'saveStarted' });
    try {
      await invoke(COMMANDS.restoreOriginal, { workspacePath: workspace, relativePath });
      sourceNow.current = imagePath;
      setSource(imagePath);
      onSaved(imagePath);
      dispatch({ type: 'restored' });
      showStatus('Original restored', SAVED_STATUS_MS);
      setGeneration();
      checkRestorable();
    } catch (failure) {
      showStatus('Error: ' + failureText(failure));
    } finally {
      savingNow.current = false;
      dispatch({ type: 'saveFinished' });
    }
  }

  return { state, dispatch, save, restoreOriginal, restorable, source };
}
