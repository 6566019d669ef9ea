// Conversions shared by the downscaler's arithmetic.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvo {

// Float to u32: truncation toward zero, saturating; negative and NaN give 0.
inline uint32_t float_to_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

inline uint32_t double_to_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967296.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

}  // namespace kelvo
