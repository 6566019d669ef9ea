// The editor of a file that could not be read: why, and nothing to edit or
// save (the list's other images stay one click away).
export function UnreadableScreen({ message }) {
  return (
    <div class="editor-body">
      <h3 class="step-title">Cannot open this image</h3>
      <p class="detection-note load-error" role="alert">
        {message || 'The file could not be read as an image.'}
      </p>
    </div>
  );
}
