import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ROW_HEIGHT, rowsInView, scrollToShow } from '../lib/thumbnails.js';

// Rows drawn above and below the viewport, so a short scroll shows rows (and
// pictures) that are already there.
const OVERSCAN_ROWS = 8;

// A thumbnail, or a marked placeholder when the file could not be read or
// drawn, so every row keeps its picture slot.
function Thumbnail({ src }) {
  const [broken, setBroken] = useState(null);
  if (src === false || (src && broken === src)) {
    return (
      <span class="thumb thumb-empty thumb-unreadable" title="This image could not be shown">
        ?
      </span>
    );
  }
  if (!src) return <span class="thumb thumb-empty" />;
  return <img class="thumb" src={src} alt="" width="32" height="32" decoding="async" onError={() => setBroken(src)} />;
}

function ImageRow({ image, thumbnail, current, selected, busy, onSelect }) {
  return (
    <li>
      <button
        type="button"
        class={(current ? 'list-item is-current' : 'list-item') + (selected ? ' is-selected' : '')}
        aria-current={current ? 'true' : undefined}
        data-selected={selected ? 'true' : undefined}
        title={image.relativePath + ' (Page Up / Page Down: previous / next image; Ctrl/Shift-click: select several)'}
        disabled={busy}
        onClick={(event) => onSelect(image, event)}
      >
        <Thumbnail src={thumbnail} />
        <span class="list-name">{image.relativePath}</span>
      </button>
    </li>
  );
}

// Where the rows sit in the scrolled list, read from the page as it is now.
function viewOf(scroller, list) {
  const listTop = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
  return { scrollTop: scroller.scrollTop, viewportHeight: scroller.clientHeight, listTop };
}

// Redraws the list whenever `thumbnails` has new pictures.
function useThumbnailUpdates(thumbnails) {
  const [, setVersion] = useState(0);
  useEffect(() => thumbnails && thumbnails.subscribe(() => setVersion((v) => v + 1)), [thumbnails]);
}

// The folder's images with their thumbnails; the list column is 200 px wide.
// Page Up / Page Down step through it (shown in each row's tooltip).
// Only the rows in view (and a few around them) are drawn and ask
// `thumbnails` (a ThumbnailLoader) for their pictures, so a folder of
// thousands of images lists as fast as a folder of ten.
// Ctrl/Shift-click select several (`selectedPaths`); `onSelect(image, event)`.
export function ImageList({ images, thumbnails, loading, currentPath, selectedPaths = [], busy, emptyText, onSelect }) {
  const scroller = useRef(null);
  const list = useRef(null);
  const [range, setRange] = useState({ start: 0, end: 0 });
  useThumbnailUpdates(thumbnails);

  const measure = () => {
    if (!scroller.current || !list.current) return;
    const next = rowsInView({
      ...viewOf(scroller.current, list.current),
      count: images.length,
      overscan: OVERSCAN_ROWS,
    });
    setRange((now) => (now.start === next.start && now.end === next.end ? now : next));
  };
  const measureNow = useRef(measure);
  measureNow.current = measure;

  useLayoutEffect(measure, [images]);
  useEffect(() => {
    const element = scroller.current;
    const onChange = () => measureNow.current();
    element.addEventListener('scroll', onChange, { passive: true });
    const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(onChange) : null;
    if (resize) resize.observe(element);
    return () => {
      element.removeEventListener('scroll', onChange);
      if (resize) resize.disconnect();
    };
  }, []);

  const { start, end } = range;
  const shown = images.slice(start, end);
  useEffect(() => {
    if (thumbnails) thumbnails.show(shown.map((image) => image.fullPath));
  }, [thumbnails, images, start, end]);

  // The current image (stepped to with Page Up / Page Down) stays in view.
  useLayoutEffect(() => {
    if (!currentPath || !scroller.current || !list.current) return;
    const index = images.findIndex((image) => image.fullPath === currentPath);
    if (index < 0) return;
    const top = scrollToShow({ index, ...viewOf(scroller.current, list.current) });
    if (top !== null) scroller.current.scrollTop = top;
  }, [currentPath]);

  const waiting = loading || Boolean(thumbnails && thumbnails.loading);
  return (
    <nav class="image-list" aria-label="Images" ref={scroller}>
      <h3 class="list-heading">Images{waiting && <span class="list-loading">...</span>}</h3>
      {images.length === 0 && !loading && <p class="list-empty">{emptyText}</p>}
      <ul
        class="list-items"
        ref={list}
        style={{ paddingTop: start * ROW_HEIGHT + 'px', paddingBottom: (images.length - end) * ROW_HEIGHT + 'px' }}
      >
        {shown.map((image) => (
          <ImageRow
            key={image.fullPath}
            image={image}
            thumbnail={thumbnails ? thumbnails.thumbnail(image.fullPath) : undefined}
            current={image.fullPath === currentPath}
            selected={selectedPaths.includes(image.fullPath)}
            busy={busy}
            onSelect={onSelect}
          />
        ))}
      </ul>
    </nav>
  );
}
