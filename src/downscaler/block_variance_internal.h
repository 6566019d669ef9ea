// Block variance: how uniform the s × s blocks of the central two thirds are
// at a given grid phase. The literal form follows the rule pixel by pixel in
// 32-bit floats; the fast form gives the exact mean of the same blocks from
// integer block sums, for ranking many phases at once.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "image/image.h"

namespace kelvo {

// The blocks a phase samples: counts and stride per the variance rule.
struct BlockGrid {
  uint32_t mx = 0, my = 0;  // corner of the central region
  uint32_t px = 0, py = 0;  // phase, reduced mod s
  uint32_t bx = 0, by = 0;  // block counts
  uint32_t step = 1;        // sampling stride in blocks
  bool measurable = false;  // more than one block in each direction
};

BlockGrid block_grid(uint32_t width, uint32_t height, uint32_t scale, uint32_t phase_x, uint32_t phase_y);

// The largest scale whose blocks BlockSums measures: a block's sum of
// R² + G² + B² stays below 2^31.
inline constexpr uint32_t kMaxTableScale = 100;

// Running sums over the central two thirds of an image, where every block a
// phase samples lies: of the opaque pixels (alpha above 128), of their R, G
// and B, and of R² + G² + B². Any block's sums come from four look-ups, for
// every scale and phase, instead of reading its pixels again for each. The
// sums wrap around in 32 bits; the difference of four is still exact, as no
// block of up to kMaxTableScale² pixels sums to 2^31.
class BlockSums {
 public:
  explicit BlockSums(const RgbaImage& image);
  using Entry = std::array<uint32_t, 5>;  // opaque pixels, R, G, B, R² + G² + B²
  // The sums over the s × s block whose top-left pixel is (x, y) of the
  // image; the block lies inside the central region.
  Entry block(uint32_t x, uint32_t y, uint32_t s) const {
    const size_t top = static_cast<size_t>(y - y0_) * stride_ + (x - x0_);
    const size_t bottom = top + static_cast<size_t>(s) * stride_;
    Entry out;
    for (size_t c = 0; c < out.size(); ++c)
      out[c] = table_[bottom + s][c] - table_[bottom][c] - table_[top + s][c] + table_[top][c];
    return out;
  }

 private:
  uint32_t x0_ = 0, y0_ = 0, stride_ = 0;
  std::vector<Entry> table_;  // (width + 1) × (height + 1) of the region, a row and column of 0 first
};

// calculate_block_variance with each block's opaque count and channel sums
// read from `sums` (of the same image): the same value to the last bit.
float calculate_block_variance(const RgbaImage& image, const BlockSums& sums, uint32_t scale,
                               uint32_t phase_x, uint32_t phase_y);

// Mean block variance of every phase (px, py) of one scale (up to
// kMaxTableScale), at index py * scale + px, from exact integer block sums
// (double precision; kNoVariance when not measurable).
std::vector<double> block_variances_all_phases(const RgbaImage& image, uint32_t scale);
// The same from the sums of an image of width × height, shared by every scale.
std::vector<double> block_variances_all_phases(const BlockSums& sums, uint32_t width, uint32_t height,
                                               uint32_t scale);

}  // namespace kelvo
