// Unfiltered rows to RGBA: RGB gains opaque alpha (or alpha 0 on the tRNS
// colour), grey with alpha is spread over three channels, and grey samples
// and palette indices of any depth go through the plan's RGBA table.
#include <cstring>

#include "codec/png_reader_internal.h"

namespace kelvo::png_format {

namespace {

void expand_rgb(const Plan& plan, const uint8_t* src, uint8_t* out, uint32_t width) {
  if (!plan.has_trns) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t px;
      std::memcpy(&px, src + 3 * x, 4);  // reads one byte of slack at the end
      px |= 0xff000000u;                 // little-endian: the fourth byte is alpha
      std::memcpy(out + 4 * x, &px, 4);
    }
    return;
  }
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* p = src + 3 * x;
    const bool clear = p[0] == plan.trans_rgb[0] && p[1] == plan.trans_rgb[1] && p[2] == plan.trans_rgb[2];
    out[4 * x] = p[0];
    out[4 * x + 1] = p[1];
    out[4 * x + 2] = p[2];
    out[4 * x + 3] = clear ? 0 : 255;
  }
}

void expand_grey_alpha(const uint8_t* src, uint8_t* out, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = src[2 * x];
    out[4 * x + 3] = src[2 * x + 1];
  }
}

void expand_indexed(const Plan& plan, const uint8_t* src, uint8_t* out, uint32_t width) {
  const int depth = plan.header.bit_depth;
  if (depth == 8) {
    for (uint32_t x = 0; x < width; ++x) std::memcpy(out + 4 * x, plan.lut.rgba[src[x]], 4);
    return;
  }
  const unsigned mask = (1u << depth) - 1, per_byte = 8 / depth;
  for (uint32_t x = 0; x < width; ++x) {
    const unsigned shift = 8 - depth * (x % per_byte + 1);
    std::memcpy(out + 4 * x, plan.lut.rgba[(src[x / per_byte] >> shift) & mask], 4);
  }
}

}  // namespace

void expand_row(const Plan& plan, const uint8_t* src, uint8_t* out) {
  const uint32_t width = plan.header.width;
  switch (plan.header.color_type) {
    case kRgb: expand_rgb(plan, src, out, width); break;
    case kGreyAlpha: expand_grey_alpha(src, out, width); break;
    default: expand_indexed(plan, src, out, width); break;
  }
}

}  // namespace kelvo::png_format
