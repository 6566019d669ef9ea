import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { scaleFor, zoomForWheel, zoomStepDown, zoomStepUp, FIT } from '../lib/zoom.js';
import { CellsOverlay } from './CellsOverlay.jsx';

const PAN_KEY_STEP = 16;
const ORIGIN = { x: 0, y: 0 };
const NO_SIZE = { width: 0, height: 0 };

// The box's inner size, kept up to date as the window resizes.
function useBoxSize(box) {
  const [size, setSize] = useState(NO_SIZE);
  useLayoutEffect(() => {
    const element = box.current;
    const measure = () => setSize({ width: element.clientWidth, height: element.clientHeight });
    measure();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return size;
}

// A square, zoomable, pannable box for one picture. The box keeps its size
// whatever it shows, so the layout never moves while previews load. With a
// `cells` grid the picture carries the cell overlay, and dragging moves the
// grid (Shift-drag still pans).
// `error`: why there is no picture, shown in its place.
export function PreviewCanvas({ src, alt, zoom, setZoom, checkerboard, loading, error, resetKey, cells, onMoveCells }) {
  const box = useRef(null);
  const boxSize = useBoxSize(box);
  // The natural size of the picture now shown; a new src is hidden until it
  // has loaded and its size is known, so it never flashes at a wrong scale.
  const [loaded, setLoaded] = useState({ src: null, ...NO_SIZE });
  const imageSize = loaded.src === src ? loaded : NO_SIZE;
  const [offset, setOffset] = useState(ORIGIN);
  const drag = useRef(null);
  const [dragging, setDragging] = useState(false);
  const scale = scaleFor(zoom, boxSize, imageSize);
  const now = useRef({ zoom, scale });
  now.current = { zoom, scale };

  useEffect(() => setOffset(ORIGIN), [resetKey]);

  const changeZoom = (next) => {
    if (next !== now.current.zoom) setZoom(next);
    // Fit always shows the whole picture, so it starts centred again.
    if (next === FIT) setOffset(ORIGIN);
  };

  // Registered by hand: a passive wheel listener could not stop the page
  // from scrolling.
  useEffect(() => {
    const element = box.current;
    const onWheel = (event) => {
      event.preventDefault();
      changeZoom(zoomForWheel(now.current.zoom, event.deltaY, now.current.scale));
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, [setZoom]);

  const movesCells = Boolean(cells && onMoveCells);
  const onMouseDown = (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const cellsDrag = movesCells && !event.shiftKey;
    drag.current = {
      x: event.clientX,
      y: event.clientY,
      from: offset,
      cells: cellsDrag ? { x: cells.offsetX ?? 0, y: cells.offsetY ?? 0 } : null,
    };
    setDragging(true);
  };
  const onMouseMove = (event) => {
    const start = drag.current;
    if (!start) return;
    const dx = event.clientX - start.x;
    const dy = event.clientY - start.y;
    if (start.cells) {
      // Screen pixels to image pixels: the grid follows the pointer.
      onMoveCells({ x: start.cells.x + dx / scale, y: start.cells.y + dy / scale });
    } else {
      setOffset({ x: start.from.x + dx, y: start.from.y + dy });
    }
  };
  const endDrag = () => {
    drag.current = null;
    setDragging(false);
  };
  const onKeyDown = (event) => {
    const pan = (dx, dy) => setOffset((current) => ({ x: current.x + dx, y: current.y + dy }));
    const actions = {
      '+': () => changeZoom(zoomStepUp(zoom, scale)),
      '=': () => changeZoom(zoomStepUp(zoom, scale)),
      '-': () => changeZoom(zoomStepDown(zoom, scale)),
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

  // Where the picture's top-left corner sits in the box: centred, then panned.
  const origin = {
    x: boxSize.width / 2 + offset.x - (imageSize.width * scale) / 2,
    y: boxSize.height / 2 + offset.y - (imageSize.height * scale) / 2,
  };
  const classes = ['preview-box'];
  if (checkerboard) classes.push('preview-checkerboard');
  classes.push(dragging ? 'is-grabbing' : 'is-grab');
  return (
    <div
      ref={box}
      class={classes.join(' ')}
      title={
        movesCells
          ? 'Scroll to zoom, drag to move the cells, Shift-drag to pan, double-click to centre'
          : 'Scroll to zoom, drag to pan, double-click to centre'
      }
      tabIndex={0}
      role="img"
      aria-label={alt}
      data-scale={scale}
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
          onLoad={(event) =>
            setLoaded({ src, width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight })
          }
          style={{
            // Exact whole-pixel placement: the top-left corner at `origin`.
            transform: `translate(${origin.x}px, ${origin.y}px) scale(${scale})`,
            imageRendering: scale < 1 ? 'auto' : 'pixelated',
            visibility: imageSize.width > 0 ? 'visible' : 'hidden',
          }}
        />
      )}
      {src && cells && imageSize.width > 0 && (
        <CellsOverlay src={src} grid={cells} image={imageSize} scale={scale} origin={origin} box={boxSize} />
      )}
      {loading && (
        <div class="preview-message">
          <span class="spinner" aria-hidden="true" />
          Loading...
        </div>
      )}
      {!loading && !src && (
        <div class={error ? 'preview-message preview-error' : 'preview-message'} role={error ? 'alert' : undefined}>
          {error ? 'No preview: ' + error : 'No preview'}
        </div>
      )}
    </div>
  );
}
