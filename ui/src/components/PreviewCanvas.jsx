import { useEffect, useRef, useState } from 'preact/hooks';
import { zoomForWheel, zoomStepDown, zoomStepUp } from '../lib/zoom.js';

const PAN_KEY_STEP = 16;
const ORIGIN = { x: 0, y: 0 };

// A square, zoomable, pannable box for one picture. The box keeps its size
// whatever it shows, so the layout never moves while previews load.
export function PreviewCanvas({ src, alt, zoom, setZoom, grid, loading, resetKey }) {
  const box = useRef(null);
  const [offset, setOffset] = useState(ORIGIN);
  const drag = useRef(null);
  const [dragging, setDragging] = useState(false);
  const zoomNow = useRef(zoom);
  zoomNow.current = zoom;

  useEffect(() => setOffset(ORIGIN), [resetKey]);

  const changeZoom = (next) => {
    if (next !== zoomNow.current) setZoom(next);
  };

  // Registered by hand: a passive wheel listener could not stop the page
  // from scrolling.
  useEffect(() => {
    const element = box.current;
    const onWheel = (event) => {
      event.preventDefault();
      changeZoom(zoomForWheel(zoomNow.current, event.deltaY));
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, [setZoom]);

  const onMouseDown = (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    drag.current = { x: event.clientX, y: event.clientY, from: offset };
    setDragging(true);
  };
  const onMouseMove = (event) => {
    const start = drag.current;
    if (!start) return;
    setOffset({ x: start.from.x + event.clientX - start.x, y: start.from.y + event.clientY - start.y });
  };
  const endDrag = () => {
    drag.current = null;
    setDragging(false);
  };
  const onKeyDown = (event) => {
    const pan = (dx, dy) => setOffset((current) => ({ x: current.x + dx, y: current.y + dy }));
    const actions = {
      '+': () => changeZoom(zoomStepUp(zoom)),
      '=': () => changeZoom(zoomStepUp(zoom)),
      '-': () => changeZoom(zoomStepDown(zoom)),
      0: () => setOffset(ORIGIN),
      ArrowLeft: () => pan(PAN_KEY_STEP, 0),
      ArrowRight: () => pan(-PAN_KEY_STEP, 0),
      ArrowUp: () => pan(0, PAN_KEY_STEP),
      ArrowDown: () => pan(0, -PAN_KEY_STEP),
    };
    const action = actions[event.key];
    if (action) {
      event.preventDefault();
      action();
    }
  };

  const classes = ['preview-box'];
  if (grid) classes.push('preview-grid');
  classes.push(dragging ? 'is-grabbing' : 'is-grab');
  return (
    <div
      ref={box}
      class={classes.join(' ')}
      title="Scroll to zoom, drag to pan, double-click to reset"
      tabIndex={0}
      role="img"
      aria-label={alt}
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={endDrag}
      onMouseLeave={endDrag}
      onDblClick={() => setOffset(ORIGIN)}
      onKeyDown={onKeyDown}
    >
      {src && (
        <img
          class={loading ? 'preview-image is-stale' : 'preview-image'}
          src={src}
          alt={alt}
          draggable={false}
          style={{
            transform: `translate(calc(-50% + ${offset.x}px), calc(-50% + ${offset.y}px)) scale(${zoom})`,
          }}
        />
      )}
      {loading && (
        <div class="preview-message">
          <span class="spinner" aria-hidden="true" />
          Loading...
        </div>
      )}
      {!loading && !src && <div class="preview-message">No preview</div>}
    </div>
  );
}
