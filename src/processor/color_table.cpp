#include <algorithm>
#include <bit>

#include "processor/color_table_internal.h"

namespace kelvo {

namespace {

uint32_t pack(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }

}  // namespace

ColorTable count_opaque_colours(const RgbaImage& image) {
  // Sized for a noisy image up front: growing by doubling rehashes everything.
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  ColorTable table(std::min<size_t>(pixels / 4, size_t{1} << 18));
  count_opaque_colors(image, table);
  return table;
}

void repaint_opaque(RgbaImage& image, const ColorTable& table) {
  uint8_t* p = image.data();
  const size_t n = static_cast<size_t>(image.width) * image.height;
  uint32_t last_in = 0xffffffffu, last_out = 0;
  for (size_t i = 0; i < n; ++i, p += 4) {
    if (p[3] == 0) continue;
    const uint32_t rgb = pack(p);
    if (rgb != last_in) {
      last_in = rgb;
      last_out = table.get(rgb);
    }
    p[0] = static_cast<uint8_t>(last_out >> 16);
    p[1] = static_cast<uint8_t>(last_out >> 8);
    p[2] = static_cast<uint8_t>(last_out);
  }
}

}  // namespace kelvo
