// An open-addressing table keyed by 24-bit RGB with one value per colour, and
// the count of an image's colours into it: the palette library counts colours
// with it, and the processor's colour merge too (reusing each colour's slot
// for its replacement afterwards).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "image/image.h"

namespace kelvo {

template <class Value>
class RgbTable {
 public:
  explicit RgbTable(size_t expected = 512) {
    const size_t capacity = std::bit_ceil(std::max<size_t>(expected * 2, 64));
    keys_.assign(capacity, kEmpty);
    values_.assign(capacity, 0);
    mask_ = capacity - 1;
  }

  // Adds `amount` to the colour's value (a new colour starts at 0).
  void add(uint32_t rgb, Value amount) {
    size_t i = slot(rgb);
    if (keys_[i] == kEmpty) {
      if ((size_ + 1) * 2 > keys_.size()) {
        grow();
        i = slot(rgb);
      }
      keys_[i] = rgb;
      ++size_;
    }
    values_[i] += amount;
  }
  size_t size() const { return size_; }
  // (rgb, value) of every colour, in table order.
  std::vector<std::pair<uint32_t, Value>> entries() const {
    std::vector<std::pair<uint32_t, Value>> out;
    out.reserve(size_);
    for (size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] != kEmpty) out.emplace_back(keys_[i], values_[i]);
    return out;
  }
  // Calls visit(rgb, value) for every colour in the table slots [begin, end),
  // a share of slot_count(): threads can each take a range.
  template <class Visit>
  void for_each_in(size_t begin, size_t end, Visit visit) const {
    for (size_t i = begin; i < end; ++i)
      if (keys_[i] != kEmpty) visit(keys_[i], values_[i]);
  }
  size_t slot_count() const { return keys_.size(); }
  // The value of a colour already in the table, and replacing it.
  Value get(uint32_t rgb) const { return values_[slot(rgb)]; }
  void set(uint32_t rgb, Value value) { values_[slot(rgb)] = value; }

 private:
  static constexpr uint32_t kEmpty = 0xffffffffu;
  size_t slot(uint32_t rgb) const {
    // Fibonacci hashing in 32 bits: the product wraps on purpose.
    const uint32_t mixed = rgb * 0x9E3779B1u;
    size_t i = (size_t{mixed} >> 7) & mask_;
    while (keys_[i] != kEmpty && keys_[i] != rgb) i = (i + 1) & mask_;
    return i;
  }
  void grow() {
    std::vector<uint32_t> keys = std::move(keys_);
    std::vector<Value> values = std::move(values_);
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
  std::vector<uint32_t> keys_;
  std::vector<Value> values_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

// Counts the pixels with alpha above 0 among the `n` RGBA pixels from `p` by
// colour (their RGB & `mask`). Stops and returns false once the table holds
// more than `max_distinct` colours.
template <class Value>
bool count_opaque_span(const uint8_t* p, size_t n, RgbTable<Value>& table, uint32_t mask = 0xffffff,
                       size_t max_distinct = SIZE_MAX) {
  // Runs of one colour are common in pixel art: counted once per run.
  uint32_t run_rgb = 0;
  Value run = 0;
  for (size_t i = 0; i < n; ++i, p += 4) {
    if (p[3] == 0) continue;
    const uint32_t rgb = ((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]) & mask;
    if (run && rgb == run_rgb) {
      ++run;
      continue;
    }
    if (run) table.add(run_rgb, run);
    if (table.size() > max_distinct) return false;
    run_rgb = rgb;
    run = 1;
  }
  if (run) table.add(run_rgb, run);
  return true;
}

// The same over a whole image.
template <class Value>
bool count_opaque_colors(const RgbaImage& image, RgbTable<Value>& table, uint32_t mask = 0xffffff,
                         size_t max_distinct = SIZE_MAX) {
  return count_opaque_span(image.data(), static_cast<size_t>(image.width) * image.height, table, mask,
                           max_distinct);
}

}  // namespace kelvo
