// The folder's images with their thumbnails; the list column is 200 px wide.
// A file that cannot be drawn keeps the empty placeholder look.
export function ImageList({ images, loading, currentPath, busy, emptyText, onSelect }) {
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
              class={image.fullPath === currentPath ? 'list-item is-current' : 'list-item'}
              aria-current={image.fullPath === currentPath ? 'true' : undefined}
              title={image.relativePath}
              disabled={busy}
              onClick={() => onSelect(image)}
            >
              {image.thumbnail ? (
                <img
                  class="thumb"
                  src={image.thumbnail}
                  alt=""
                  width="32"
                  height="32"
                  decoding="async"
                  onError={(event) => event.currentTarget.classList.add('is-broken')}
                />
              ) : (
                <span class="thumb thumb-empty" />
              )}
              <span class="list-name">{image.relativePath}</span>
            </button>
          </li>
        ))}
      </ul>
    </nav>
  );
}
