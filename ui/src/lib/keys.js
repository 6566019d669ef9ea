// Keyboard shortcuts of the page, as pure functions of a key event.

// The editor's: "save", "saveAs" or "close", or null for any other key.
export function editorKeyAction({ key, ctrlKey, metaKey, shiftKey, altKey }) {
  if (key === 'Escape' && !ctrlKey && !shiftKey && !altKey) return 'close';
  if ((ctrlKey || metaKey) && !altKey && (key === 's' || key === 'S')) return shiftKey ? 'saveAs' : 'save';
  return null;
}

// The folder list's: -1 for the previous image (Page Up), +1 for the next.
export function listKeyStep({ key, ctrlKey, altKey, metaKey }) {
  if (ctrlKey || altKey || metaKey) return 0;
  if (key === 'PageUp') return -1;
  if (key === 'PageDown') return 1;
  return 0;
}

// The image `step` places from the current one, held at the ends of the list.
export function neighbourIndex(count, currentIndex, step) {
  if (count === 0) return -1;
  if (currentIndex < 0) return step > 0 ? 0 : count - 1;
  return Math.min(count - 1, Math.max(0, currentIndex + step));
}
