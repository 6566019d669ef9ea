// Whole numbers typed into fields with a range.

// The number a field settles on when it loses the focus: a whole number out
// of range is brought into it, anything else gives back the value in use.
// (While typing, "1" on the way to "12" must not be corrected, so only here.)
export function settledInteger(text, current, min, max) {
  const trimmed = String(text).trim();
  if (!/^\d+$/.test(trimmed)) return current;
  return Math.min(max, Math.max(min, Number(trimmed)));
}

// A whole number in range as typed so far, or null.
export function typedInteger(text, min, max) {
  const trimmed = String(text).trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return n >= min && n <= max ? n : null;
}
