#include "grid/grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

#include "enlarge.h"
#include "grid/grid_internal.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::Family;

// A made-up sprite of the given native size with many small colour patches.
RgbaImage sprite(uint32_t w, uint32_t h, uint64_t seed) {
  testing::ArtSpec recipe;
  recipe.native_w = w, recipe.native_h = h, recipe.colors = 12, recipe.seed = seed;
  return testing::make_native_sprite(recipe);
}

bool same_cell(float found, double truth) {
  if (truth == std::round(truth)) return found == static_cast<float>(truth);
  return std::abs(found - truth) <= 0.005 * truth;
}

struct GridCase {
  Family family;
  double cell_w, cell_h;
  uint32_t native;  // sprite side
  uint64_t seed;
  // Transparent margins (left, top, right, bottom) in enlarged pixels, set
  // on the case instead of drawn at random when any is nonzero.
  std::array<uint32_t, 4> pads{};
  // Whether the native image is checked too. Not for uneven cells, whose
  // first and last cells are whole or cut depending on a pixel of wander,
  // nor for cubic resampling under JPEG or linear resampling, whose colours
  // the sampling does not yet recover to within 16 (a linear ramp fills the
  // whole cell, so the median of its inner pixels leans to the neighbours).
  bool native_checked = true;
};

std::string describe(const GridCase& c) {
  return std::string(testing::family_name(c.family)) + " " + std::to_string(c.cell_w) + " x " +
         std::to_string(c.cell_h) + " seed " + std::to_string(c.seed);
}

// Shown in the test list; the default prints the case's bytes, padding
// included.
void PrintTo(const GridCase& c, std::ostream* os) { *os << describe(c); }

class FinderOnEnlargedArt : public ::testing::TestWithParam<GridCase> {};

