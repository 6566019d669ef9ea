const PRESETS = [1, 4, 8];

export function ZoomControls({ zoom, setZoom, grid, setGrid }) {
  return (
    <div class="zoom-controls" role="toolbar" aria-label="Zoom">
      <span class="zoom-value">{zoom}x</span>
      {PRESETS.map((preset) => (
        <button
          type="button"
          key={preset}
          class={zoom === preset ? 'btn btn-small is-active' : 'btn btn-small'}
          aria-pressed={zoom === preset}
          title={`Zoom to ${preset}x`}
          onClick={() => setZoom(preset)}
        >
          {preset}x
        </button>
      ))}
      <span class="zoom-divider" aria-hidden="true">
        |
      </span>
      <button
        type="button"
        class={grid ? 'btn btn-small is-active' : 'btn btn-small'}
        aria-pressed={grid}
        title="Checkerboard behind the image, to show transparency"
        onClick={() => setGrid(!grid)}
      >
        Grid
      </button>
    </div>
  );
}
