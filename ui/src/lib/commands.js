// Every back-end command the page calls, by name. Call sites use these
// constants, so a renamed or removed command is one edit here and a search
// for its use finds every caller.
export const COMMANDS = Object.freeze({
  // The editor's step 1: the grid a person meets, and previews of it.
  detectNativeGrid: 'detect_native_grid_command',
  previewGrid: 'preview_grid_command',
  // The editor's step 2 and its save.
  generatePreview: 'generate_preview_command',
  detectOutline: 'detect_outline_command',
  detectBackdrop: 'detect_backdrop_command',
  backupOriginal: 'backup_original_command',
  processAndSave: 'process_and_save_command',
  addVersion: 'add_version_command',
  recordOriginal: 'record_original_command',
  originalBackup: 'original_backup_command',
  restoreOriginal: 'restore_original_command',
  // The workspace and its bulk runs.
  initWorkspace: 'init_workspace_command',
  batchHasManifest: 'batch_has_manifest_command',
  batchProcess: 'batch_process_command',
  batchCancel: 'batch_cancel_command',
  batchRevert: 'batch_revert_command',
  // Sets of frames: several images or an animation cleaned as one.
  cleanSet: 'clean_set_command',
  saveSet: 'save_set_command',
  // The folder list's pictures, for the rows in view.
  thumbnails: 'thumbnails_command',
  // Sprite sheets packed from the folder's images.
  packSheet: 'pack_sheet_command',
  // Palettes: an image's colours, one palette for a folder, a palette file.
  imagePalette: 'image_palette_command',
  sharedPalette: 'shared_palette_command',
  readPalette: 'read_palette_command',
  // Remembered settings.
  getAppSetting: 'get_app_setting',
  setAppSetting: 'set_app_setting',
});
