import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen } from '../bridge.js';
import { applyCompleteEvent, applyProgressEvent, progressFraction } from '../lib/batch.js';
import { bulkProcessingArgs, INITIAL_BULK_OPTIONS } from '../lib/records.js';
import { bulkBackdropArgs } from '../lib/backdrop.js';
import { errorLine, relativeDisplay } from '../lib/paths.js';
import { COMMANDS } from '../lib/commands.js';
import { Check, Field, OutlineColorPicker, Slider } from './controls.jsx';
import { SharedPaletteOption } from './SharedPaletteOption.jsx';
import { settledInteger, typedInteger } from '../lib/numbers.js';
import { useEscapeToClose } from './useEscapeToClose.js';
import { sharedPaletteRecord } from '../lib/palette.js';
import { batchResultText, batchResultTone, failureText, plural, revertResultText, scopeText } from '../lib/texts.js';

// The editor's outline slider runs over the same range.
const MIN_THICKNESS = 1;
const MAX_THICKNESS = 5;

const INITIAL_PANEL = { progress: null, result: null, errors: [], manifestPresent: false };

// Subscribes to the run's events for as long as the panel is open. Events
// that arrive after closing, and subscriptions that complete after it, are
// dropped.
function useBatchEvents(workspace, setPanel) {
  const ready = useRef(Promise.resolve());
  useEffect(() => {
    let open = true;
    const stops = [];
    const on = (handler) => (event) => {
      if (open) setPanel((panel) => handler(panel, event.payload));
    };
    ready.current = Promise.resolve()
      .then(() => {
        for (const [name, handler] of [
          ['batch-progress', applyProgressEvent],
          ['batch-complete', applyCompleteEvent],
        ]) {
          const stop = listen(name, on(handler));
          if (open) stops.push(stop);
          else stop();
        }
      })
      .catch((failure) => console.error('Batch listeners unavailable:', failure));
    invoke(COMMANDS.batchHasManifest, { workspacePath: workspace })
      .then((present) => open && setPanel((panel) => ({ ...panel, manifestPresent: present === true })))
      .catch(() => open && setPanel((panel) => ({ ...panel, manifestPresent: false })));
    return () => {
      open = false;
      stops.forEach((stop) => stop());
    };
  }, [workspace]);
  return ready;
}

