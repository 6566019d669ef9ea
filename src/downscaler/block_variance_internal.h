// Block variance: how uniform the s × s blocks of the central two thirds are
// at a given grid phase. The literal form follows the rule pixel by pixel in
// 32-bit floats; the fast form gives the exact mean of the same blocks from
// integer block sums, for ranking many phases at once.
#pragma once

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

// Mean block variance of every phase (px, py) of one scale, at index
// py * scale + px, from exact integer block sums (double precision;
// kNoVariance when not measurable).
std::vector<double> block_variances_all_phases(const RgbaImage& image, uint32_t scale);

}  // namespace kelvo
