// The cell colour of sample_grid against a literal oracle, and its rows
// shared with a helper thread against the same rows on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "grid/grid.h"
#include "grid/grid_internal.h"
#include "image/helper_thread.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

// The rule written out the slow way: sort the samples; the smallest colour
// on at least half of them wins; else every sample is repeated weight times
// and each channel's sorted list gives the value at place total / 2.
uint32_t oracle_cell_colour(const std::vector<uint32_t>& colours, const std::vector<uint8_t>& weights) {
  const int n = static_cast<int>(colours.size());
  std::vector<uint32_t> sorted = colours;
  std::sort(sorted.begin(), sorted.end());
  for (uint32_t c : sorted)
    if (2 * std::count(colours.begin(), colours.end(), c) >= n) return c;
  uint32_t out = 0;
  for (int channel = 0; channel < 4; ++channel) {
    std::vector<uint8_t> repeated;
    for (int i = 0; i < n; ++i)
      repeated.insert(repeated.end(), weights[i], static_cast<uint8_t>(colours[i] >> (8 * channel)));
    std::sort(repeated.begin(), repeated.end());
    out |= uint32_t{repeated[repeated.size() / 2]} << (8 * channel);
  }
  return (out >> 24) == 0 ? 0 : out;
}

// Samples as sample_grid packs them: transparent ones all 0.
uint32_t packed(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return a == 0 ? 0 : r | g << 8 | b << 16 | a << 24;
}

// Sets of samples of every size a cell gives, weighted as small cells (all
// alike) and larger ones (a middle block counted thrice) are, drawn from a
// few colours (majorities and ties), from the channel ends 0 and 255 (where
// lanes compared at once would borrow from each other), from noise, and
// with transparent samples among them.
TEST(CellColour, MatchesTheSortedOracle) {
  std::mt19937 rng(2026);
  enum class Draw { FewColours, Extremes, Noise, SomeTransparent };
  for (int n : {1, 2, 3, 4, 6, 9, 12, 16, 20, 25, 36, 49, 64, 81}) {
    for (Draw draw : {Draw::FewColours, Draw::Extremes, Draw::Noise, Draw::SomeTransparent}) {
      for (int weighting = 0; weighting < 3; ++weighting) {
        for (int trial = 0; trial < 60; ++trial) {
          std::vector<uint32_t> colours(static_cast<size_t>(n));
          std::vector<uint8_t> weights(static_cast<size_t>(n));
          std::array<uint32_t, 3> few{};
          for (uint32_t& c : few) c = packed(rng() % 256, rng() % 256, rng() % 256, 255);
          for (int i = 0; i < n; ++i) {
            auto channel = [&] { return draw == Draw::Extremes ? (rng() % 2) * 255 : rng() % 256; };
            uint32_t c = packed(channel(), channel(), channel(), draw == Draw::Extremes ? channel() : 255);
            if (draw == Draw::FewColours) c = few[rng() % 3];
            if (draw == Draw::SomeTransparent && rng() % 3 == 0) c = 0;
            colours[i] = c;
            // 0: all alike, thrice; 1: a middle block thrice; 2: at random.
            const bool middle =
                weighting == 0 || (weighting == 1 ? (i % 5 >= 1 && i % 5 <= 3) : rng() % 2 == 0);
            weights[i] = middle ? 3 : 1;
          }
          ASSERT_EQ(grid_detail::cell_colour(colours.data(), weights.data(), n),
                    oracle_cell_colour(colours, weights))
              << "n " << n << " draw " << static_cast<int>(draw) << " weighting " << weighting << " trial "
              << trial;
        }
      }
    }
  }
}

// Rows of cells shared with a helper thread give the same image, to the
// byte, as all rows sampled on the calling thread (with a file worker on
// every core no helper starts), at cells of 4 (all samples alike) and 7
// (a middle block) on noisy soft art large enough to be shared.
TEST(SampleGrid, RowsSharedWithAHelperGiveTheSameImage) {
  for (uint32_t scale : {4u, 7u}) {
    testing::ArtSpec recipe;
    recipe.native_w = recipe.native_h = 600 / scale;
    recipe.scale = scale;
    recipe.phase_x = 1, recipe.phase_y = 2;
    recipe.soft_edges = true;
    recipe.noise = 6;
    recipe.seed = scale;
    const RgbaImage image = testing::make_enlarged_art(recipe);
    const GridFit grid = find_grid(image);
    ASSERT_TRUE(grid.is_upscaled) << scale;
    const RgbaImage shared = sample_grid(image, grid);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<FileWorker>> workers;
    for (unsigned i = 0; i < cores; ++i) workers.push_back(std::make_unique<FileWorker>());
    const RgbaImage alone = sample_grid(image, grid);
    EXPECT_TRUE(same_pixels(shared, alone)) << "cells of " << scale;
  }
}

}  // namespace
}  // namespace kelvo