// One case per kind of damage and scale band: integer cells from 2 to 64,
// fractional cells and different cells per axis, each at a random crop phase.
// The cell size must be exact, a wrong one never reported sure, and the
// native image pixel-exact where nothing changed the colours (otherwise
// nearly every pixel within 16 per channel).
TEST_P(FinderOnEnlargedArt, FindsTheCellAndTheNativeImage) {
  const GridCase& c = GetParam();
  std::mt19937_64 rng(c.seed);
  testing::Damage damage = testing::random_damage(c.family, c.cell_w, c.cell_h, rng);
  if (c.pads != std::array<uint32_t, 4>{}) {
    damage.pad_left = c.pads[0], damage.pad_top = c.pads[1];
    damage.pad_right = c.pads[2], damage.pad_bottom = c.pads[3];
  }
  const testing::EnlargedCase art =
      testing::enlarge(sprite(c.native, c.native, c.seed), c.cell_w, c.cell_h, damage, c.seed);

  const GridFit grid = find_grid(art.image);
  const bool right =
      grid.is_upscaled && same_cell(grid.cell_width, c.cell_w) && same_cell(grid.cell_height, c.cell_h);
  if (!right) {
    EXPECT_LT(grid.confidence, 0.5f) << describe(c) << ": a wrong cell reported sure";
  }
  ASSERT_TRUE(grid.is_upscaled) << describe(c);
  EXPECT_TRUE(same_cell(grid.cell_width, c.cell_w)) << describe(c) << ": " << grid.cell_width;
  EXPECT_TRUE(same_cell(grid.cell_height, c.cell_h)) << describe(c) << ": " << grid.cell_height;
  EXPECT_GE(grid.confidence, 0.5f) << describe(c);
  if (!c.native_checked) return;
  EXPECT_EQ(grid.native_width, art.native.width)
      << describe(c) << " found " << grid.cell_width << " x " << grid.cell_height << " at " << grid.offset_x
      << ", " << grid.offset_y << " truth offsets " << art.offset_x << ", " << art.offset_y;
  EXPECT_EQ(grid.native_height, art.native.height)
      << describe(c) << " found " << grid.cell_width << " x " << grid.cell_height << " at " << grid.offset_x
      << ", " << grid.offset_y << " truth offsets " << art.offset_x << ", " << art.offset_y;

  const RgbaImage native = sample_grid(art.image, grid);
  const bool colours_kept = c.family == Family::Clean || c.family == Family::Backdrop ||
                            c.family == Family::Padded || c.family == Family::Margin ||
                            c.family == Family::Uneven;
  if (colours_kept) {
    EXPECT_TRUE(testing::same_art(native, art.native, art.care)) << describe(c);
  } else {
    EXPECT_GE(testing::share_within(native, art.native, 16, art.care), 0.98)
        << describe(c) << " found " << grid.cell_width << " x " << grid.cell_height << " at " << grid.offset_x
        << ", " << grid.offset_y << " truth offsets " << art.offset_x << ", " << art.offset_y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    FamiliesAndBands, FinderOnEnlargedArt,
    ::testing::Values(
        GridCase{Family::Clean, 2, 2, 16, 1}, GridCase{Family::Soft, 4, 4, 16, 2},
        GridCase{Family::Noise, 8, 8, 16, 3}, GridCase{Family::Jpeg, 16, 16, 16, 4},
        GridCase{Family::Backdrop, 40, 40, 12, 5}, GridCase{Family::Padded, 64, 64, 8, 6},
        GridCase{Family::Clean, 3.5, 3.5, 20, 7}, GridCase{Family::Backdrop, 10.24, 10.24, 16, 8},
        GridCase{Family::Padded, 6, 4, 16, 9}, GridCase{Family::Noise, 3, 3, 16, 10},
        GridCase{Family::Jpeg, 5, 5, 24, 11}, GridCase{Family::Soft, 12, 12, 16, 12},
        // Fractional cells over enough of them to pin the cell down to
        // half a percent (over a few dozen pixels several cells fit alike).
        GridCase{Family::Clean, 24, 24, 10, 13}, GridCase{Family::Padded, 2.5, 4.25, 48, 14},
        // Resampled by a cubic filter with overshoot, alone and then
        // saved as JPEG over a light backdrop.
        GridCase{Family::Bicubic, 6, 6, 16, 15}, GridCase{Family::BicubicJpeg, 5.5, 5.5, 48, 16, {}, false},
        // One sprite on a transparent canvas with margins unrelated
        // to its cells (its outline cut at a random phase).
        GridCase{Family::Margin, 20, 20, 12, 17, {42, 15, 11, 27}},
        // Columns and rows drawn a pixel wider or narrower.
        GridCase{Family::Uneven, 7, 7, 20, 18, {}, false},
        // Three-lobe Lanczos and linear resampling.
        GridCase{Family::Lanczos, 13, 13, 16, 19}, GridCase{Family::Bilinear, 10, 10, 16, 20, {}, false},
        GridCase{Family::Bilinear, 25, 25, 16, 21, {}, false},
        GridCase{Family::Lanczos, 26, 26, 16, 22, {}, false},
        GridCase{Family::Bicubic, 17, 17, 12, 23, {}, false},
        GridCase{Family::Lanczos, 8, 8, 16, 24, {}, false},
        // Lanczos ringing moves every soft edge alike, so their period on
        // large cells came out a pixel long (37), sure.
        GridCase{Family::Lanczos, 36, 36, 10, 27, {}, false},
        // Linear ×23 over 12 cells: curves through the centres of half the
        // cell explain it as well, and one axis came out 11.5, sure.
        GridCase{Family::Bilinear, 23, 23, 12, 35, {}, false}),
    [](const ::testing::TestParamInfo<GridCase>& info) {
      std::string name = testing::family_name(info.param.family);
      std::replace(name.begin(), name.end(), '-', '_');
      return name + "_seed" + std::to_string(info.param.seed);
    });

// Upscalers are mostly told factors like 4.5 or 5.5, whose pattern of pixel
// widths (4, 5, 4, 5 …) repeats exactly, so that half the boundaries lie
// exactly between two pixels. A cell a few hundredths off the half moves
// those to the wrong pixel and makes the boundaries look uneven; the half
// itself must be found, and surely, with and without a JPEG round trip (over
// 32 cells of 3.5 or less, JPEG's blur leaves the cell known only to the
// percent, which is not sure).
TEST(FinderOnEnlargedArt, FindsHalfPixelFactorsExactlyAndSurely) {
  for (double cell : {2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 10.5}) {
    for (int quality : {0, 88}) {
      if (quality && cell < 4) continue;
      testing::Damage damage;
      damage.margin_left = damage.margin_top = damage.margin_right = damage.margin_bottom = 0;
      damage.jpeg_quality = quality;
      const auto art = testing::enlarge(sprite(32, 32, 61), cell, cell, damage, 61);
      const GridFit grid = find_grid(art.image);
      const std::string what = "cell " + std::to_string(cell) + " jpeg " + std::to_string(quality);
      EXPECT_EQ(grid.cell_width, static_cast<float>(cell)) << what;
      EXPECT_EQ(grid.cell_height, static_cast<float>(cell)) << what;
      EXPECT_GE(grid.confidence, 0.5f) << what;
      EXPECT_EQ(grid.native_width, art.native.width) << what;
    }
  }
}

// Curves through the cell centres of a smooth enlargement explain its
// pixels on the true grid far better than on the grid moved by half a cell;
// half the cell and twice it do not stand out, and flat colour, which every
// grid explains, counts for nothing.
TEST(InterpolationContrast, SinglesOutTheTrueGridOfASmoothEnlargement) {
  using grid_detail::interpolation_contrast;
  for (const auto& [family, seed] :
       {std::pair{Family::Bicubic, 41}, {Family::Lanczos, 42}, {Family::Bilinear, 43}}) {
    std::mt19937_64 rng(seed);
    testing::Damage damage = testing::random_damage(family, 8, 8, rng);
    damage.crop_left = damage.crop_top = damage.crop_right = damage.crop_bottom = 0;
    const auto art = testing::enlarge(sprite(24, 24, seed), 8, 8, damage, seed);
    const auto lines = grid_detail::sample_lines({art.image, grid_detail::Axis::X});
    const std::string what = testing::family_name(family);
    const double on = interpolation_contrast(lines, 8, art.offset_x);
    EXPECT_GT(on, 0.6) << what;
    EXPECT_LT(interpolation_contrast(lines, 8, art.offset_x + 4), 0.2) << what;
    EXPECT_LT(interpolation_contrast(lines, 16, art.offset_x), on - 0.3) << what;
    EXPECT_LT(interpolation_contrast(lines, 4, art.offset_x), on - 0.3) << what;
  }
  const RgbaImage flat = testing::solid_image(200, 40, {90, 120, 30, 255});
  EXPECT_EQ(interpolation_contrast(grid_detail::sample_lines({flat, grid_detail::Axis::X}), 8, 0), 0.0);
}

// A smooth enlargement by a large cell of a sprite of few colours shows
// almost no edges, but its pixels lie on curves through the cell centres:
// the centre search finds the cell and is sure of it,
// while user interfaces and photos, which curves along one axis explain
// fairly well too, never make it sure.
TEST(CentreSearch, FindsTheCellOfSmoothEnlargementsWithFewEdges) {
  struct Case {
    Family family;
    double cell;
    uint64_t seed;
  };
  for (const Case& c : {Case{Family::Lanczos, 30, 51}, Case{Family::Bilinear, 17, 52},
                        Case{Family::Bicubic, 23, 53}, Case{Family::Lanczos, 12, 54}}) {
    testing::ArtSpec recipe;
    recipe.native_w = recipe.native_h = 14, recipe.colors = 4, recipe.seed = c.seed;
    std::mt19937_64 rng(c.seed);
    const auto damage = testing::random_damage(c.family, c.cell, c.cell, rng);
    const auto art = testing::enlarge(testing::make_native_sprite(recipe), c.cell, c.cell, damage, c.seed);
    const std::string what = std::string(testing::family_name(c.family)) + " " + std::to_string(c.cell);
    for (const auto axis : {grid_detail::Axis::X, grid_detail::Axis::Y}) {
      const grid_detail::CentreFit fit =
          grid_detail::centre_search(grid_detail::sample_lines({art.image, axis}));
      ASSERT_TRUE(fit.found) << what;
      EXPECT_TRUE(same_cell(static_cast<float>(fit.cell), c.cell)) << what << ": " << fit.cell;
    }
    const GridFit grid = find_grid(art.image);
    EXPECT_TRUE(same_cell(grid.cell_width, c.cell) && same_cell(grid.cell_height, c.cell))
        << what << ": " << grid.cell_width << " x " << grid.cell_height;
    EXPECT_GE(grid.confidence, 0.5f) << what;
  }
  for (uint64_t seed = 60; seed < 64; ++seed) {
    for (const RgbaImage& image :
         {testing::make_photo_like(400, 300, seed), testing::make_screenshot_like(480, 320, seed)}) {
      for (const auto axis : {grid_detail::Axis::X, grid_detail::Axis::Y}) {
        const grid_detail::CentreFit fit =
            grid_detail::centre_search(grid_detail::sample_lines({image, axis}));
        EXPECT_LT(grid_detail::centre_confidence(fit), 0.5) << "seed " << seed;
      }
      EXPECT_FALSE(find_grid(image).is_upscaled) << "seed " << seed;
    }
  }
}

// A resampling filter turns the step between two cells into a ramp (linear)
// or a bump with a lobe either side (cubic, Lanczos), centred on the cell
// boundary however wide: the ramp centres land on the boundaries, where the
// single steps along a ramp are all alike.
TEST(RampProfiles, PutEveryResampledStepOnItsCellBoundary) {
  for (Family family : {Family::Bilinear, Family::Bicubic, Family::Lanczos}) {
    std::mt19937_64 rng(7);
    testing::Damage damage = testing::random_damage(family, 12, 12, rng);
    const auto art = testing::enlarge(sprite(16, 16, 7), 12, 12, damage, 7);
    for (const bool along_x : {true, false}) {
      const grid_detail::EdgeProfiles ramps = grid_detail::ramp_profiles(art.image);
      const std::vector<float>& profile = along_x ? ramps.x : ramps.y;
      const double offset = along_x ? art.offset_x : art.offset_y;
      double near = 0.0, total = 0.0;
      for (size_t b = 1; b < profile.size(); ++b) {
        // Within a pixel of a cell boundary: 3 of every 12 pixel boundaries,
        // a quarter of the weight if ramps were centred anywhere.
        const double phase = std::fmod(static_cast<double>(b) - offset + 1200.0, 12.0);
        total += profile[b];
        if (phase <= 1.0 || phase >= 11.0) near += profile[b];
      }
      EXPECT_GT(near / total, 0.45) << testing::family_name(family) << (along_x ? " x" : " y");
    }
  }
}

// Over a few dozen pixels several fractional cells put every edge on the
// same pixels, and cells that wander by a pixel fit several means: the
// answer stands, but is not reported sure.
TEST(FindGrid, IsNotSureOfAFractionalCellTheImageDoesNotPinDown) {
  struct Case {
    Family family;
    double cell_w, cell_h;
    uint32_t native;
    uint64_t seed;
  };
  for (const Case& c : {Case{Family::Padded, 2.5, 4.25, 16, 14}, Case{Family::BicubicJpeg, 5.5, 5.5, 20, 16},
                        // Cubic then JPEG over 50 pixels: 3.112 fits the edges as well.
                        Case{Family::BicubicJpeg, 3.136, 3.136, 16, 111}}) {
    std::mt19937_64 rng(c.seed);
    const auto damage = testing::random_damage(c.family, c.cell_w, c.cell_h, rng);
    const auto art = testing::enlarge(sprite(c.native, c.native, c.seed), c.cell_w, c.cell_h, damage, c.seed);
    const GridFit grid = find_grid(art.image);
    const std::string what = testing::family_name(c.family);
    EXPECT_NEAR(grid.cell_width, c.cell_w, 0.02 * c.cell_w) << what;
    EXPECT_NEAR(grid.cell_height, c.cell_h, 0.02 * c.cell_h) << what;
    EXPECT_LT(grid.confidence, 0.5f) << what;
  }
  for (uint64_t seed = 30; seed < 36; ++seed) {
    const double cell = 5.0 + 0.37 * static_cast<double>(seed - 30);
    std::mt19937_64 rng(seed);
    const auto damage = testing::random_damage(Family::Uneven, cell, cell, rng);
    const auto art = testing::enlarge(sprite(20, 20, seed), cell, cell, damage, seed);
    const GridFit grid = find_grid(art.image);
    const bool right = same_cell(grid.cell_width, cell) && same_cell(grid.cell_height, cell);
    EXPECT_TRUE(right || grid.confidence < 0.5f)
        << "uneven " << cell << " found " << grid.cell_width << " x " << grid.cell_height << " sure";
  }
}

// Cells of twice or half the true size fit a clean ×8 enlargement too (every
// boundary of cells of 4 that is not one of 8 carries no edge); the finder
// must say 8.
TEST(FindGrid, PrefersTheLargestCellThatExplainsTheImage) {
  for (uint64_t seed = 20; seed < 24; ++seed) {
    std::mt19937_64 rng(seed);
    const auto damage = testing::random_damage(Family::Clean, 8, 8, rng);
    const auto art = testing::enlarge(sprite(24, 24, seed), 8, 8, damage, seed);
    const GridFit grid = find_grid(art.image);
    EXPECT_EQ(grid.cell_width, 8.0f) << seed;
    EXPECT_EQ(grid.cell_height, 8.0f) << seed;
  }
}

// Cells of 6 × 3: along x the edges of cells of 3 could just be sparse, so
// the image fits square cells of 3 about as well as cells of 6 × 3. The
// finder keeps what it sees but must not call that sure.
TEST(FindGrid, IsNotSureOfCellsThatAreWholeMultiplesAcrossTheAxes) {
  std::mt19937_64 rng(9);
  const auto damage = testing::random_damage(Family::Padded, 6, 3, rng);
  const auto art = testing::enlarge(sprite(16, 16, 9), 6, 3, damage, 9);
  const GridFit grid = find_grid(art.image);
  EXPECT_EQ(grid.cell_width, 6.0f);
  EXPECT_EQ(grid.cell_height, 3.0f);
  EXPECT_LT(grid.confidence, 0.5f);
}

// The other way round: a noisy ×40 sprite of 6 × 6 whose rows show edges
// every 20 pixels as well, so cells of 40 × 20 fit, and so do cells of 40
// on both axes. Either may be right; neither is sure (it was, at 1.0).
TEST(FindGrid, IsNotSureOfAWholeMultipleTheLargerCellExplainsToo) {
  std::mt19937_64 rng(2);
  const auto damage = testing::random_damage(Family::Noise, 40, 40, rng);
  testing::ArtSpec recipe;
  recipe.native_w = recipe.native_h = 6, recipe.colors = 6, recipe.seed = 2;
  const auto art = testing::enlarge(testing::make_native_sprite(recipe), 40, 40, damage, 2);
  const GridFit grid = find_grid(art.image);
  if (grid.cell_width != 40.0f || grid.cell_height != 40.0f) {
    EXPECT_LT(grid.confidence, 0.5f) << grid.cell_width << " x " << grid.cell_height;
  }
}

// A dark tile of near-identical shades under noise and JPEG shows little but
// its outline on the backdrop: any cell that divides the distance between
// those two edges fits about as well, so whatever the finder answers, it
// must not call it sure.
TEST(FindGrid, IsNotSureOfAGridSeenOnlyOnAnOutline) {
  RgbaImage tile = testing::solid_image(12, 12, {20, 16, 14, 255});
  std::mt19937_64 rng(3);
  for (uint32_t y = 0; y < 12; ++y)
    for (uint32_t x = 0; x < 12; ++x) {
      const uint8_t shade = static_cast<uint8_t>(18 + rng() % 4);
      testing::set_pixel(tile, x, y, {shade, shade, static_cast<uint8_t>(shade - 2), 255});
    }
  testing::Damage damage;
  damage.margin_left = damage.margin_top = damage.margin_right = damage.margin_bottom = 3;
  const uint8_t backdrop[4] = {150, 170, 140, 255};
  std::copy_n(backdrop, 4, damage.backdrop);
  damage.jpeg_quality = 75;
  damage.noise = 4;
  const auto art = testing::enlarge(tile, 13, 13, damage, 1);
  EXPECT_LT(find_grid(art.image).confidence, 0.5f);
}

// Rows of colour between two dark columns, in uneven cells: along x only
// those two columns' edges step, along y every row does. The outline alone would be a guess, but
// the rows are sure of the same large cell, so the square cell stands, sure;
// before, the search went on to soft edges and was sure of a wrong cell
// (cells of 29 read as 14.3 × 29) or unsure of the right one.
TEST(FindGrid, TrustsAnOutlineOnTheCellTheOtherAxisIsSureOf) {
  for (const auto& [cell, seed] : {std::pair{29.0, 61u}, std::pair{20.0, 62u}, std::pair{14.0, 63u}}) {
    std::mt19937_64 rng(seed);
    RgbaImage stripes = testing::solid_image(24, 14, {0, 0, 0, 255});
    for (uint32_t y = 0; y < 14; ++y) {
      const uint8_t shade[3] = {static_cast<uint8_t>(rng() % 256), static_cast<uint8_t>(rng() % 256),
                                static_cast<uint8_t>(rng() % 256)};
      for (uint32_t x = 1; x + 1 < 24; ++x)
        testing::set_pixel(stripes, x, y, {shade[0], shade[1], shade[2], 255});
    }
    testing::Damage damage;
    damage.drift = 2;
    const auto art = testing::enlarge(stripes, cell, cell, damage, seed);
    const GridFit grid = find_grid(art.image);
    EXPECT_EQ(grid.cell_width, static_cast<float>(cell)) << cell;
    EXPECT_EQ(grid.cell_height, static_cast<float>(cell)) << cell;
    EXPECT_GE(grid.confidence, 0.5f) << cell;
  }
}

// Filled shapes with a one-pixel dark outline on a transparent canvas,
// enlarged ×9 by a linear filter: curves through the centres of cells of
// 4.5 explain a linear enlargement as well as those of 9, and the bends of
// this sprite are as sure of 4.5 as its ramps are of 9. Of the two, the
// coarser grid is the answer; before, the finder settled on 4.5.
TEST(FindGrid, PrefersTheCoarserOfTwoEquallySureSmoothGrids) {
  std::mt19937_64 shapes(2);
  RgbaImage art_native = RgbaImage::blank(32, 22);
  for (int s = 0; s < 5; ++s) {
    const auto x0 = static_cast<uint32_t>(shapes() % 28), y0 = static_cast<uint32_t>(shapes() % 18);
    const uint32_t x1 = std::min(31u, x0 + 3 + static_cast<uint32_t>(shapes() % 6));
    const uint32_t y1 = std::min(21u, y0 + 3 + static_cast<uint32_t>(shapes() % 8));
    const std::array<uint8_t, 3> fill = {static_cast<uint8_t>(shapes() % 256),
                                         static_cast<uint8_t>(shapes() % 256),
                                         static_cast<uint8_t>(shapes() % 256)};
    for (uint32_t y = y0; y <= y1; ++y)
      for (uint32_t x = x0; x <= x1; ++x) {
        const bool outline = x == x0 || x == x1 || y == y0 || y == y1;
        const std::array<uint8_t, 4> dark = {20, 20, 20, 255}, inside = {fill[0], fill[1], fill[2], 255};
        testing::set_pixel(art_native, x, y, outline ? dark : inside);
      }
  }
  std::mt19937_64 rng(2);
  const auto damage = testing::random_damage(Family::Bilinear, 9, 9, rng);
  const auto art = testing::enlarge(art_native, 9, 9, damage, 2);
  const GridFit grid = find_grid(art.image);
  EXPECT_EQ(grid.cell_width, 9.0f);
  EXPECT_EQ(grid.cell_height, 9.0f);
  EXPECT_GE(grid.confidence, 0.5f);
}

void expect_identity(const RgbaImage& image, const std::string& what) {
  const GridFit grid = find_grid(image);
  EXPECT_FALSE(grid.is_upscaled) << what;
  EXPECT_EQ(grid.cell_width, 1.0f) << what;
  EXPECT_EQ(grid.cell_height, 1.0f) << what;
  EXPECT_EQ(grid.offset_x, 0.0f) << what;
  EXPECT_EQ(grid.offset_y, 0.0f) << what;
  EXPECT_EQ(grid.native_width, image.width) << what;
  EXPECT_EQ(grid.native_height, image.height) << what;
  EXPECT_LT(grid.confidence, 0.5f) << what;
  EXPECT_TRUE(same_pixels(sample_grid(image, grid), image)) << what;
}

// Images that are not enlarged get the identity grid, not a made-up one.
TEST(FindGrid, ImagesThatAreNotEnlargedKeepTheirSize) {
  expect_identity(testing::make_photo_like(300, 200, 1), "photo");
  expect_identity(testing::make_photo_like(128, 384, 2), "tall photo");
  expect_identity(testing::make_screenshot_like(400, 300, 3), "screenshot");
  expect_identity(testing::make_screenshot_like(640, 480, 4), "large screenshot");
  expect_identity(sprite(48, 48, 5), "native sprite");
  // JPEG keeps colour at half resolution and doubles it smoothly: the
  // colour alone must not look like cells of 2.
  for (int quality : {70, 85, 95})
    expect_identity(testing::jpeg_round_trip(sprite(64, 64, 6 + quality), quality),
                    "native sprite as JPEG " + std::to_string(quality));
  expect_identity(testing::jpeg_round_trip(testing::make_screenshot_like(320, 240, 7), 80),
                  "screenshot as JPEG");
  expect_identity(testing::solid_image(100, 100, {10, 200, 30, 255}), "one flat colour");
  expect_identity(RgbaImage::blank(64, 64), "all transparent");
  expect_identity(testing::solid_image(3, 3, {1, 2, 3, 255}), "three pixels");
  expect_identity(RgbaImage::blank(1, 1), "one pixel");
}

// A cell far larger than the edges' span (a few visible pixels of a sprite
// on a wide transparent canvas, one axis trying the other's large cell) once
// made the fractional fit try cells down to 0 and count forever.
TEST(FindGrid, ACellLargerThanTheEdgesSpanEnds) {
  RgbaImage image = testing::solid_image(27, 60, {200, 30, 30, 255});
  for (uint32_t y = 0; y < 60; ++y)
    for (uint32_t x = 14; x < 27; ++x) testing::set_pixel(image, x, y, {30, 30, 200, 255});
  const grid_detail::EdgeProfiles edges = grid_detail::boundary_profiles(image);
  const grid_detail::AxisFit fit = grid_detail::fit_axis_near({image, grid_detail::Axis::X}, edges.x, 39.5);
  EXPECT_GE(fit.cell, kMinCell);
  // The same through the public search: a few visible pixels on a wide
  // transparent canvas.
  RgbaImage canvas = RgbaImage::blank(300, 200);
  for (uint32_t y = 0; y < 60; ++y)
    for (uint32_t x = 0; x < 27; ++x) std::copy_n(image.pixel(x, y), 4, canvas.pixel(100 + x, 70 + y));
  EXPECT_FALSE(find_grid(canvas).confidence >= 0.5f && find_grid(canvas).cell_width > 27.0f);
}

TEST(FindGrid, AnEmptyImageGivesAnEmptyIdentity) {
  const GridFit grid = find_grid(RgbaImage{});
  EXPECT_FALSE(grid.is_upscaled);
  EXPECT_EQ(grid.native_width, 0u);
  EXPECT_EQ(sample_grid(RgbaImage{}, grid).width, 0u);
}

// Column i stands for the pixels whose centre lies in
// [offset + i·cell, offset + (i + 1)·cell); partial cells at the ends drop.
TEST(WholeCells, CountsOnlyCellsInsideTheImage) {
  using grid_detail::whole_cells;
  EXPECT_EQ(whole_cells(0.0, 4.0, 16), 4u);
  EXPECT_EQ(whole_cells(1.0, 4.0, 16), 3u);  // 1-4, 5-8, 9-12; 13-15 is partial
  EXPECT_EQ(whole_cells(0.0, 2.5, 10), 4u);  // boundaries 0, 2, 5, 7, 10
  EXPECT_EQ(whole_cells(0.0, 4.0, 3), 0u);
  EXPECT_EQ(grid_detail::cell_start(0.0, 2.5, 1), 2);
  EXPECT_EQ(grid_detail::cell_start(0.0, 2.5, 3), 7);
}

// The colour of a cell is its majority colour when it has one, else the
// per-channel median of its inner pixels; the pixels next to its boundaries
// (blur, ringing) never count.
TEST(SampleGrid, TakesTheMajorityOrTheMedianOfTheInnerPixels) {
  RgbaImage image = testing::solid_image(12, 6, {0, 0, 0, 0});
  // Cell (0, 0): one colour inside, a different rim.
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 6; ++x) testing::set_pixel(image, x, y, {200, 10, 10, 255});
  for (uint32_t x = 0; x < 6; ++x) testing::set_pixel(image, x, 0, {0, 0, 255, 255});
  // Cell (1, 0): four inner pixels, all different.
  const std::array<uint8_t, 4> inner[4] = {
      {10, 20, 30, 255}, {12, 22, 32, 255}, {14, 24, 34, 255}, {90, 90, 90, 255}};
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 6; x < 12; ++x) testing::set_pixel(image, x, y, {0, 0, 0, 255});
  testing::set_pixel(image, 8, 2, inner[0]);
  testing::set_pixel(image, 9, 2, inner[1]);
  testing::set_pixel(image, 8, 3, inner[2]);
  testing::set_pixel(image, 9, 3, inner[3]);

  GridFit grid;
  grid.cell_width = grid.cell_height = 6;
  grid.native_width = 2, grid.native_height = 1;
  grid.is_upscaled = true;
  RgbaImage native = sample_grid(image, grid);
  ASSERT_EQ(native.width, 2u);
  EXPECT_EQ(testing::get_pixel(native, 0, 0), (std::array<uint8_t, 4>{200, 10, 10, 255}));
  // Inner part of a 6-pixel cell: pixels 1-4, so the centre 2 × 2 differ and
  // the rest is black: black holds 12 of 16.
  EXPECT_EQ(testing::get_pixel(native, 1, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));

  // Without a majority the channels' medians are taken.
  for (uint32_t y = 1; y < 5; ++y)
    for (uint32_t x = 7; x < 11; ++x) testing::set_pixel(image, x, y, inner[(x + y) % 4]);
  native = sample_grid(image, grid);
  EXPECT_EQ(testing::get_pixel(native, 1, 0), (std::array<uint8_t, 4>{14, 24, 34, 255}));
}

