// Step 2: the post-processing chain on the native image, previewed live.
// Further option sections (one component each) are passed in `sections` and
// shown after the built-in ones.
import { Check, OutlineColorPicker, Slider } from '../controls.jsx';
import { Spinner } from '../Spinner.jsx';
import { Box } from './EditorParts.jsx';
import { isEnlarged } from '../../lib/editor-model.js';
import { outlineWarningText } from '../../lib/texts.js';
import { rgbaToHex } from '../../lib/color.js';

function OutlineWarning({ warning, dispatch }) {
  return (
    <div class="outline-warning" role="status">
      <span>{outlineWarningText(warning.confidence)}</span>
      {warning.outline_color && (
        <span
          class="swatch"
          title={rgbaToHex(warning.outline_color)}
          style={{ background: rgbaToHex(warning.outline_color) }}
        />
      )}
      <button type="button" class="btn btn-small" onClick={() => dispatch({ type: 'dismissOutlineWarning' })}>
        Dismiss
      </button>
    </div>
  );
}

export function ProcessScreen({ state, dispatch, canvas, zoomControls, outlineColor, setOutlineColor, sections }) {
  const { settings } = state;
  const change = (patch) => dispatch({ type: 'changeSettings', patch });
  const downscaled = state.downscale !== null;
  const warning = state.outlineWarning && settings.outlineEnabled ? state.outlineWarning : null;
  return (
    <div class="editor-body">
      {isEnlarged(state) && (
        <button type="button" class="btn btn-small edit-downscale" onClick={() => dispatch({ type: 'editDownscale' })}>
          ← Edit Downscale
        </button>
      )}
      <div class="boxes">
        <Box label={downscaled ? 'Downscaled' : 'Original'}>
          {downscaled ? canvas({ target: true }) : canvas({ original: true })}
        </Box>
        <span class="arrow" aria-hidden="true">
          →
        </span>
        <Box label="Preview">{canvas({ preview: true })}</Box>
      </div>
      {zoomControls}
      {warning && <OutlineWarning warning={warning} dispatch={dispatch} />}
      <div class="options">
        {!downscaled && (
          <div class="option-row">
            <Check
              label="Remove BG"
              checked={settings.backgroundEnabled}
              onChange={(v) => change({ backgroundEnabled: v })}
            />
            {settings.backgroundEnabled && (
              <Slider
                label="Background tolerance"
                min={10}
                max={60}
                step={5}
                value={settings.backgroundTolerance}
                onChange={(v) => change({ backgroundTolerance: v })}
              />
            )}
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
          <Check label="Outline" checked={settings.outlineEnabled} onChange={(v) => change({ outlineEnabled: v })}>
            {warning && (
              <span class="warning-mark" title="Existing outline detected">
                ⚠
              </span>
            )}
          </Check>
          {!settings.outlineEnabled && state.outlineReason && (
            <span class="outline-reason" role="status">
              {state.outlineReason}
            </span>
          )}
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
        {sections}
      </div>
    </div>
  );
}

export function ProcessFooter({ state, save }) {
  return (
    <footer class="editor-footer">
      <span class="status" role="status">
        {state.saving && <Spinner small />}
        {state.status}
      </span>
      <button
        type="button"
        class="btn"
        disabled={state.saving}
        title="Save As (Ctrl+Shift+S)"
        onClick={() => save(true)}
      >
        Save As...
      </button>
      <button
        type="button"
        class="btn btn-primary"
        disabled={state.saving}
        title="Save over the file (Ctrl+S)"
        onClick={() => save(false)}
      >
        Save
      </button>
    </footer>
  );
}
