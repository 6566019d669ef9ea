// Settings records sent to the back end. A record is null when its step is
// off, which is how the commands know to skip that step.
import { hexToRgba } from './color.js';
import { paletteRecord } from './palette.js';

// The editor has no alpha control; these fixed values snap soft edges.
export const ALPHA_LOW_CUTOFF = 200;
export const ALPHA_HIGH_MIN = 200;
const ALPHA_HIGH_MAX = 255;

// Post-processing starts the same in the editor and the bulk panel.
const INITIAL_POST_PROCESSING = {
  backgroundEnabled: false,
  backgroundTolerance: 30,
  alphaEnabled: true,
  alphaLowCutoff: ALPHA_LOW_CUTOFF,
  alphaHighMin: ALPHA_HIGH_MIN,
  mergeEnabled: true,
  mergeThreshold: 3,
  outlineEnabled: true,
  outlineThickness: 1,
};

export const INITIAL_EDITOR_SETTINGS = Object.freeze({
  downscaleEnabled: true,
  downscaleAutoTrim: true,
  downscaleTargetWidth: null,
  downscaleTargetHeight: null,
  ...INITIAL_POST_PROCESSING,
  outlineColor: '#110602',
});

// Bulk runs downscale only when asked: most folders hold art at its size.
export const INITIAL_BULK_OPTIONS = Object.freeze({ downscaleEnabled: false, ...INITIAL_POST_PROCESSING });

export function backgroundRecord(enabled, tolerance) {
  return enabled ? { tolerance } : null;
}

export function alphaRecord(enabled, lowCutoff = ALPHA_LOW_CUTOFF, highMin = ALPHA_HIGH_MIN) {
  return enabled ? { low_cutoff: lowCutoff, high_min: highMin, high_max: ALPHA_HIGH_MAX } : null;
}

export function mergeRecord(enabled, threshold) {
  return enabled ? { threshold } : null;
}

export function outlineRecord(enabled, color, thickness) {
  if (!enabled) return null;
  return { color: hexToRgba(color), connectivity: 'four', thickness, edge_transparent_cutoff: 0 };
}

// A target of 0 or unset is left out, so the back end detects the scale itself.
export function downscaleRecord({ autoTrim, targetWidth, targetHeight }) {
  const record = { enabled: true, auto_trim: autoTrim };
  if (targetWidth) record.target_width = targetWidth;
  if (targetHeight) record.target_height = targetHeight;
  return record;
}

// The grid the editor's downscale samples on, as the chain reads it.
export function gridRecord({ cellWidth, cellHeight, offsetX, offsetY }) {
  return { cell_width: cellWidth, cell_height: cellHeight, offset_x: offsetX ?? 0, offset_y: offsetY ?? 0 };
}

// Everything the preview and the save send for one editor state: the chain
// settings of the editor, built here only. `downscale` is the confirmed
// step 1 ({ grid, autoTrim }) or null when the image keeps its size.
export function editorProcessingArgs({ settings, outlineColor, downscale }) {
  const downscaling = Boolean(downscale && settings.downscaleEnabled);
  return {
    downscaleSettings: downscaling ? downscaleRecord({ autoTrim: downscale.autoTrim }) : null,
    downscaleGrid: downscaling ? gridRecord(downscale.grid) : null,
    backgroundSettings: backgroundRecord(settings.backgroundEnabled, settings.backgroundTolerance),
    alphaSettings: alphaRecord(settings.alphaEnabled, settings.alphaLowCutoff, settings.alphaHighMin),
    mergeSettings: mergeRecord(settings.mergeEnabled, settings.mergeThreshold),
    outlineSettings: outlineRecord(settings.outlineEnabled, outlineColor, settings.outlineThickness),
    // The "Colours" section's choice; left out while every colour is kept.
    ...(settings.paletteChoice ? { paletteSettings: paletteRecord(settings.paletteChoice) } : {}),
  };
}

export function bulkProcessingArgs(options, outlineColor) {
  return {
    downscaleEnabled: options.downscaleEnabled,
    backgroundSettings: backgroundRecord(options.backgroundEnabled, options.backgroundTolerance),
    alphaSettings: alphaRecord(options.alphaEnabled),
    mergeSettings: mergeRecord(options.mergeEnabled, options.mergeThreshold),
    outlineSettings: outlineRecord(options.outlineEnabled, outlineColor, options.outlineThickness),
  };
}

// The version recorded for a save; `now` is a Date so tests can fix the clock.
export function saveVersion({ settings, outlineColor, downscaled, detectedScale, autoTrim, now }) {
  const version = {
    id: 'v' + now.getTime(),
    version_type: downscaled ? 'downscaled' : 'post_processed',
    cache_path: null,
    parent: 'v1',
    post_process_settings: {
      alpha_enabled: settings.alphaEnabled,
      alpha_low_cutoff: settings.alphaEnabled ? settings.alphaLowCutoff : null,
      alpha_high_min: settings.alphaEnabled ? settings.alphaHighMin : null,
      merge_enabled: settings.mergeEnabled,
      merge_threshold: settings.mergeEnabled ? settings.mergeThreshold : null,
      outline_enabled: settings.outlineEnabled,
      outline_color: settings.outlineEnabled ? hexToRgba(outlineColor) : null,
      outline_thickness: settings.outlineEnabled ? settings.outlineThickness : null,
    },
  };
  if (downscaled) {
    version.downscale_settings = { detected_scale: detectedScale, auto_trim: autoTrim, pad_canvas: null };
  }
  version.created = now.toISOString();
  return version;
}
