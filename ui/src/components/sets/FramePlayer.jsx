// The current frame enlarged by a whole factor, with the frame before it
// ghosted underneath when onion skin is on.
import { previousFrame } from '../../lib/set-model.js';

export function FramePlayer({ set, current, zoom, onion }) {
  const frame = set.frames[current];
  const before = onion ? previousFrame(current, set.frames.length) : null;
  const size = { width: `${set.width * zoom}px`, height: `${set.height * zoom}px` };
  return (
    <div class="set-player preview-checkerboard" style={size} aria-label="Playback">
      {before !== null && <img class="set-player-image set-onion" src={set.frames[before].url} alt="" style={size} />}
      {frame && <img class="set-player-image" src={frame.url} alt={frame.name} style={size} />}
    </div>
  );
}
