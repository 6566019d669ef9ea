// Step 1 of the editor starts from the fixed scale rule. The grid finder
// (detect_grid_command) also handles fractional and per-axis cells; where it
// is sure of itself and proposes another native size, the editor offers its
// answer as a one-line hint with a button, and otherwise stays silent.

// Below this the finder's own answer is too often wrong to put before users.
export const GRID_HINT_MIN_CONFIDENCE = 0.5;

// The size step 1 proposes from a detect_scale_command record: the estimated
// native size when the rule calls the image enlarged, else the image's own.
export function scaleProposal(record) {
  const [width, height] = record.dimensions;
  const upscaled = Boolean(record.is_ai_upscaled && record.detected_scale > 1);
  const [nativeWidth, nativeHeight] = upscaled ? record.estimated_native_size : record.dimensions;
  return { upscaled, width, height, nativeWidth, nativeHeight };
}

// A cell length with at most two decimals and no trailing zeros: 10.24, 5.5, 8.
export function cellLengthText(length) {
  return String(Number(length.toFixed(2)));
}

// "5.5 px" when both axes read the same, else "6 x 5.5 px".
export function cellSizeText(cellWidth, cellHeight) {
  const width = cellLengthText(cellWidth);
  const height = cellLengthText(cellHeight);
  return (width === height ? width : width + ' x ' + height) + ' px';
}

// The hint to show, or null. `proposal` is scaleProposal() of the fixed rule's
// record (null when that failed), `finding` the detect_grid_command record
// (null until it answers or when it failed); the targets are step 1's current
// ones, so the hint goes away once they already hold the finder's size.
export function gridHint({ proposal, finding, targetWidth, targetHeight }) {
  if (!finding || !finding.is_upscaled || !(finding.confidence >= GRID_HINT_MIN_CONFIDENCE)) return null;
  const { native_width: nativeWidth, native_height: nativeHeight } = finding;
  if (!(nativeWidth > 0 && nativeHeight > 0)) return null;
  const agrees =
    proposal && proposal.upscaled && proposal.nativeWidth === nativeWidth && proposal.nativeHeight === nativeHeight;
  if (agrees) return null;
  if (targetWidth === nativeWidth && targetHeight === nativeHeight) return null;
  const size = nativeWidth + ' x ' + nativeHeight;
  return {
    nativeWidth,
    nativeHeight,
    text: 'Grid finder: ' + cellSizeText(finding.cell_width, finding.cell_height) + ' cells, native ' + size,
    buttonText: 'Use ' + size,
    buttonTitle: 'Set the target to the grid finder\u2019s native size, ' + size,
  };
}
