import { useState } from 'preact/hooks';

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
  return (
    <img class="thumb" src={src} alt="" width="32" height="32" decoding="async" onError={() => setBroken(src)} />
  );
}

// The folder's images with their thumbnails; the list column is 200 px wide.
// Page Up / Page Down step through it (shown in each row's tooltip).
// Ctrl/Shift-click select several (`selectedPaths`); `onSelect(image, event)`.
export function ImageList({ images, loading, currentPath, selectedPaths = [], busy, emptyText, onSelect }) {
  return (
    <nav class="image-list" aria-label="Images">
      <h3 class="list-heading">
        Images{loading && <span class="list-loading">...</span>}
      </h3>
      {images.length === 0 && !loading && <p class="list-empty">{emptyText}</p>}
      <ul class="list-items">
        {images.map((image) => (
          <li key={image.fullPath}>
            <button
              type="button"
              class={
                (image.fullPath === currentPath ? 'list-item is-current' : 'list-item') +
                (selectedPaths.includes(image.fullPath) ? ' is-selected' : '')
              }
              aria-current={image.fullPath === currentPath ? 'true' : undefined}
              data-selected={selectedPaths.includes(image.fullPath) ? 'true' : undefined}
              title={image.relativePath + ' (Page Up / Page Down: previous / next image; Ctrl/Shift-click: select several)'}
              disabled={busy}
              onClick={(event) => onSelect(image, event)}
            >
              <Thumbnail src={image.thumbnail} />
              <span class="list-name">{image.relativePath}</span>
            </button>
          </li>
        ))}
      </ul>
    </nav>
  );
}
