// The grid a person meets (choose_native_grid), grids given by hand, and the
// chain's downscale step choosing between them and the fixed rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "enlarge.h"
#include "processor/processor.h"
#include "support/pixel_art.h"

namespace kelvo {
namespace {

RgbaImage native_tile(uint64_t seed = 7) {
  testing::ArtSpec recipe;
  recipe.native_w = recipe.native_h = 30;  // 32 × 32 with the margin
  recipe.seed = seed;
  return testing::make_native_sprite(recipe);
}

TEST(NativeGrid, TheGridFinderDecidesAndNeverEnlargedArtKeepsItsSize) {
  const RgbaImage tile = native_tile();
  ASSERT_EQ(tile.width, 32u);
  const NativeGrid kept = choose_native_grid(tile);
  EXPECT_EQ(kept.source, NativeSource::NotEnlarged);
  EXPECT_FALSE(kept.grid.is_upscaled);
  EXPECT_EQ(kept.grid.native_width, 32u);

  for (double cell : {4.0, 5.5, 32.0}) {
    const NativeGrid found = choose_native_grid(testing::enlarge_by_cell(tile, cell));
    EXPECT_EQ(found.source, NativeSource::GridFinder) << cell;
    EXPECT_NEAR(found.grid.cell_width, cell, 0.02) << cell;
    EXPECT_EQ(found.grid.native_width, 32u) << cell;
    EXPECT_EQ(found.grid.native_height, 32u) << cell;
  }
}

// Where the grid finder is unsure, its cells are still far more often right
// than the fixed rule's whole ones: a 4.5 cell under JPEG or cubic resampling
// stays 4.5 whatever whole cell the rule reads (4 or 3). The rule decides
// only where the finder's cells lie a little off its whole cell, as uneven
// cells pull a fit off the cell they average to.
TEST(NativeGrid, AnUnsureFinderKeepsItsCellsUnlessTheyLieJustOffTheRules) {
  struct Case {
    testing::Family family;
    double cell;
    uint64_t seed;
    float chosen;
    NativeSource source;
  };
  const Case cases[] = {
      {testing::Family::Jpeg, 4.5, 2, 4.5f, NativeSource::GridFinder},
      {testing::Family::BicubicJpeg, 4.5, 2, 4.5f, NativeSource::GridFinder},
      {testing::Family::Uneven, 7, 7, 7.0f, NativeSource::FixedRule},
      {testing::Family::Uneven, 4, 2, 4.0f, NativeSource::FixedRule},
  };
  for (const Case& c : cases) {
    std::mt19937_64 rng(c.seed);
    testing::Damage damage = testing::random_damage(c.family, c.cell, c.cell, rng);
    damage.crop_left = damage.crop_top = damage.crop_right = damage.crop_bottom = 0;
    testing::ArtSpec recipe;
    recipe.native_w = recipe.native_h = 30;
    recipe.seed = c.seed;
    const auto art = testing::enlarge(testing::make_native_sprite(recipe), c.cell, c.cell, damage, c.seed);
    const std::string what = std::string(testing::family_name(c.family)) + " " + std::to_string(c.cell);
    const GridFit found = find_grid(art.image);
    ASSERT_TRUE(found.is_upscaled) << what;
    ASSERT_LT(found.confidence, kSureGridConfidence) << what << ": the case needs an unsure finder";
    const NativeGrid chosen = choose_native_grid(art.image, found);
    EXPECT_EQ(chosen.source, c.source) << what;
    EXPECT_EQ(chosen.grid.cell_width, c.chosen) << what;
    EXPECT_EQ(chosen.grid.cell_height, c.chosen) << what;
    if (c.source == NativeSource::GridFinder) {
      EXPECT_EQ(chosen.grid.native_width, art.native.width) << what;
    }
  }
}

TEST(NativeGrid, HandGridsCountWholeCellsFromTheirOffset) {
  const RgbaImage image = RgbaImage::blank(176, 100);
  struct Case {
    GridCells cells;
    uint32_t native_w, native_h;
    float offset_x;
    bool upscaled;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{5.5f, 5.5f, 0.0f, 0.0f}, 32, 18, 0.0f, true},
      // A cell cut at the left by the offset is dropped, and so is the last.
      {{5.5f, 5.5f, 2.75f, 0.0f}, 31, 18, 2.75f, true},
      // Offsets wrap into one cell: -1 is the same lines as 4.5.
      {{5.5f, 5.5f, -1.0f, 0.0f}, 31, 18, 4.5f, true},
      {{4.0f, 1.0f, 0.0f, 0.0f}, 44, 100, 0.0f, true},
      // Cells below 1 or not numbers at all: the image as it is.
      {{0.5f, 0.5f, 0.0f, 0.0f}, 176, 100, 0.0f, false},
      {{nan, nan, nan, nan}, 176, 100, 0.0f, false},
      {{500.0f, 500.0f, 0.0f, 0.0f}, 176, 100, 0.0f, false},
  };
  for (const Case& c : cases) {
    const GridFit g = grid_with_cells(image, c.cells);
    EXPECT_EQ(g.native_width, c.native_w) << c.cells.cell_width << " @" << c.cells.offset_x;
    EXPECT_EQ(g.native_height, c.native_h) << c.cells.cell_width << " @" << c.cells.offset_x;
    EXPECT_FLOAT_EQ(g.offset_x, c.offset_x) << c.cells.cell_width << " @" << c.cells.offset_x;
    EXPECT_EQ(g.is_upscaled, c.upscaled) << c.cells.cell_width << " @" << c.cells.offset_x;
  }
}

TEST(NativeGrid, TheChainsDownscaleStepLeavesNativeArtAloneAndUsesGivenGrids) {
  const RgbaImage tile = native_tile(11);
  ChainSettings steps;
  steps.downscale = PreviewDownscaleSettings{true, true, {}, {}};

  // Never enlarged: the image comes back as it was.
  const RgbaImage kept = run_downscale_step(tile, steps);
  EXPECT_EQ(kept.width, 32u);
  EXPECT_TRUE(same_pixels(kept, tile));

  // Enlarged by 5.5: the native sprite, pixel for pixel.
  const RgbaImage enlarged = testing::enlarge_by_cell(tile, 5.5);
  const RgbaImage native = run_downscale_step(enlarged, steps);
  // Pixel for pixel the native sprite, its transparent margin trimmed.
  EXPECT_TRUE(same_pixels(native, auto_trim(tile)));

  // A grid given by hand wins over detection and target size alike.
  steps.downscale = PreviewDownscaleSettings{true, false, 10u, 10u};
  steps.downscale_grid = GridCells{11.0f, 11.0f, 0.0f, 0.0f};
  const RgbaImage by_hand = run_downscale_step(enlarged, steps);
  EXPECT_EQ(by_hand.width, 16u);
  EXPECT_EQ(by_hand.height, 16u);

  // The fixed rule, asked for by name, is the downscaler's step unchanged.
  ChainSettings rule;
  rule.downscale = PreviewDownscaleSettings{true, true, {}, {}};
  rule.downscale_detector = DownscaleDetector::FixedRule;
  EXPECT_TRUE(same_pixels(run_downscale_step(tile, rule), apply_downscale_step(tile, rule.downscale)));
}

}  // namespace
}  // namespace kelvo
