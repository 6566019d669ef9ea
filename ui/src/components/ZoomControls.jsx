import { FIT, zoomText } from '../lib/zoom.js';

const PRESETS = [FIT, 1, 4, 8];

function Toggle({ label, title, on, onToggle }) {
  return (
    <button
      type="button"
      class={on ? 'btn btn-small is-active' : 'btn btn-small'}
      aria-pressed={on}
      title={title}
      onClick={onToggle}
    >
      {label}
    </button>
  );
}

// The zoom strip under the panes: Fit and whole-number presets, the
// transparency checkerboard, and (in step 1) the cell lines.
export function ZoomControls({ zoom, setZoom, checkerboard, toggleCheckerboard, cells, toggleCells }) {
  return (
    <div class="zoom-controls" role="toolbar" aria-label="Zoom">
      <span class="zoom-value">{zoomText(zoom)}</span>
      {PRESETS.map((preset) => (
        <button
          type="button"
          key={preset}
          class={zoom === preset ? 'btn btn-small is-active' : 'btn btn-small'}
          aria-pressed={zoom === preset}
          title={preset === FIT ? 'Show the whole image in each box' : `Zoom to ${preset}x`}
          onClick={() => setZoom(preset)}
        >
          {zoomText(preset)}
        </button>
      ))}
      <span class="zoom-divider" aria-hidden="true">
        |
      </span>
      <Toggle
        label="Checkerboard"
        title="Checkerboard behind the image, to show transparent pixels"
        on={checkerboard}
        onToggle={toggleCheckerboard}
      />
      {toggleCells && (
        <Toggle label="Cells" title="Lines on the cell grid over the original" on={cells} onToggle={toggleCells} />
      )}
    </div>
  );
}
