// Every frame of the set at the one native size, side by side; a frame whose
// own grid disagreed with the set's carries a mark and the reason.
import { frameCaption } from '../../lib/set-model.js';

export function FrameStrip({ set, current, zoom, onShow }) {
  return (
    <ol class="set-strip" aria-label="Frames">
      {set.frames.map((frame, index) => (
        <li key={index}>
          <button
            type="button"
            class={'set-frame' + (index === current ? ' is-current' : '') + (frame.disagrees ? ' is-disagreeing' : '')}
            aria-current={index === current ? 'true' : undefined}
            title={frame.name + (frame.reason ? '\n' + frame.reason : '')}
            onClick={() => onShow(index)}
          >
            <span class="set-frame-picture preview-checkerboard">
              <img
                class="set-frame-image"
                src={frame.url}
                alt={frame.name}
                width={set.width * zoom}
                height={set.height * zoom}
              />
            </span>
            <span class="set-frame-caption">
              {frame.disagrees && (
                <span class="set-frame-mark" aria-label="Its own grid disagrees">
                  !
                </span>
              )}
              {frameCaption(frame, index)}
            </span>
          </button>
        </li>
      ))}
    </ol>
  );
}
