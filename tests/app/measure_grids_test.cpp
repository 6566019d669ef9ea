// measure_grids runs the grid finder once for the backdrop step's cells and
// the native grid, on a second thread: its cells must be those of
// complete_backdrop_cells, and its grid the one the chain itself samples on,
// so that a caller that hands the grid over (kelvo-cli clean) gets the
// engine chain's result.
#include <gtest/gtest.h>

#include <string>

#include "app/backdrop.h"
#include "app/processing_chain.h"
#include "codec/image_io.h"
#include "image/composite.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

// The sprite laid over an opaque backdrop: one colour, or a checkerboard of
// `square` pixels.
RgbaImage over_backdrop(const RgbaImage& sprite, std::array<uint8_t, 3> a, std::array<uint8_t, 3> b,
                        uint32_t square) {
  RgbaImage canvas = RgbaImage::uninitialized(sprite.width, sprite.height);
  for (uint32_t y = 0; y < sprite.height; ++y)
    for (uint32_t x = 0; x < sprite.width; ++x) {
      const bool first = square == 0 || ((x / square + y / square) % 2 == 0);
      const auto& c = first ? a : b;
      uint8_t* p = canvas.pixel(x, y);
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  composite_over(canvas, sprite, 0, 0);
  return canvas;
}

RgbaImage art(uint32_t scale, uint32_t phase, bool soft, int noise) {
  testing::ArtSpec recipe;
  recipe.native_w = 20;
  recipe.native_h = 18;
  recipe.scale = scale;
  recipe.phase_x = phase;
  recipe.phase_y = phase / 2;
  recipe.soft_edges = soft;
  recipe.noise = noise;
  recipe.seed = 7 + scale;
  return testing::make_enlarged_art(recipe);
}

void expect_same_grid(const GridFit& a, const GridFit& b, const std::string& name) {
  EXPECT_EQ(a.cell_width, b.cell_width) << name;
  EXPECT_EQ(a.cell_height, b.cell_height) << name;
  EXPECT_EQ(a.offset_x, b.offset_x) << name;
  EXPECT_EQ(a.offset_y, b.offset_y) << name;
  EXPECT_EQ(a.native_width, b.native_width) << name;
  EXPECT_EQ(a.native_height, b.native_height) << name;
  EXPECT_EQ(a.confidence, b.confidence) << name;
  EXPECT_EQ(a.is_upscaled, b.is_upscaled) << name;
}

// The chain with the backdrop step, its grid left to the chain (`native`
// null) or handed over as kelvo-cli clean hands it: cells on the grid found,
// no downscale for an image not enlarged.
RgbaImage chain_result(const RgbaImage& image, const BackdropSettings& backdrop, const NativeGrid* native) {
  ChainSettings settings;
  settings.backdrop = backdrop;
  settings.alpha = AlphaSettings{200, 200, 255};
  if (!native || native->source != NativeSource::NotEnlarged)
    settings.downscale = PreviewDownscaleSettings{true, true, {}, {}};
  if (native && native->source != NativeSource::NotEnlarged) {
    const GridFit& g = native->grid;
    settings.downscale_grid = GridCells{g.cell_width, g.cell_height, g.offset_x, g.offset_y};
  }
  return process_image(image, settings).image;
}

TEST(MeasureGrids, GivesTheCellsOfTheSeparateCallAndTheChainsGrid) {
  const RgbaImage soft = art(6, 2, true, 3);
  struct Case {
    std::string name;
    RgbaImage image;
    std::optional<float> given_cell;  // cells the settings bring along
  };
  const std::vector<Case> cases = {
      // Transparent border: no backdrop model, the flood changes nothing.
      {"transparent", art(4, 1, false, 0), {}},
      {"transparent soft noisy", soft, {}},
      // Flood removes the backdrop: the grid is measured on the sprite alone.
      {"white", over_backdrop(soft, {255, 255, 255}, {}, 0), {}},
      {"checkerboard", over_backdrop(art(5, 0, false, 0), {255, 255, 255}, {204, 204, 204}, 16), {}},
      // Squares of a few cells, soft edges: the input's grid is the squares'.
      {"checkerboard of soft cells",
       over_backdrop(art(6, 3, true, 0), {255, 255, 255}, {204, 204, 204}, 12),
       {}},
      {"checkerboard, squares of 3 cells",
       over_backdrop(art(4, 1, true, 2), {255, 255, 255}, {230, 230, 230}, 12),
       {}},
      // Native art (no grid) on white: the whole image is asked after the sprite.
      {"native on white", over_backdrop(art(1, 0, false, 0), {250, 250, 250}, {}, 0), {}},
      // Cells given: the backdrop step asks nothing, the finder runs for the grid alone.
      {"cells given", over_backdrop(soft, {255, 255, 255}, {}, 0), 6.0f},
  };
  for (const Case& c : cases) {
    BackdropSettings given;
    given.cell_width = c.given_cell;
    given.cell_height = c.given_cell;

    BackdropSettings apart = given;
    complete_backdrop_cells(c.image, apart);
    const RgbaImage engine = chain_result(c.image, apart, nullptr);

    for (bool choose : {true, false}) {
      std::optional<BackdropSettings> together = given;
      const std::optional<NativeGrid> native = measure_grids(c.image, together, choose);
      const std::string name = c.name + (choose ? " with grid" : " cells only");
      ASSERT_TRUE(together.has_value()) << name;
      EXPECT_EQ(together->cell_width, apart.cell_width) << name;
      EXPECT_EQ(together->cell_height, apart.cell_height) << name;
      ASSERT_EQ(native.has_value(), choose) << name;
      if (!native) continue;
      EXPECT_TRUE(same_pixels(chain_result(c.image, apart, &*native), engine)) << name;
    }

    // The removal the grid was chosen past, handed to the chain in place of
    // its own backdrop step (kelvo-cli clean): the same result.
    std::optional<BackdropSettings> together = given;
    std::optional<RemovedBackdrop> removed;
    const std::optional<NativeGrid> native = measure_grids(c.image, together, true, &removed);
    ASSERT_TRUE(native.has_value()) << c.name;
    ASSERT_TRUE(removed.has_value()) << c.name;
    ChainSettings settings;
    settings.backdrop = together;
    settings.alpha = AlphaSettings{200, 200, 255};
    if (native->source != NativeSource::NotEnlarged) {
      const GridFit& g = native->grid;
      settings.downscale = PreviewDownscaleSettings{true, true, {}, {}};
      settings.downscale_grid = GridCells{g.cell_width, g.cell_height, g.offset_x, g.offset_y};
    }
    const ProcessedImage handed = process_image(removed->image, settings, nullptr, &removed->removal);
    EXPECT_TRUE(same_pixels(handed.image, engine)) << c.name << " handed over";
    EXPECT_EQ(handed.backdrop.removed, process_image(c.image, settings).backdrop.removed) << c.name;
  }
}

TEST(MeasureGrids, WithoutABackdropStepChoosesTheGridAlone) {
  const RgbaImage image = art(4, 3, true, 2);
  std::optional<BackdropSettings> none;
  const std::optional<NativeGrid> native = measure_grids(image, none, true);
  ASSERT_TRUE(native.has_value());
  EXPECT_FALSE(none.has_value());
  const NativeGrid expected = choose_native_grid(image);
  EXPECT_EQ(native->source, expected.source);
  expect_same_grid(native->grid, expected.grid, "no backdrop step");
  EXPECT_FALSE(measure_grids(image, none, false).has_value());
}

// process_file hands the finder's answer measured for the backdrop cells to
// the downscale step when the backdrop step changes nothing: the result must
// be the engine chain's, whether the answer is handed over or not.
TEST(ProcessFile, BackdropChainGivesTheEngineChainsResult) {
  testing::TempDir dir;
  const RgbaImage soft = art(6, 2, true, 3);
  const std::pair<const char*, RgbaImage> images[] = {
      {"transparent", soft},
      {"white", over_backdrop(soft, {255, 255, 255}, {}, 0)},
      {"native on white", over_backdrop(art(1, 0, false, 0), {250, 250, 250}, {}, 0)},
  };
  for (const auto& [name, image] : images) {
    const std::string path = dir.file(std::string(name) + ".png");
    ASSERT_TRUE(write_image(image, path).ok());
    ChainSettings settings;
    settings.downscale = PreviewDownscaleSettings{true, true, {}, {}};
    settings.backdrop = BackdropSettings{};
    settings.alpha = AlphaSettings{200, 200, 255};
    settings.merge = MergeSettings{3.0f};
    auto got = process_file(path, settings);
    ASSERT_TRUE(got.ok()) << name;

    ChainSettings measured = settings;
    complete_backdrop_cells(image, *measured.backdrop);
    const RgbaImage expected = process_image(image, measured).image;
    EXPECT_TRUE(same_pixels(*got, expected)) << name;
  }
}

}  // namespace
}  // namespace kelvo
