import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { dialog, invoke } from '../bridge.js';
import { PreviewCanvas } from './PreviewCanvas.jsx';
import { ZoomControls } from './ZoomControls.jsx';
import { Spinner } from './Spinner.jsx';
import { Check, OutlineColorPicker, Slider } from './controls.jsx';
import { pngDataUrl } from '../lib/media.js';
import { editorProcessingArgs, backgroundRecord, INITIAL_EDITOR_SETTINGS } from '../lib/records.js';
import { runSave, SAVED_STATUS_MS } from '../lib/save.js';
import { outlineWarningText, scaleBadgeText, failureText } from '../lib/texts.js';
import { rgbaToHex } from '../lib/color.js';
import { gridHint, scaleProposal } from '../lib/grid-hint.js';

const DOWNSCALE_PREVIEW_DELAY_MS = 200;
const PROCESS_PREVIEW_DELAY_MS = 150;

const INITIAL_STEP = {
  originalWidth: 0,
  originalHeight: 0,
  detectedScale: 1,
  targetWidth: 0,
  targetHeight: 0,
  autoTrim: true,
  confirmed: false,
  previewData: null,
  previewLoading: false,
};

// Runs one preview request at a time per kind: a timer collapses bursts of
// changes, and an answer older than one already shown is dropped so a slow
// request can never replace a newer picture.
function useDebouncedPreview(delay, trigger, request, onResult, onLoading, label) {
  const sent = useRef(0);
  const shown = useRef(0);
  const alive = useRef(true);
  useEffect(() => () => (alive.current = false), []);
  // Started right after the render that changed the values: a plain effect
  // waits for the next frame, which adds up to 100 ms when frames are slow.
  useLayoutEffect(() => {
    if (!trigger) return undefined;
    const timer = setTimeout(async () => {
      const id = ++sent.current;
      onLoading(true);
      try {
        const bytes = await request();
        if (alive.current && id > shown.current) {
          shown.current = id;
          onResult(pngDataUrl(bytes));
        }
      } catch (failure) {
        console.error(label, failure);
      } finally {
        if (alive.current && id === sent.current) onLoading(false);
      }
    }, delay);
    return () => clearTimeout(timer);
  }, [trigger]);
}

function DimensionField({ label, value, onChange }) {
  return (
    <div class="dimension">
      <span class="field-label">{label}</span>
      <button
        type="button"
        class="btn btn-small"
        disabled={value <= 1}
        title={`Decrease ${label.toLowerCase()}`}
        aria-label={`Decrease ${label.toLowerCase()}`}
        onClick={() => onChange(value - 1)}
      >
        -
      </button>
      <input
        type="number"
        class="number-field"
        aria-label={label}
        value={value}
        onInput={(event) => onChange(parseInt(event.currentTarget.value, 10) || 0)}
      />
      <button
        type="button"
        class="btn btn-small"
        title={`Increase ${label.toLowerCase()}`}
        aria-label={`Increase ${label.toLowerCase()}`}
        onClick={() => onChange(value + 1)}
      >
        +
      </button>
    </div>
  );
}

function Box({ label, children, narrow }) {
  return (
    <figure class={narrow ? 'box box-narrow' : 'box'}>
      <figcaption class="box-label">{label}</figcaption>
      {children}
    </figure>
  );
}

function GridHint({ hint, onUse }) {
  return (
    <p class="grid-hint" role="status">
      <span class="grid-hint-text" title={hint.text}>
        {hint.text}
      </span>
      <button type="button" class="btn btn-small" title={hint.buttonTitle} onClick={onUse}>
        {hint.buttonText}
      </button>
    </p>
  );
}

function EditorHeader({ name, badge, accent, onClose }) {
  return (
    <div class="editor-header">
      <h2 class="editor-title" title={name}>
        {name}
      </h2>
      {badge && <span class={accent ? 'badge badge-accent' : 'badge'}>{badge}</span>}
      <button type="button" class="btn editor-close" onClick={onClose}>
        Close
      </button>
    </div>
  );
}

