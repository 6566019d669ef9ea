import { folderName } from '../lib/paths.js';

// The bar above the folder list: the folder, its image count, the subfolder
// switch and the folder's actions. Every handler is optional (the warm-up
// draws the bar with none).
export function PathBar({
  folder,
  countText,
  includeSubfolders,
  busy,
  canRun,
  canCleanAsSet,
  canSlice,
  onToggleSubfolders,
  onBulk,
  onPack,
  onCleanAsSet,
  onSlice,
  onClose,
}) {
  return (
    <div class="path-bar">
      <span class="path-label">FOLDER:</span>
      <span class="path-name" title={folder}>
        {folderName(folder)}
      </span>
      <span class="path-count">{countText}</span>
      <label class="check">
        <input
          type="checkbox"
          checked={includeSubfolders}
          disabled={busy}
          onChange={(event) => onToggleSubfolders && onToggleSubfolders(event.currentTarget.checked)}
        />
        <span>Include subfolders</span>
      </label>
      <div class="path-actions">
        <button type="button" class="btn btn-small" disabled={!canRun || busy} onClick={onBulk}>
          Bulk Process
        </button>
        <button type="button" class="btn btn-small" disabled={!canRun || busy} onClick={onPack}>
          Pack sheet…
        </button>
        <button
          type="button"
          class="btn btn-small"
          title="Ctrl/Shift-click images in the list to choose the frames"
          disabled={busy || !canCleanAsSet}
          onClick={onCleanAsSet}
        >
          Clean as a set
        </button>
        <button
          type="button"
          class="btn btn-small"
          title="Cut the selected sheet into the sprites drawn on it and clean them as one set"
          disabled={busy || !canSlice}
          onClick={onSlice}
        >
          Slice sheet
        </button>
        <button type="button" class="btn btn-small" disabled={busy} onClick={onClose}>
          Close
        </button>
      </div>
    </div>
  );
}