export function BulkPanel({
  paths,
  workspace,
  includeSubfolders,
  outlineColor,
  setOutlineColor,
  setBusy,
  onClose,
  onComplete,
}) {
  const [options, setOptions] = useState(INITIAL_BULK_OPTIONS);
  const [panel, setPanel] = useState(INITIAL_PANEL);
  const [running, setRunning] = useState(false);
  const [reverting, setReverting] = useState(false);
  useEscapeToClose(!running && !reverting, onClose);
  const [revertResult, setRevertResult] = useState(null);
  const [errorsShown, setErrorsShown] = useState(false);
  const [sharedPalette, setSharedPalette] = useState(null);
  const marks = useRef({ inProgress: false, commandSent: false, cancelRequested: false });
  const subscribed = useBatchEvents(workspace, setPanel);

  const option = (patch) => setOptions((current) => ({ ...current, ...patch }));
  const count = paths.length;

  async function applyToAll() {
    if (marks.current.inProgress || count === 0) return;
    marks.current = { inProgress: true, commandSent: false, cancelRequested: false };
    setBusy(true);
    setRunning(true);
    setRevertResult(null);
    setErrorsShown(false);
    setPanel((state) => ({
      ...state,
      result: null,
      errors: [],
      progress: { index: 0, total: count, currentFile: '' },
    }));
    const args = {
      paths,
      workspacePath: workspace,
      ...bulkProcessingArgs(options, outlineColor),
      ...bulkBackdropArgs(Boolean(options.backdropEnabled)),
    };
    // A Cancel pressed before the run's command went out: nothing was
    // processed, and the command is not sent.
    const cancelledBeforeStart = () => {
      if (!marks.current.cancelRequested) return false;
      setPanel((state) => ({ ...state, result: { processed: 0, failed: 0, cancelled: true } }));
      return true;
    };
    try {
      await subscribed.current;
      if (cancelledBeforeStart()) return;
      // One palette for all is found over every image first, which takes a
      // while on a large folder; a Cancel meanwhile once went unheard and
      // the whole run followed.
      args.paletteSettings = await sharedPaletteRecord(sharedPalette, args, invoke);
      if (cancelledBeforeStart()) return;
      marks.current.commandSent = true;
      await invoke(COMMANDS.batchProcess, args);
      onComplete();
    } catch (failure) {
      console.error('Batch process failed:', failure);
      setPanel((state) => ({
        ...state,
        result: { processed: 0, failed: count, cancelled: false },
        errors: [...state.errors, { file: workspace, error: failureText(failure) }],
      }));
    } finally {
      marks.current.inProgress = false;
      marks.current.commandSent = false;
      setRunning(false);
      setPanel((state) => ({ ...state, progress: null }));
      setBusy(false);
    }
  }

  function cancel() {
    marks.current.cancelRequested = true;
    if (marks.current.commandSent) {
      invoke(COMMANDS.batchCancel).catch((failure) => console.error('Failed to cancel:', failure));
    }
  }

  async function revertAll() {
    if (marks.current.inProgress) return;
    marks.current.inProgress = true;
    setBusy(true);
    setReverting(true);
    try {
      const result = await invoke(COMMANDS.batchRevert, { workspacePath: workspace });
      setRevertResult({ reverted: result.reverted, failed: result.failed, alreadyOriginal: result.already_original });
      // Files that could not be restored stay in the manifest for another try.
      setPanel((state) => ({ ...state, manifestPresent: result.failed > 0, result: null }));
      onComplete();
    } catch (failure) {
      console.error('Revert failed:', failure);
      setRevertResult({ reverted: 0, failed: 1, error: failureText(failure) });
    } finally {
      marks.current.inProgress = false;
      setReverting(false);
      setBusy(false);
    }
  }

  const { progress, result, errors, manifestPresent } = panel;
  const revertButton = manifestPresent && !running && (
    <button type="button" class="btn btn-small" disabled={reverting} onClick={revertAll}>
      {reverting ? 'Reverting...' : 'Revert All'}
    </button>
  );
  const closeButton = (
    <button
      type="button"
      class="btn btn-small"
      title="Close the panel (Escape)"
      disabled={running || reverting}
      onClick={onClose}
    >
      Close
    </button>
  );

  return (
    <section class="bulk" aria-label="Bulk Process">
      <div class="bulk-header">
        <h2 class="bulk-title">Bulk Process</h2>
        <span class="path-spacer" />
        {/* A finished run's result block carries these itself. */}
        {!(result && !running) && revertButton}
        {!(result && !running) && closeButton}
      </div>

      {revertResult && (
        <p class={revertResult.failed === 0 ? 'notice notice-success' : 'notice notice-warning'} role="status">
          {revertResultText(revertResult)}
        </p>
      )}

      {!running && !result && (
        <div class="bulk-options">
          <Check
            label="Downscale (auto-detect per image)"
            checked={options.downscaleEnabled}
            onChange={(v) => option({ downscaleEnabled: v })}
          />
          {options.downscaleEnabled && (
            <p class="hint">
              Detects AI-upscaled images and downscales to native resolution. Non-AI images are skipped.
            </p>
          )}
          <Check
            label="Remove backdrop (as found on each image's border)"
            checked={Boolean(options.backdropEnabled)}
            onChange={(v) => option({ backdropEnabled: v })}
          />
          <Check
            label="Remove Background"
            checked={options.backgroundEnabled}
            onChange={(v) => option({ backgroundEnabled: v })}
          />
          {options.backgroundEnabled && (
            <Field label="Tolerance">
              <Slider
                label="Tolerance"
                min={10}
                max={60}
                step={1}
                value={options.backgroundTolerance}
                onChange={(v) => option({ backgroundTolerance: v })}
              />
            </Field>
          )}
          <hr class="divider" />
          <Check label="Alpha Normalize" checked={options.alphaEnabled} onChange={(v) => option({ alphaEnabled: v })} />
          <Check label="Color Merge" checked={options.mergeEnabled} onChange={(v) => option({ mergeEnabled: v })} />
          {options.mergeEnabled && (
            <Field label="Threshold">
              <Slider
                label="Threshold"
                min={1}
                max={10}
                step={0.5}
                value={options.mergeThreshold}
                onChange={(v) => option({ mergeThreshold: v })}
              />
            </Field>
          )}
          <Check label="Outline" checked={options.outlineEnabled} onChange={(v) => option({ outlineEnabled: v })} />
          {options.outlineEnabled && (
            <>
              <Field label="Color">
                <OutlineColorPicker color={outlineColor} setColor={setOutlineColor} />
              </Field>
              <Field label="Thickness">
                <input
                  type="number"
                  class="number-field"
                  aria-label="Thickness"
                  min={MIN_THICKNESS}
                  max={MAX_THICKNESS}
                  value={options.outlineThickness}
                  onInput={(event) => {
                    const typed = typedInteger(event.currentTarget.value, MIN_THICKNESS, MAX_THICKNESS);
                    if (typed !== null) option({ outlineThickness: typed });
                  }}
                  onChange={(event) => {
                    // Left empty it once sent a thickness of 0 (no outline
                    // while Outline was ticked); left at 9, a 9 px outline.
                    const value = event.currentTarget;
                    const settled = settledInteger(value.value, options.outlineThickness, MIN_THICKNESS, MAX_THICKNESS);
                    value.value = String(settled);
                    option({ outlineThickness: settled });
                  }}
                />
              </Field>
            </>
          )}
          <SharedPaletteOption choice={sharedPalette} onChoice={setSharedPalette} />
          <hr class="divider" />
          <p class="summary">
            Applying to <b>{count}</b> {plural(count, 'image')}
          </p>
          <p class="hint">{scopeText(includeSubfolders)}</p>
          <button type="button" class="btn btn-primary" disabled={reverting || count === 0} onClick={applyToAll}>
            Apply to All
          </button>
        </div>
      )}

      {running && progress && (
        <div class="bulk-progress">
          <div
            class="progress-track"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={progress.total}
            aria-valuenow={progress.index + 1}
          >
            <div class="progress-fill" style={{ width: `${progressFraction(progress) * 100}%` }} />
          </div>
          <p class="progress-text">
            {progress.index + 1} / {progress.total}
          </p>
          <p class="progress-file" title={progress.currentFile}>
            {relativeDisplay(progress.currentFile, workspace)}
          </p>
          <button type="button" class="btn" onClick={cancel}>
            Cancel
          </button>
        </div>
      )}

      {result && !running && (
        <div class="bulk-result">
          <p class={`notice notice-${batchResultTone(result)}`} role="status">
            {batchResultText(result)}
          </p>
          {errors.length > 0 && (
            <div class="bulk-errors">
              <p>
                <button
                  type="button"
                  class="btn btn-small"
                  aria-expanded={errorsShown}
                  onClick={() => setErrorsShown(!errorsShown)}
                >
                  {errorsShown ? 'Hide' : 'Show'}
                </button>
                {' errors ('}
                {errors.length})
              </p>
              {errorsShown && (
                <ul class="error-list">
                  {errors.map((entry, index) => {
                    const line = errorLine(entry, workspace);
                    return (
                      <li key={index}>
                        <b>{line.name}</b>: {line.message}
                      </li>
                    );
                  })}
                </ul>
              )}
            </div>
          )}
          <div class="bulk-actions">
            {revertButton}
            <button type="button" class="btn btn-small" disabled={reverting} onClick={onClose}>
              Close
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
