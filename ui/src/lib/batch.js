// How the bulk panel folds the run's events into what it shows.

export function applyProgressEvent(panel, payload) {
  if (payload.status === 'processing') {
    return { ...panel, progress: { index: payload.index, total: payload.total, currentFile: payload.current_file } };
  }
  if (payload.status === 'error' && payload.error) {
    return { ...panel, errors: [...panel.errors, { file: payload.current_file, error: payload.error }] };
  }
  return panel;
}

export function applyCompleteEvent(panel, payload) {
  return {
    ...panel,
    result: { processed: payload.processed, failed: payload.failed, cancelled: payload.cancelled },
    manifestPresent: true,
  };
}

export function progressFraction(progress) {
  if (!progress || !progress.total) return 0;
  return Math.min(1, (progress.index + 1) / progress.total);
}
