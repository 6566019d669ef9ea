// An open-addressing table keyed by 24-bit RGB: counts the colours of the
// pixels with alpha above 0, then maps each colour to its replacement.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "image/image.h"

namespace kelvo {

class ColorTable {
 public:
  explicit ColorTable(size_t expected = 1024);
  // Adds `pixels` pixels of `rgb`.
  void count(uint32_t rgb, uint32_t pixels = 1);
  size_t size() const { return size_; }
  // (rgb, count) of every colour, in table order.
  std::vector<std::pair<uint32_t, uint32_t>> entries() const;
  // Stores the replacement of a counted colour (reusing its count slot).
  void set(uint32_t rgb, uint32_t replacement);
  // The replacement stored for a counted colour.
  uint32_t get(uint32_t rgb) const;

 private:
  size_t slot(uint32_t rgb) const;
  void grow();

  static constexpr uint32_t kEmpty = 0xffffffffu;
  std::vector<uint32_t> keys_;
  std::vector<uint32_t> values_;
  size_t mask_;
  size_t size_ = 0;
};

ColorTable count_opaque_colours(const RgbaImage& image);
// Gives every pixel with alpha above 0 the RGB stored for its colour.
void repaint_opaque(RgbaImage& image, const ColorTable& table);

}  // namespace kelvo
