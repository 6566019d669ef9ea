#include "processor/color_table.h"

#include <algorithm>
#include <bit>

namespace kelvo {

namespace {

uint32_t pack(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }

// Fibonacci hashing in 32 bits: the product wraps on purpose.
size_t hash(uint32_t rgb) {
  const uint32_t mixed = rgb * 0x9E3779B1u;
  return mixed;
}

}  // namespace

ColorTable::ColorTable(size_t expected) {
  const size_t capacity = std::bit_ceil(std::max<size_t>(expected * 2, 64));
  keys_.assign(capacity, kEmpty);
  values_.assign(capacity, 0);
  mask_ = capacity - 1;
}

size_t ColorTable::slot(uint32_t rgb) const {
  size_t i = (hash(rgb) >> 7) & mask_;
  while (keys_[i] != kEmpty && keys_[i] != rgb) i = (i + 1) & mask_;
  return i;
}

void ColorTable::grow() {
  std::vector<uint32_t> keys = std::move(keys_), values = std::move(values_);
  keys_.assign(keys.size() * 2, kEmpty);
  values_.assign(keys.size() * 2, 0);
  mask_ = keys_.size() - 1;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == kEmpty) continue;
    const size_t j = slot(keys[i]);
    keys_[j] = keys[i];
    values_[j] = values[i];
  }
}

void ColorTable::count(uint32_t rgb, uint32_t pixels) {
  size_t i = slot(rgb);
  if (keys_[i] == kEmpty) {
    if ((size_ + 1) * 2 > keys_.size()) {
      grow();
      i = slot(rgb);
    }
    keys_[i] = rgb;
    ++size_;
  }
  values_[i] += pixels;
}

std::vector<std::pair<uint32_t, uint32_t>> ColorTable::entries() const {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  out.reserve(size_);
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] != kEmpty) out.emplace_back(keys_[i], values_[i]);
  return out;
}

void ColorTable::set(uint32_t rgb, uint32_t replacement) { values_[slot(rgb)] = replacement; }

uint32_t ColorTable::get(uint32_t rgb) const { return values_[slot(rgb)]; }

ColorTable count_opaque_colours(const RgbaImage& image) {
  // Sized for a noisy image up front: growing by doubling rehashes everything.
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  ColorTable table(std::min<size_t>(pixels / 4, size_t{1} << 18));
  const uint8_t* p = image.data();
  const size_t n = static_cast<size_t>(image.width) * image.height;
  // Runs of one colour are common in pixel art: count them without a lookup each.
  uint32_t run_color = 0, run_length = 0;
  for (size_t i = 0; i < n; ++i, p += 4) {
    if (p[3] == 0) continue;
    const uint32_t rgb = pack(p);
    if (run_length > 0 && rgb == run_color) {
      ++run_length;
      continue;
    }
    if (run_length > 0) table.count(run_color, run_length);
    run_color = rgb;
    run_length = 1;
  }
  if (run_length > 0) table.count(run_color, run_length);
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