export function ImageEditor({
  imagePath,
  displayName,
  imageData,
  quickEdit,
  workspace,
  onClose,
  onSaved,
  outlineColor,
  setOutlineColor,
}) {
  const [zoom, setZoom] = useState(4);
  const [grid, setGrid] = useState(false);
  const [saving, setSaving] = useState(false);
  const [status, setStatus] = useState('');
  const [upscaled, setUpscaled] = useState(null);
  const [analysing, setAnalysing] = useState(true);
  const [step, setStep] = useState(INITIAL_STEP);
  const [fixedProposal, setFixedProposal] = useState(null);
  const [gridFinding, setGridFinding] = useState(null);
  const [settings, setSettings] = useState(INITIAL_EDITOR_SETTINGS);
  const [preview, setPreview] = useState(null);
  const [previewLoading, setPreviewLoading] = useState(false);
  const [outlineWarning, setOutlineWarning] = useState(null);
  const alive = useRef(true);
  const savingNow = useRef(false);
  const statusTimer = useRef(null);
  const dimensionsRow = useRef(null);

  const change = (patch) => setSettings((current) => ({ ...current, ...patch }));
  const changeStep = (patch) => setStep((current) => ({ ...current, ...patch }));

  useEffect(
    () => () => {
      alive.current = false;
      clearTimeout(statusTimer.current);
    },
    [],
  );

  useEffect(() => {
    invoke('detect_scale_command', { inputPath: imagePath })
      .then((result) => {
        if (!alive.current) return;
        const proposed = scaleProposal(result);
        setFixedProposal(proposed);
        setUpscaled(proposed.upscaled);
        setStep({
          ...INITIAL_STEP,
          originalWidth: proposed.width,
          originalHeight: proposed.height,
          detectedScale: result.detected_scale,
          targetWidth: proposed.nativeWidth,
          targetHeight: proposed.nativeHeight,
        });
      })
      .catch((failure) => {
        console.error('Scale detection failed:', failure);
        if (alive.current) setUpscaled(false);
      })
      .finally(() => {
        if (alive.current) setAnalysing(false);
      });
    // The grid finder runs beside the fixed rule on a worker of its own and
    // only ever adds a hint: step 1 never waits for it.
    invoke('detect_grid_command', { inputPath: imagePath })
      .then((finding) => alive.current && setGridFinding(finding))
      .catch((failure) => console.error('Grid finding failed:', failure));
  }, []);

  // Step 1 preview: the proposed native size.
  const stepPreviewWanted = !analysing && !step.confirmed && step.targetWidth > 0 && step.targetHeight > 0;
  useDebouncedPreview(
    DOWNSCALE_PREVIEW_DELAY_MS,
    stepPreviewWanted &&
      JSON.stringify([
        step.targetWidth,
        step.targetHeight,
        step.autoTrim,
        settings.backgroundEnabled,
        settings.backgroundTolerance,
      ]),
    () =>
      invoke('downscale_preview_command', {
        inputPath: imagePath,
        targetWidth: step.targetWidth,
        targetHeight: step.targetHeight,
        autoTrim: step.autoTrim,
        backgroundSettings: backgroundRecord(settings.backgroundEnabled, settings.backgroundTolerance),
      }),
    (data) => changeStep({ previewData: data }),
    (loading) => changeStep({ previewLoading: loading }),
    'Downscale preview failed:',
  );

  // Post-process preview: the whole chain on a fresh load of the source.
  const processingArgs = editorProcessingArgs({ settings, upscaled, outlineColor, step });
  useDebouncedPreview(
    PROCESS_PREVIEW_DELAY_MS,
    step.confirmed && JSON.stringify(processingArgs),
    () => invoke('generate_preview_command', { inputPath: imagePath, ...processingArgs }),
    setPreview,
    setPreviewLoading,
    'Preview generation failed:',
  );

  useEffect(() => {
    if (!(settings.outlineEnabled && step.confirmed)) {
      setOutlineWarning(null);
      return undefined;
    }
    let current = true;
    invoke('detect_outline_command', { inputPath: imagePath })
      .then((result) => current && alive.current && setOutlineWarning(result.has_outline ? result : null))
      .catch((failure) => {
        console.error('Outline detection failed:', failure);
        if (current && alive.current) setOutlineWarning(null);
      });
    return () => (current = false);
  }, [imagePath, settings.outlineEnabled, step.confirmed]);

  async function save(saveAs) {
    if (savingNow.current) return;
    savingNow.current = true;
    clearTimeout(statusTimer.current);
    setSaving(true);
    const request = {
      saveAs,
      imagePath,
      workspace: quickEdit ? null : workspace,
      processingArgs: editorProcessingArgs({
        settings,
        upscaled,
        outlineColor,
        step: {
          autoTrim: settings.downscaleAutoTrim,
          targetWidth: settings.downscaleTargetWidth,
          targetHeight: settings.downscaleTargetHeight,
        },
      }),
      versionInputs: {
        settings,
        outlineColor,
        detectedScale: step.detectedScale,
        autoTrim: settings.downscaleAutoTrim,
      },
    };
    const show = (text) => alive.current && setStatus(text);
    try {
      const saved = await runSave(request, {
        invoke,
        askSavePath: (proposal) =>
          dialog.save({ title: 'Save As', defaultPath: proposal, filters: [{ name: 'PNG Image', extensions: ['png'] }] }),
        setStatus: show,
        log: (...line) => console.error(...line),
        now: () => new Date(),
      });
      if (saved) {
        // A JPEG's save names the PNG written beside it.
        onSaved(saved === true ? imagePath : saved);
        statusTimer.current = setTimeout(() => show(''), SAVED_STATUS_MS);
      }
    } catch (failure) {
      show('Error: ' + failureText(failure));
    } finally {
      savingNow.current = false;
      if (alive.current) setSaving(false);
    }
  }

  const toleranceSlider = (narrow) => (
    <Slider
      label="Background tolerance"
      narrow={narrow}
      min={10}
      max={60}
      step={5}
      value={settings.backgroundTolerance}
      onChange={(v) => change({ backgroundTolerance: v })}
    />
  );
  const zoomControls = <ZoomControls zoom={zoom} setZoom={setZoom} grid={grid} setGrid={setGrid} />;
  const canvas = (props) => <PreviewCanvas zoom={zoom} setZoom={setZoom} grid={grid} resetKey={imagePath} {...props} />;

  if (analysing) {
    return (
      <section class="editor">
        <EditorHeader name={displayName} badge="Analyzing..." onClose={onClose} />
        <div class="editor-body">
          <h3 class="step-title">Analyzing Image</h3>
          <p class="step-hint">Detecting pixel grid and scale factor...</p>
          <div class="boxes">
            <Box label="Original" narrow>
              {canvas({ src: imageData, alt: 'Original', loading: !imageData })}
            </Box>
          </div>
          {zoomControls}
          <p class="analysing-line">
            <Spinner small /> Detecting AI upscaling pattern...
          </p>
        </div>
      </section>
    );
  }

  if (!step.confirmed) {
    const hint = gridHint({
      proposal: fixedProposal,
      finding: gridFinding,
      targetWidth: step.targetWidth,
      targetHeight: step.targetHeight,
    });
    return (
      <section class="editor">
        <EditorHeader
          name={displayName}
          badge={scaleBadgeText({ upscaled, ...step })}
          accent={upscaled}
          onClose={onClose}
        />
        <div class={hint ? 'editor-body has-grid-hint' : 'editor-body'}>
          <h3 class="step-title">Step 1: Downscale</h3>
          <p class="step-hint">
            {upscaled
              ? 'Reduce to native pixel art resolution'
              : 'Adjust dimensions if needed, or skip to post-processing'}
          </p>
          <div class="boxes">
            <Box label={`Original (${step.originalWidth} x ${step.originalHeight})`}>
              {canvas({ src: imageData, alt: 'Original', loading: !imageData, zoom: Math.min(zoom, 2) })}
            </Box>
            <span class="arrow" aria-hidden="true">
              →
            </span>
            <Box label={`Target (${step.targetWidth} x ${step.targetHeight})`}>
              {canvas({ src: step.previewData, alt: 'Target', loading: step.previewLoading })}
            </Box>
          </div>
          {zoomControls}
          <div class="dimensions" ref={dimensionsRow}>
            <DimensionField label="Width" value={step.targetWidth} onChange={(v) => changeStep({ targetWidth: v })} />
            <span class="times" aria-hidden="true">
              ×
            </span>
            <DimensionField
              label="Height"
              value={step.targetHeight}
              onChange={(v) => changeStep({ targetHeight: v })}
            />
            <button
              type="button"
              class="btn btn-small"
              title="Back to the detected native size"
              onClick={() =>
                changeStep({
                  targetWidth: Math.round(step.originalWidth / step.detectedScale),
                  targetHeight: Math.round(step.originalHeight / step.detectedScale),
                })
              }
            >
              Reset
            </button>
          </div>
          {hint && (
            <GridHint
              hint={hint}
              onUse={() => {
                changeStep({ targetWidth: hint.nativeWidth, targetHeight: hint.nativeHeight });
                // The button leaves with the hint; keep keyboard focus in step 1.
                dimensionsRow.current?.querySelector('input')?.focus();
              }}
            />
          )}
          <div class="options">
            <Check
              label="Auto-trim transparent borders"
              checked={step.autoTrim}
              onChange={(v) => changeStep({ autoTrim: v })}
            />
            <Check
              label="Remove background"
              checked={settings.backgroundEnabled}
              onChange={(v) => change({ backgroundEnabled: v })}
            />
            {settings.backgroundEnabled && toleranceSlider(true)}
          </div>
        </div>
        <footer class="editor-footer">
          <span class="status" />
          <button
            type="button"
            class="btn"
            onClick={() => {
              change({ downscaleEnabled: false });
              changeStep({ confirmed: true });
            }}
          >
            Skip (Keep Original)
          </button>
          <button
            type="button"
            class="btn btn-primary"
            onClick={() => {
              change({
                downscaleTargetWidth: step.targetWidth,
                downscaleTargetHeight: step.targetHeight,
                downscaleAutoTrim: step.autoTrim,
                downscaleEnabled: true,
              });
              changeStep({ confirmed: true });
            }}
          >
            Confirm &amp; Continue →
          </button>
        </footer>
      </section>
    );
  }

  const showDownscaled = upscaled && settings.downscaleEnabled;
  const warning = outlineWarning && settings.outlineEnabled ? outlineWarning : null;
  return (
    <section class="editor">
      <EditorHeader
        name={displayName}
        badge={showDownscaled ? `${settings.downscaleTargetWidth} x ${settings.downscaleTargetHeight}` : null}
        onClose={onClose}
      />
      <div class="editor-body">
        {upscaled && (
          <button
            type="button"
            class="btn btn-small edit-downscale"
            onClick={() => {
              changeStep({ confirmed: false });
              setPreview(null);
            }}
          >
            ← Edit Downscale
          </button>
        )}
        <div class="boxes">
          <Box label={showDownscaled ? 'Downscaled' : 'Original'}>
            {showDownscaled
              ? canvas({ src: step.previewData, alt: 'Downscaled', loading: step.previewLoading })
              : canvas({ src: imageData, alt: 'Original', loading: !imageData })}
          </Box>
          <span class="arrow" aria-hidden="true">
            →
          </span>
          <Box label="Preview">{canvas({ src: preview, alt: 'Preview', loading: previewLoading })}</Box>
        </div>
        {zoomControls}
        {warning && (
          <div class="outline-warning" role="status">
            <span>{outlineWarningText(warning.confidence)}</span>
            {warning.outline_color && (
              <span
                class="swatch"
                title={rgbaToHex(warning.outline_color)}
                style={{ background: rgbaToHex(warning.outline_color) }}
              />
            )}
            <button type="button" class="btn btn-small" onClick={() => setOutlineWarning(null)}>
              Dismiss
            </button>
          </div>
        )}
        <div class="options">
          {!upscaled && (
            <div class="option-row">
              <Check
                label="Remove BG"
                checked={settings.backgroundEnabled}
                onChange={(v) => change({ backgroundEnabled: v })}
              />
              {settings.backgroundEnabled && toleranceSlider(false)}
            </div>
          )}
          <div class="option-row">
            <Check label="Color Merge" checked={settings.mergeEnabled} onChange={(v) => change({ mergeEnabled: v })} />
            {settings.mergeEnabled && (
              <Slider
                label="Merge threshold"
                min={1}
                max={15}
                step={0.5}
                value={settings.mergeThreshold}
                text={settings.mergeThreshold.toFixed(1)}
                onChange={(v) => change({ mergeThreshold: v })}
              />
            )}
          </div>
          <div class="option-row">
            <Check
              label="Outline"
              checked={settings.outlineEnabled}
              onChange={(v) => change({ outlineEnabled: v })}
            >
              {warning && (
                <span class="warning-mark" title="Existing outline detected">
                  ⚠
                </span>
              )}
            </Check>
            {settings.outlineEnabled && (
              <>
                <OutlineColorPicker color={outlineColor} setColor={setOutlineColor} />
                <Slider
                  label="Outline thickness"
                  min={1}
                  max={5}
                  step={1}
                  value={settings.outlineThickness}
                  text={settings.outlineThickness + 'px'}
                  onChange={(v) => change({ outlineThickness: v })}
                />
              </>
            )}
          </div>
        </div>
      </div>
      <footer class="editor-footer">
        <span class="status" role="status">
          {saving && <Spinner small />}
          {status}
        </span>
        <button type="button" class="btn" disabled={saving} onClick={() => save(true)}>
          Save As...
        </button>
        <button type="button" class="btn btn-primary" disabled={saving} onClick={() => save(false)}>
          Save
        </button>
      </footer>
    </section>
  );
}
