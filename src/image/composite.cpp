#include "image/composite.h"

#include <algorithm>
#include <cstring>

namespace kelvo {

namespace {

// A blended value goes back to 8 bits rounded to nearest (saturating):
// truncating would turn float noise just under a whole number into one step
// less, so a partly transparent pixel over an opaque one came out at alpha
// 254 and white over white came out 254.
uint8_t to_u8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 254.5f) return 255;
  return static_cast<uint8_t>(v + 0.5f);
}

}  // namespace

void blend_pixel_over(uint8_t* dst, const uint8_t* src) {
  const uint8_t a = src[3];
  if (a == 0) return;
  if (a == 255) {
    std::memcpy(dst, src, 4);
    return;
  }
  const float fa = static_cast<float>(a) / 255.0f;
  const float ba = static_cast<float>(dst[3]) / 255.0f;
  const float ao = fa + ba - fa * ba;
  if (ao == 0.0f) return;
  for (int c = 0; c < 3; ++c) {
    const float cf = static_cast<float>(src[c]) / 255.0f;
    const float cb = static_cast<float>(dst[c]) / 255.0f;
    dst[c] = to_u8((cf * fa + cb * ba * (1.0f - fa)) / ao * 255.0f);
  }
  dst[3] = to_u8(ao * 255.0f);
}

void composite_over(RgbaImage& canvas, const RgbaImage& source, int64_t x, int64_t y) {
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(x + source.width, canvas.width);
  const int64_t y1 = std::min<int64_t>(y + source.height, canvas.height);
  for (int64_t cy = y0; cy < y1; ++cy) {
    uint8_t* dst = canvas.pixel(static_cast<uint32_t>(x0), static_cast<uint32_t>(cy));
    const uint8_t* src = source.pixel(static_cast<uint32_t>(x0 - x), static_cast<uint32_t>(cy - y));
    for (int64_t cx = x0; cx < x1; ++cx, dst += 4, src += 4) blend_pixel_over(dst, src);
  }
}

}  // namespace kelvo
