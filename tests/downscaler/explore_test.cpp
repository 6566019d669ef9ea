/*
 * Prints the scale and phase that the fast search finds in enlarged art beside those of the
 * literal search, with the time each took, for scales 3 to 20, first clean and then softened and
 * noisy. Nothing is asserted: the output is meant to be read.
 */
#include <gtest/gtest.h>
#include <chrono>
#include "downscaler/downscaler.h"
#include "support/pixel_art.h"
namespace kelvo {
TEST(Explore, Scales) {
  for (int mode = 0; mode < 2; ++mode)
  for (uint32_t s = 3; s <= 20; ++s) {
    // Both phases stay below the scale: s = 7 gives 3 and 2.
    testing::ArtSpec spec; spec.native_w = 40; spec.native_h = 36; spec.scale = s; spec.phase_x = s/2; spec.phase_y = s/3; spec.soft_edges = mode; spec.noise = mode*3; spec.seed = s;
    RgbaImage img = testing::make_enlarged_art(spec);
    auto t0 = std::chrono::steady_clock::now();
    auto d = find_optimal_scale_v4_with_results(img);
    auto t1 = std::chrono::steady_clock::now();
    auto l = find_optimal_scale_literal(img);
    auto t2 = std::chrono::steady_clock::now();
    printf("mode %d s=%2u img %ux%u -> %u (%u,%u) literal %u (%u,%u) fast %.2fms lit %.2fms\n", mode, s, img.width, img.height, d.scale, d.phase_x, d.phase_y, l.scale, l.phase_x, l.phase_y,
      std::chrono::duration<double, std::milli>(t1-t0).count(), std::chrono::duration<double, std::milli>(t2-t1).count());
  }
}
}
