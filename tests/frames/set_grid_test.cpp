// Sets of frames: one cell for all, every frame on one canvas and aligned
// with its true frame whatever its crop phase; a frame that disagrees is
// named; sheets are sliced into their sprites.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "enlarge.h"
#include "frames/frames.h"
#include "support/pixel_art.h"
#include "support/walk_cycle.h"

namespace kelvo {
namespace {

// Frames of one character on a made-up sprite.
std::vector<RgbaImage> true_frames(uint32_t count, uint64_t seed) {
  testing::ArtSpec recipe;
  recipe.native_w = 20, recipe.native_h = 24, recipe.seed = seed;
  std::mt19937_64 rng(seed);
  return testing::walk_cycle(testing::make_native_sprite(recipe), count, rng);
}

// Whether `got` shows `truth` shifted by (dx, dy) wherever both have pixels.
size_t mismatches(const RgbaImage& got, const RgbaImage& truth, int dx, int dy, int tolerance) {
  size_t bad = 0;
  for (uint32_t y = 0; y < got.height; ++y)
    for (uint32_t x = 0; x < got.width; ++x) {
      const int tx = static_cast<int>(x) + dx, ty = static_cast<int>(y) + dy;
      if (tx < 0 || ty < 0 || tx >= static_cast<int>(truth.width) || ty >= static_cast<int>(truth.height))
        continue;
      const uint8_t* g = got.data() + (size_t{y} * got.width + x) * 4;
      if (g[3] == 0) continue;  // a cell cut away by the crop
      const uint8_t* t = truth.data() + (size_t(ty) * truth.width + tx) * 4;
      if (t[3] == 0) continue;  // the backdrop shows there
      for (int k = 0; k < 4; ++k)
        if (std::abs(g[k] - t[k]) > tolerance) {
          ++bad;
          break;
        }
    }
  return bad;
}

struct SetCase {
  const char* name;
  double cell;
  testing::Family family;
  FrameAnchor anchor;
};

class SetGridCases : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetGridCases, FramesComeOutOneSizeAndAlignedWithTheirTrueFrames) {
  const SetCase& c = GetParam();
  const auto truth = true_frames(4, 7);
  std::mt19937_64 rng(11);
  std::vector<RgbaImage> enlarged;
  for (size_t f = 0; f < truth.size(); ++f) {
    testing::Damage d = testing::random_damage(c.family, c.cell, c.cell, rng);
    // Every frame framed alike up to its crop: one margin for all.
    d.margin_left = d.margin_top = d.margin_right = d.margin_bottom = 1;
    enlarged.push_back(testing::enlarge(truth[f], c.cell, c.cell, d, 100 + f).image);
  }
  const SetGrid grid = find_set_grid(enlarged);
  ASSERT_TRUE(grid.is_upscaled);
  EXPECT_NEAR(grid.cell_width, c.cell, 0.005 * c.cell);
  const NativeSet set = downscale_set(enlarged, grid, c.anchor);
  ASSERT_EQ(set.frames.size(), truth.size());
  // One shift from canvas to true frame for every frame: no frame jumps.
  std::optional<std::pair<int, int>> shared;
  for (int dy = -3; dy <= 3 && !shared; ++dy)
    for (int dx = -3; dx <= 3 && !shared; ++dx) {
      // Clean art comes back exactly; damaged art within 16 per channel on
      // nearly every pixel.
      const bool clean = c.family == testing::Family::Clean;
      size_t bad = 0, total = 0;
      for (size_t f = 0; f < truth.size(); ++f) {
        bad += mismatches(set.frames[f].image, truth[f], dx + 1, dy + 1, clean ? 0 : 16);
        total += set.frames[f].image.width * set.frames[f].image.height;
      }
      if (clean ? bad == 0 : bad * 50 <= total) shared = std::pair{dx, dy};
    }
  EXPECT_TRUE(shared) << "the frames do not line up with their true frames under one shift";
  for (const NativeFrame& f : set.frames) {
    EXPECT_EQ(f.image.width, set.width);
    EXPECT_EQ(f.image.height, set.height);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, SetGridCases,
    ::testing::Values(SetCase{"clean_x5", 5, testing::Family::Clean, FrameAnchor::BottomCentre},
                      SetCase{"clean_x4_top_left", 4, testing::Family::Clean, FrameAnchor::TopLeft},
                      SetCase{"soft_x6", 6, testing::Family::Soft, FrameAnchor::BottomCentre},
                      SetCase{"noise_x7_centre", 7, testing::Family::Noise, FrameAnchor::Centre},
                      SetCase{"clean_x5_5", 5.5, testing::Family::Clean, FrameAnchor::BottomCentre}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetGrid, AFrameWithAnotherCellIsNamedNotForced) {
  const auto truth = true_frames(4, 3);
  std::vector<RgbaImage> enlarged;
  std::mt19937_64 rng(5);
  for (size_t f = 0; f < truth.size(); ++f) {
    const double cell = f == 2 ? 8 : 5;
    const testing::Damage d = testing::random_damage(testing::Family::Clean, cell, cell, rng);
    enlarged.push_back(testing::enlarge(truth[f], cell, cell, d, f).image);
  }
  const SetGrid grid = find_set_grid(enlarged);
  EXPECT_FLOAT_EQ(grid.cell_width, 5.0f);
  for (size_t f = 0; f < truth.size(); ++f) EXPECT_EQ(grid.frames[f].disagrees, f == 2) << "frame " << f;
}

TEST(SetGrid, FramesThatAreNotEnlargedStayAsTheyAre) {
  const auto truth = true_frames(3, 9);
  const SetGrid grid = find_set_grid(truth);
  EXPECT_FALSE(grid.is_upscaled);
  const NativeSet set = downscale_set(truth, grid, FrameAnchor::BottomCentre);
  ASSERT_EQ(set.frames.size(), 3u);
  for (size_t f = 0; f < 3; ++f) {
    ASSERT_EQ(set.frames[f].image.byte_size(), truth[f].byte_size());
    EXPECT_EQ(0, std::memcmp(set.frames[f].image.data(), truth[f].data(), truth[f].byte_size()));
  }
}

// ---- slicing ----

void draw_block(RgbaImage& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                std::array<uint8_t, 4> c) {
  for (uint32_t y = y0; y < y0 + h; ++y)
    for (uint32_t x = x0; x < x0 + w; ++x) std::memcpy(image.pixel(x, y), c.data(), 4);
}

TEST(Slicing, SpritesStandingApartAreFoundInReadingOrder) {
  const std::array<uint8_t, 4> ink{200, 40, 40, 255}, speck{10, 10, 10, 255};
  struct Case {
    const char* name;
    bool flat_backdrop;
    size_t expected;
  } cases[] = {{"transparent", false, 4}, {"flat", true, 4}};
  for (const Case& c : cases) {
    RgbaImage sheet = c.flat_backdrop ? RgbaImage::blank(100, 60) : RgbaImage::blank(100, 60);
    if (c.flat_backdrop) draw_block(sheet, 0, 0, 100, 60, {255, 255, 255, 255});
    draw_block(sheet, 5, 5, 20, 20, ink);
    draw_block(sheet, 40, 8, 15, 18, ink);
    draw_block(sheet, 40, 27, 15, 2, ink);  // a second part touching the first's box: one sprite
    draw_block(sheet, 70, 5, 20, 20, ink);
    draw_block(sheet, 92, 10, 1, 1, speck);  // a detached bit beside the third sprite: part of it
    draw_block(sheet, 5, 35, 30, 20, ink);
    const auto rects = slice_components(sheet, 2);
    ASSERT_EQ(rects.size(), c.expected) << c.name;
    EXPECT_EQ(rects[0].x, 5u);
    EXPECT_EQ(rects[1].x, 40u);
    EXPECT_EQ(rects[1].height, 21u) << "the two close parts are one sprite";
    EXPECT_EQ(rects[2].x + rects[2].width, 93u) << "the bit joins its neighbour";
    EXPECT_EQ(rects[3].y, 35u) << "the second row comes last";
  }
}

// Sheets laid out on a grid of equal cells, as generators draw them: what
// lies in one cell is one sprite, however its pieces stand apart.
TEST(Slicing, ASheetOnAGridGivesOneSpritePerFilledCell) {
  const std::array<uint8_t, 4> ink{200, 40, 40, 255}, glow{250, 200, 60, 60};
  struct Block {
    uint32_t x, y, w, h;
    std::array<uint8_t, 4> colour;
  };
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    size_t expected;
  } cases[] = {
      // 3 × 2 cells of 40 px: the first sprite's sword lies farther from its
      // body than the next sprite does, and the last row is not full.
      {"detached part",
       {{4, 4, 12, 30, ink},
        {28, 4, 8, 14, ink},
        {44, 4, 30, 30, ink},
        {84, 4, 30, 30, ink},
        {4, 44, 30, 30, ink}},
       4},
      // A tiny sprite beside large ones is a sprite, not a speck.
      {"small sprite",
       {{4, 4, 34, 34, ink}, {44, 4, 3, 3, ink}, {84, 4, 34, 34, ink}, {4, 44, 34, 34, ink}},
       4},
      // A glow drawn at a quarter of full alpha is a sprite too.
      {"faint sprite", {{4, 4, 30, 30, ink}, {44, 4, 30, 30, glow}, {84, 4, 30, 30, ink}}, 3},
  };
  for (const Case& c : cases) {
    RgbaImage sheet = RgbaImage::blank(120, 80);
    for (const Block& b : c.blocks) draw_block(sheet, b.x, b.y, b.w, b.h, b.colour);
    EXPECT_EQ(slice_components(sheet, 2).size(), c.expected) << c.name;
  }
}

TEST(Slicing, SpritesWhoseBoxesTouchStayApart) {
  // Two diagonal blades side by side: their boxes touch, their pixels stay
  // a dozen pixels apart.
  RgbaImage sheet = RgbaImage::blank(60, 30);
  for (uint32_t k = 0; k < 20; ++k) {
    draw_block(sheet, 5 + k, 5 + k, 2, 2, {200, 40, 40, 255});
    draw_block(sheet, 27 + k, 5 + k, 2, 2, {40, 40, 200, 255});
  }
  const auto rects = slice_components(sheet, 2);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].x + rects[0].width, 26u);
  EXPECT_EQ(rects[1].x, 27u);
}

TEST(Slicing, RegularCellsCoverTheImage) {
  const auto rects = slice_regular(100, 50, 2, 3);
  ASSERT_EQ(rects.size(), 6u);
  EXPECT_EQ(rects[2].x + rects[2].width, 100u);
  EXPECT_EQ(rects[5].y + rects[5].height, 50u);
  EXPECT_TRUE(slice_regular(10, 10, 0, 3).empty());
  EXPECT_TRUE(slice_regular(10, 10, 11, 1).empty());
}

}  // namespace
}  // namespace kelvo
