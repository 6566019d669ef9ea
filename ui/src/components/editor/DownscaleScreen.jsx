// Step 1: the grid the native image is sampled on. The original carries the
// cell lines; the cell size, its offset and the native size can be typed,
// and dragging the lines moves the offset. Every change previews on the right.
import { Check, Slider } from '../controls.jsx';
import { Box, NumberField } from './EditorParts.jsx';
import {
  CELL_STEP,
  MAX_CELL,
  MIN_CELL,
  detectionNote,
  isEnlarged,
  nativeSize,
  targetSize,
} from '../../lib/editor-model.js';

function CellFields({ grid, squareCells, dispatch }) {
  // Shown to the hundredth the fields step by; the grid keeps its full value.
  const shown = (value) => (value === null || value === undefined ? value : Number(value.toFixed(2)));
  const cell = (label, key, value) => (
    <NumberField
      label={label}
      value={shown(value)}
      step={CELL_STEP}
      min={MIN_CELL}
      max={MAX_CELL}
      onChange={(number) => dispatch({ type: 'setCell', [key]: number })}
    />
  );
  const offset = (label, key, value, cellLength) => (
    <NumberField
      label={label}
      value={shown(value)}
      step={CELL_STEP}
      min={0}
      max={cellLength}
      onChange={(number) => dispatch({ type: 'setOffset', [key]: number })}
    />
  );
  return (
    <div class="cell-fields">
      <span class="field-label">Cell size</span>
      {cell('Cell width', 'width', grid.cellWidth)}
      <button
        type="button"
        class={squareCells ? 'btn btn-small is-active' : 'btn btn-small'}
        aria-pressed={squareCells}
        title={squareCells ? 'Square cells: untie width and height' : 'Tie height to width (square cells)'}
        onClick={() => dispatch({ type: 'toggleSquareCells' })}
      >
        {squareCells ? 'Square' : 'Free'}
      </button>
      {cell('Cell height', 'height', grid.cellHeight)}
      <span class="field-label">Offset</span>
      {offset('Offset x', 'x', grid.offsetX, grid.cellWidth)}
      {offset('Offset y', 'y', grid.offsetY, grid.cellHeight)}
    </div>
  );
}

function TargetFields({ size, dispatch }) {
  const field = (label, key, value) => (
    <NumberField
      label={label}
      value={value}
      integer
      min={1}
      onChange={(number) => dispatch({ type: 'setTargetSize', [key]: number })}
    />
  );
  return (
    <div class="dimensions">
      <span class="field-label" title="Cells across and down: the native size before trimming">
        Cells
      </span>
      {field('Width', 'width', size.width)}
      <span class="times" aria-hidden="true">
        ×
      </span>
      {field('Height', 'height', size.height)}
      <button
        type="button"
        class="btn btn-small"
        title="Back to the detected grid"
        onClick={() => dispatch({ type: 'resetGrid' })}
      >
        Reset
      </button>
    </div>
  );
}

export function DownscaleScreen({ state, dispatch, canvas, zoomControls, backdropLine }) {
  const enlarged = isEnlarged(state);
  const target = targetSize(state);
  const note = detectionNote(state);
  const { settings } = state;
  return (
    <div class="editor-body step-downscale">
      <h3 class="step-title">Step 1: Downscale</h3>
      <p class="step-hint">
        {enlarged ? 'Reduce to native pixel art resolution' : 'Adjust the cells if needed, or skip to post-processing'}
      </p>
      {note && (
        <p class="detection-note" role="status">
          {note}
        </p>
      )}
      <div class="boxes">
        <Box label={`Original (${state.image.width} x ${state.image.height})`}>{canvas({ original: true })}</Box>
        <span class="arrow" aria-hidden="true">
          →
        </span>
        <Box label={`Target (${target.width} x ${target.height})`}>{canvas({ target: true })}</Box>
      </div>
      {zoomControls}
      <CellFields
        grid={state.grid ?? { cellWidth: 1, cellHeight: 1, offsetX: 0, offsetY: 0 }}
        squareCells={state.squareCells}
        dispatch={dispatch}
      />
      <TargetFields size={nativeSize(state)} dispatch={dispatch} />
      <div class="options">
        <Check
          label="Auto-trim transparent borders"
          checked={state.autoTrim}
          onChange={(value) => dispatch({ type: 'setAutoTrim', value })}
        />
        <Check
          label="Remove background"
          checked={settings.backgroundEnabled}
          onChange={(v) => dispatch({ type: 'changeSettings', patch: { backgroundEnabled: v } })}
        />
        {settings.backgroundEnabled && (
          <Slider
            label="Background tolerance"
            narrow
            min={10}
            max={60}
            step={5}
            value={settings.backgroundTolerance}
            onChange={(v) => dispatch({ type: 'changeSettings', patch: { backgroundTolerance: v } })}
          />
        )}
        {backdropLine}
      </div>
    </div>
  );
}

export function DownscaleFooter({ state, dispatch }) {
  return (
    <footer class="editor-footer">
      <span class="status">{state.status}</span>
      <button type="button" class="btn" onClick={() => dispatch({ type: 'skip' })}>
        Skip (Keep Original)
      </button>
      <button type="button" class="btn btn-primary" onClick={() => dispatch({ type: 'confirm' })}>
        Confirm &amp; Continue →
      </button>
    </footer>
  );
}
