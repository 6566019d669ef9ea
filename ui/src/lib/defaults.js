// The settings the editor starts with, the one home of these values in the
// page. src/app/editor_defaults.h holds the same for the back end and
// kelvo-cli (whose `clean` must match a fresh editor's save);
// tests/app/editor_defaults_test.cpp imports this module and checks that the
// two agree, so change both together.

function deepFreeze(object) {
  for (const value of Object.values(object)) if (typeof value === 'object' && value !== null) deepFreeze(value);
  return Object.freeze(object);
}

export const EDITOR_DEFAULTS = deepFreeze({
  downscale: { enabled: true, autoTrim: true },
  // Off until asked for; the tolerance is where its slider starts.
  background: { enabled: false, tolerance: 30 },
  // Alpha below 200 becomes 0, 200 and above 255: soft edges snap.
  alpha: { enabled: true, lowCutoff: 200, highMin: 200, highMax: 255 },
  // Colours closer than this in CIE L*a*b* merge.
  merge: { enabled: true, threshold: 3 },
  outline: { enabled: true, color: '#110602', thickness: 1, connectivity: 'four', edgeTransparentCutoff: 0 },
});