TEST(SampleGrid, KeepsAlphaAndTurnsTransparentCellsTransparentBlack) {
  RgbaImage image = RgbaImage::blank(8, 4);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) testing::set_pixel(image, x, y, {50, 60, 70, 128});
    for (uint32_t x = 4; x < 8; ++x) testing::set_pixel(image, x, y, {255, 255, 255, 0});
  }
  GridFit grid;
  grid.cell_width = grid.cell_height = 4;
  grid.native_width = 2, grid.native_height = 1;
  grid.is_upscaled = true;
  const RgbaImage native = sample_grid(image, grid);
  EXPECT_EQ(testing::get_pixel(native, 0, 0), (std::array<uint8_t, 4>{50, 60, 70, 128}));
  EXPECT_EQ(testing::get_pixel(native, 1, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

// A cell size the user gives is kept as it is; only the offsets are found.
TEST(FitGridWithCell, KeepsTheGivenCellAndFindsTheOffsets) {
  std::mt19937_64 rng(31);
  testing::Damage damage = testing::random_damage(Family::Backdrop, 6, 6, rng);
  const auto art = testing::enlarge(sprite(16, 16, 31), 6, 6, damage, 31);
  const GridFit grid = fit_grid_with_cell(art.image, 6, 6);
  EXPECT_EQ(grid.cell_width, 6.0f);
  EXPECT_FLOAT_EQ(grid.offset_x, static_cast<float>(art.offset_x));
  EXPECT_FLOAT_EQ(grid.offset_y, static_cast<float>(art.offset_y));
  EXPECT_TRUE(testing::same_art(sample_grid(art.image, grid), art.native));

  // Cells of 1 on one axis sample that axis pixel by pixel.
  const GridFit wide = fit_grid_with_cell(art.image, 6, 1);
  EXPECT_EQ(wide.cell_height, 1.0f);
  EXPECT_EQ(wide.native_height, art.image.height);
  EXPECT_TRUE(wide.is_upscaled);
  // Both 1 (or less): the identity.
  const GridFit none = fit_grid_with_cell(art.image, 0.5f, 1);
  EXPECT_FALSE(none.is_upscaled);
  EXPECT_EQ(none.native_width, art.image.width);
}

}  // namespace
}  // namespace kelvo
