// The editor while the grid is being found: the original alone.
import { Spinner } from '../Spinner.jsx';
import { Box } from './EditorParts.jsx';

export function AnalysingScreen({ canvas, zoomControls }) {
  return (
    <div class="editor-body">
      <h3 class="step-title">Analyzing Image</h3>
      <p class="step-hint">Detecting pixel grid and scale factor...</p>
      <div class="boxes">
        <Box label="Original" narrow>
          {canvas({ original: true })}
        </Box>
      </div>
      {zoomControls}
      <p class="analysing-line">
        <Spinner small /> Detecting AI upscaling pattern...
      </p>
    </div>
  );
}
