// The exact block variances of every phase, from the sums shared between
// neighbouring phases, against the same sums taken pixel by pixel block
// after block.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "downscaler/block_variance_internal.h"
#include "downscaler/downscaler.h"
#include "support/pixel_art.h"

namespace kelvo {
namespace {

// Each phase's mean over the blocks the rule samples, every block's sums
// read from its pixels, the terms added in the order of the blocks (row by
// row): the shared sums must give the same doubles to the last bit.
double oracle_variance(const RgbaImage& image, uint32_t s, uint32_t px, uint32_t py) {
  const BlockGrid g = block_grid(image.width, image.height, s, px, py);
  if (!g.measurable) return kNoVariance;
  double total = 0.0;
  uint32_t counted = 0;
  for (uint32_t r = 0; r < g.by; r += g.step) {
    for (uint32_t c = 0; c < g.bx; c += g.step) {
      int64_t k = 0, sr = 0, sg = 0, sb = 0, sq = 0;
      for (uint32_t y = g.my + py + s * r; y < g.my + py + s * (r + 1); ++y) {
        for (uint32_t x = g.mx + px + s * c; x < g.mx + px + s * (c + 1); ++x) {
          const uint8_t* p = image.pixel(x, y);
          if (p[3] <= 128) continue;
          ++k, sr += p[0], sg += p[1], sb += p[2];
          sq += p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        }
      }
      if (k < 2) continue;
      const double kk = static_cast<double>(k), rr = static_cast<double>(sr), gg = static_cast<double>(sg),
                   bb = static_cast<double>(sb);
      total += (kk * static_cast<double>(sq) - rr * rr - gg * gg - bb * bb) / (3.0 * kk * kk);
      ++counted;
    }
  }
  return counted > 0 ? total / counted : static_cast<double>(kNoVariance);
}

// Noisy soft art, some of it on transparency and with alpha scattered
// around the cut-off of 128, at sizes whose central region starts off any
// block boundary; every phase of scales from the smallest to one above a
// block stride of one.
TEST(BlockVariancesAllPhases, EqualTheBlockByBlockSumsExactly) {
  std::mt19937 rng(24);
  for (int i = 0; i < 6; ++i) {
    testing::ArtSpec recipe;
    recipe.native_w = 18 + 11 * static_cast<uint32_t>(i);
    recipe.native_h = 60 - 7 * static_cast<uint32_t>(i);
    recipe.scale = 3 + static_cast<uint32_t>(i);
    recipe.phase_x = static_cast<uint32_t>(i) % recipe.scale;
    recipe.phase_y = 1;
    recipe.soft_edges = i % 2 == 0;
    recipe.noise = 2 * i;
    recipe.opaque_backdrop = i % 3 == 0;
    recipe.seed = static_cast<uint64_t>(i) + 1;
    RgbaImage image = testing::make_enlarged_art(recipe);
    for (uint32_t y = 0; y < image.height; y += 3)
      for (uint32_t x = y % 5; x < image.width; x += 5)
        image.pixel(x, y)[3] = static_cast<uint8_t>(120 + rng() % 16);
    for (uint32_t s : {3u, 4u, 7u, 12u, 20u}) {
      const std::vector<double> fast = block_variances_all_phases(image, s);
      for (uint32_t py = 0; py < s; ++py) {
        for (uint32_t px = 0; px < s; ++px) {
          ASSERT_EQ(fast[static_cast<size_t>(py) * s + px], oracle_variance(image, s, px, py))
              << image.width << " x " << image.height << ", scale " << s << ", phase " << px << ", " << py;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelvo
