// The settings the editor starts with, the one home of these values on the
// native side: kelvo-cli's `clean` and `batch` take them as their defaults,
// so that a file cleaned on the command line matches one saved from a fresh
// editor. The page keeps the same values in ui/src/lib/defaults.js (it
// starts before it can ask the back end anything); a test reads that file
// and checks that the two agree.
#pragma once

#include <array>
#include <cstdint>

#include "processor/processor.h"

namespace kelvo::editor_defaults {

namespace detail {
constexpr uint8_t hex_digit(char c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}
constexpr uint8_t hex_byte(const char* s) {
  return static_cast<uint8_t>(hex_digit(s[0]) * 16 + hex_digit(s[1]));
}
}  // namespace detail

// Step 1: downscale to the detected native size, trimmed to the content.
inline constexpr bool kDownscaleEnabled = true;
inline constexpr bool kAutoTrim = true;

// Backdrop removal is off until asked for; this tolerance is where its slider starts.
inline constexpr bool kBackgroundEnabled = false;
inline constexpr uint8_t kBackgroundTolerance = 30;

// Alpha below 200 becomes 0, 200 and above 255: soft edges snap.
inline constexpr bool kAlphaEnabled = true;
inline constexpr AlphaSettings kAlpha{200, 200, 255};

// Colours closer than this in CIE L*a*b* merge.
inline constexpr bool kMergeEnabled = true;
inline constexpr float kMergeThreshold = 3.0f;

// A near-black outline, one pixel, 4-connected, drawn from every edge.
inline constexpr bool kOutlineEnabled = true;
inline constexpr char kOutlineColorHex[] = "#110602";
inline constexpr std::array<uint8_t, 4> kOutlineColor{detail::hex_byte(kOutlineColorHex + 1),
                                                      detail::hex_byte(kOutlineColorHex + 3),
                                                      detail::hex_byte(kOutlineColorHex + 5), 255};
inline constexpr uint32_t kOutlineThickness = 1;
inline constexpr OutlineSettings kOutline{kOutlineColor, Connectivity::Four, kOutlineThickness, 0};

}  // namespace kelvo::editor_defaults
