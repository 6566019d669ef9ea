#include <gtest/gtest.h>

#include <cmath>

#include "backdrop_scene.h"
#include "grid/grid.h"
#include "processor/processor.h"

namespace kelvo {
namespace {

using testing::BackdropStyle;
using testing::SceneRecipe;

struct Case {
  const char* name;
  BackdropStyle style;
  int noise;
  int jpeg;
};

// The chain as the window runs it with a known grid: backdrop removed at full
// resolution, the native image sampled on the grid, alpha snapped.
RgbaImage clean_on_grid(const testing::Scene& scene, BackdropRemoval* removal) {
  RgbaImage image = scene.image;
  BackdropSettings settings;
  settings.cell_width = settings.cell_height = static_cast<float>(scene.cell);
  *removal = remove_backdrop(image, settings);
  GridFit grid;
  grid.cell_width = grid.cell_height = static_cast<float>(scene.cell);
  grid.native_width = scene.native.width;
  grid.native_height = scene.native.height;
  grid.is_upscaled = true;
  RgbaImage native = sample_grid(image, grid);
  normalize_alpha(native, AlphaSettings{200, 200, 255});
  return native;
}

TEST(Backdrop, RemovedFromEveryKindWithHoleEdgeAndSpeck) {
  const Case cases[] = {
      {"flat png", BackdropStyle::Flat, 0, 0},         {"flat jpeg", BackdropStyle::Flat, 0, 80},
      {"gradient png", BackdropStyle::Gradient, 0, 0}, {"gradient jpeg", BackdropStyle::Gradient, 0, 85},
      {"checker png", BackdropStyle::Checker, 0, 0},   {"checker jpeg", BackdropStyle::Checker, 0, 90},
      {"noisy png", BackdropStyle::Noisy, 12, 0},      {"noisy jpeg", BackdropStyle::Noisy, 12, 75},
  };
  const BackdropKind expected_kind[] = {BackdropKind::Flat,     BackdropKind::Flat,    BackdropKind::Gradient,
                                        BackdropKind::Gradient, BackdropKind::Checker, BackdropKind::Checker,
                                        BackdropKind::Flat,     BackdropKind::Flat};
  const RgbaImage sprite = testing::ring_sprite_with_speck();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    SceneRecipe recipe;
    recipe.style = c.style;
    recipe.cell = 8;
    recipe.blur_sigma = 0.9;  // the antialiased edge
    recipe.noise = c.noise;
    recipe.jpeg_quality = c.jpeg;
    if (c.style == BackdropStyle::Gradient) {
      recipe.color = {250, 240, 200};
      recipe.second = {170, 200, 240};
    }
    const testing::Scene scene = testing::make_scene(sprite, recipe);
    BackdropRemoval removal;
    const RgbaImage native = clean_on_grid(scene, &removal);
    EXPECT_EQ(removal.model.kind, expected_kind[i]);
    EXPECT_TRUE(removal.removed);
    // The ring's 4 × 4 hole is 16 cells: a pocket to open.
    EXPECT_GE(removal.pockets_removed, 1u);
    // The one-cell speck goes as a detached bit.
    EXPECT_GE(removal.pieces_removed, 1u);
    EXPECT_EQ(native.alpha(recipe.margin, recipe.margin), 0) << "speck left";
    const testing::SceneScore score = testing::score_scene(native, scene, recipe);
    // Everything but the speck's cell matches the truth, which has the speck.
    EXPECT_GE(score.alpha_agreement, 1.0 - 1.5 / (double(native.width) * native.height));
    EXPECT_EQ(score.halo_pixels, 0u);
  }
}

// An enclosed region within the tolerance is a hole only when it looks like
// the backdrop: a pale pane drawn a few levels off the backdrop's colour stays
// while the hole beside it, the backdrop itself, is opened.
TEST(Backdrop, PaleEnclosedPaneStaysWhileTheHoleOpens) {
  struct PaneCase {
    const char* name;
    BackdropStyle style;
    std::array<uint8_t, 3> backdrop;
    std::array<uint8_t, 3> pane;
    int noise;
    int jpeg;
  };
  const PaneCase cases[] = {
      {"near-white on white, png", BackdropStyle::Flat, {255, 255, 255}, {246, 246, 246}, 0, 0},
      {"near-white on white, jpeg", BackdropStyle::Flat, {255, 255, 255}, {247, 247, 247}, 0, 85},
      {"light grey on noisy white, jpeg", BackdropStyle::Noisy, {255, 255, 255}, {248, 248, 248}, 8, 80},
      {"pale blue on a gradient, png", BackdropStyle::Gradient, {250, 240, 200}, {214, 224, 218}, 0, 0},
  };
  for (const PaneCase& c : cases) {
    SCOPED_TRACE(c.name);
    SceneRecipe recipe;
    recipe.style = c.style;
    recipe.color = c.backdrop;
    recipe.second = {200, 220, 245};
    recipe.noise = c.noise;
    recipe.jpeg_quality = c.jpeg;
    recipe.cell = 6;
    recipe.blur_sigma = 0.6;
    const testing::Scene scene = testing::make_scene(testing::block_with_hole_and_pane(c.pane), recipe);
    // The pane must be one the model explains, or the case shows nothing.
    const BackdropModel model = estimate_backdrop(scene.image);
    const uint32_t pane_x = static_cast<uint32_t>((recipe.margin + 14.5) * recipe.cell);
    const uint32_t pane_y = static_cast<uint32_t>((recipe.margin + 5.5) * recipe.cell);
    ASSERT_LE(backdrop_distance(model, pane_x, pane_y, scene.image.pixel(pane_x, pane_y)),
              static_cast<float>(model.tolerance));
    BackdropRemoval removal;
    const RgbaImage native = clean_on_grid(scene, &removal);
    const uint32_t m = recipe.margin;
    for (uint32_t y = 4; y < 8; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(native.alpha(m + 5 + x, m + y), 0) << "hole cell " << x << "," << y;
        EXPECT_EQ(native.alpha(m + 13 + x, m + y), 255) << "pane cell " << x << "," << y;
      }
  }
}

// A one-cell hole is opened where the backdrop has a colour drawings rarely
// use (a green screen), while a one-cell white highlight on white stays: a
// drawing's own white is no hole however exactly it matches.
TEST(Backdrop, OneCellHoleOpensOnAColouredBackdropWhileAWhiteHighlightStays) {
  RgbaImage sprite = RgbaImage::blank(10, 10);
  for (uint32_t y = 1; y < 9; ++y)
    for (uint32_t x = 1; x < 9; ++x) {
      const bool rim = x == 1 || y == 1 || x == 8 || y == 8;
      const std::array<uint8_t, 4> c =
          rim ? std::array<uint8_t, 4>{30, 20, 60, 255} : std::array<uint8_t, 4>{190, 50, 40, 255};
      std::copy(c.begin(), c.end(), sprite.pixel(x, y));
    }
  std::fill_n(sprite.pixel(3, 3), 4, uint8_t{0});    // the hole
  std::fill_n(sprite.pixel(6, 6), 4, uint8_t{255});  // the highlight
  struct HoleCase {
    const char* name;
    std::array<uint8_t, 3> backdrop;
    int jpeg;
    bool hole_opens;
  };
  const HoleCase cases[] = {
      {"green, png", {40, 170, 60}, 0, true},
      {"green, jpeg", {40, 170, 60}, 90, true},
      {"white, png", {255, 255, 255}, 0, false},
  };
  for (const HoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SceneRecipe recipe;
    recipe.color = c.backdrop;
    recipe.jpeg_quality = c.jpeg;
    recipe.cell = 6;
    const testing::Scene scene = testing::make_scene(sprite, recipe);
    BackdropRemoval removal;
    const RgbaImage native = clean_on_grid(scene, &removal);
    const uint32_t m = recipe.margin;
    if (c.hole_opens) {
      EXPECT_EQ(native.alpha(m + 3, m + 3), 0) << "hole left opaque";
    }
    EXPECT_EQ(native.alpha(m + 6, m + 6), 255) << "highlight opened";
  }
}

// A figure that fills its canvas: a black outline touching all four sides
// and a black shadow along the bottom put black on much of the border. Black
// and white on the border are not a checkerboard unless they keep a lattice;
// read as one, every grey between them was taken for backdrop and the
// figure's shading was erased.
TEST(Backdrop, FigureTouchingTheBorderKeepsItsShadesBetweenOutlineAndBackdrop) {
  RgbaImage figure = RgbaImage::blank(24, 24);
  const uint8_t shades[] = {50, 90, 130, 170};
  for (uint32_t y = 0; y < 24; ++y)
    for (uint32_t x = 0; x < 24; ++x) {
      const double dx = (x + 0.5 - 12.0) / 12.0, dy = (y + 0.5 - 11.0) / 11.0;
      const double r = std::sqrt(dx * dx + dy * dy);
      const bool shadow = y >= 22 && x >= 4 && x < 20;
      if (r > 1.0 && !shadow) continue;
      const uint8_t v = shadow || r > 0.86 ? 0 : shades[static_cast<int>(r * 4.6) % 4];
      uint8_t* p = figure.pixel(x, y);
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  for (auto [jpeg, noise] : {std::pair{0, 0}, {85, 0}, {80, 5}}) {
    SCOPED_TRACE(::testing::Message() << "jpeg " << jpeg << ", noise " << noise);
    SceneRecipe recipe;
    recipe.margin = 0;
    recipe.cell = 4;
    recipe.jpeg_quality = jpeg;
    recipe.noise = noise;
    const testing::Scene scene = testing::make_scene(figure, recipe);
    BackdropRemoval removal;
    const RgbaImage native = clean_on_grid(scene, &removal);
    EXPECT_EQ(removal.model.kind, BackdropKind::Flat);
    EXPECT_GE(testing::score_scene(native, scene, recipe).alpha_agreement, 0.97);
    uint32_t shaded_kept = 0;  // grey inside the outline, opaque in the result
    for (uint32_t y = 0; y < 24; ++y)
      for (uint32_t x = 0; x < 24; ++x) {
        const uint8_t* truth = scene.native.pixel(x, y);
        if (truth[3] == 255 && truth[0] >= 50) shaded_kept += native.alpha(x, y) == 255;
      }
    EXPECT_GE(shaded_kept, 300u) << "the figure's shading was erased";
  }
}

// The ring's detached speck goes, so the trimmed truth is the ring alone.
testing::Scene without_speck(const testing::Scene& scene, const SceneRecipe& recipe) {
  testing::Scene truth = scene;
  std::fill_n(truth.native.pixel(recipe.margin, recipe.margin), 4, uint8_t{0});
  return truth;
}

// The chain as the window runs it on a backdrop scene: downscaled, alpha
// snapped, the backdrop removed with the scene's cell size.
ChainSettings backdrop_chain(float cell) {
  ChainSettings chain;
  chain.downscale = PreviewDownscaleSettings{true, true, {}, {}};
  chain.alpha = AlphaSettings{200, 200, 255};
  BackdropSettings settings;
  settings.cell_width = settings.cell_height = cell;
  chain.backdrop = settings;
  return chain;
}

// JPEG moves the backdrop beside a hard edge well past what its flat border
// shows; those rings must not survive as opaque cells around the sprite or
// widen its trimmed frame. Run through the chain on the editor's grid with
// the trim, as a save does, so the grid finder's answer plays no part.
TEST(Backdrop, JpegRingingLeavesNoFrameOrHaloAfterTheChain) {
  struct JpegCase {
    const char* name;
    BackdropStyle style;
    std::array<uint8_t, 3> color;
    int noise;
    int quality;
    float cell;
  };
  // Cells of 3: the halo band is one pixel, while JPEG's colour bleed beside
  // the sprite's saturated edge spans two or three; the layers behind the
  // band must go too, or they make a row and a column of their own.
  const JpegCase cases[] = {
      {"saturated blue, quality 70", BackdropStyle::Flat, {0, 50, 190}, 0, 70, 5.0f},
      {"noisy white, quality 75", BackdropStyle::Noisy, {255, 255, 255}, 10, 75, 5.0f},
      {"light grey, quality 85", BackdropStyle::Flat, {204, 204, 204}, 0, 85, 5.0f},
      {"light grey, cells of 3, quality 80", BackdropStyle::Flat, {204, 204, 204}, 0, 80, 3.0f},
      {"white, cells of 3, quality 90", BackdropStyle::Flat, {255, 255, 255}, 0, 90, 3.0f},
  };
  for (const JpegCase& c : cases) {
    SCOPED_TRACE(c.name);
    SceneRecipe recipe;
    recipe.style = c.style;
    recipe.color = c.color;
    recipe.noise = c.noise;
    recipe.jpeg_quality = c.quality;
    recipe.cell = c.cell;
    const testing::Scene scene = testing::make_scene(testing::ring_sprite_with_speck(), recipe);
    ChainSettings chain = backdrop_chain(c.cell);
    chain.downscale_grid = GridCells{c.cell, c.cell, 0.0f, 0.0f};
    const RgbaImage native = process_image(scene.image, chain).image;
    const testing::SceneScore score =
        testing::score_trimmed_scene(native, without_speck(scene, recipe), recipe);
    ASSERT_FALSE(score.size_mismatch) << native.width << "x" << native.height;
    EXPECT_EQ(score.alpha_agreement, 1.0);
    EXPECT_EQ(score.halo_pixels, 0u);
  }
}

// Small, soft cells on a noisy JPEG backdrop: once the halo is un-blended the
// grid can be too faint for the finder on what the backdrop step left; the
// cells measured for that step still give the chain the native sprite.
TEST(Backdrop, ChainKeepsTheMeasuredCellsForSoftSmallCells) {
  SceneRecipe recipe;
  recipe.style = BackdropStyle::Noisy;
  recipe.noise = 12;
  recipe.cell = 4;
  recipe.blur_sigma = 1.1;
  recipe.jpeg_quality = 85;
  const testing::Scene scene = testing::make_scene(testing::ring_sprite_with_speck(), recipe);
  const ChainSettings chain = backdrop_chain(4.0f);
  const RgbaImage native = process_image(scene.image, chain).image;
  const testing::SceneScore score =
      testing::score_trimmed_scene(native, without_speck(scene, recipe), recipe);
  ASSERT_FALSE(score.size_mismatch) << native.width << "x" << native.height;
  EXPECT_EQ(score.alpha_agreement, 1.0);
  EXPECT_EQ(score.halo_pixels, 0u);
}

TEST(Backdrop, NoiseSetsTheTolerance) {
  const RgbaImage sprite = testing::ring_sprite_with_speck();
  SceneRecipe quiet, noisy;
  noisy.style = quiet.style = BackdropStyle::Flat;
  // Mid grey, so that the noise is not clipped at white.
  noisy.color = quiet.color = {128, 128, 128};
  noisy.noise = 15;
  const BackdropModel a = estimate_backdrop(testing::make_scene(sprite, quiet).image);
  const BackdropModel b = estimate_backdrop(testing::make_scene(sprite, noisy).image);
  EXPECT_LT(a.noise, 1.0f);
  EXPECT_GT(b.noise, 5.0f);
  EXPECT_GT(b.tolerance, a.tolerance + 10);
}

// Strong grain on white is clipped at 255, so half of each channel's border
// samples sit exactly on the backdrop's colour and the rest spread far below
// it: still one backdrop, with the grain's full spread as its noise.
TEST(Backdrop, GrainClippedAtWhiteIsStillABackdrop) {
  for (int noise : {12, 20}) {
    SCOPED_TRACE(noise);
    SceneRecipe recipe;
    recipe.style = BackdropStyle::Noisy;
    recipe.noise = noise;
    recipe.cell = 6;
    const testing::Scene scene = testing::make_scene(testing::ring_sprite_with_speck(), recipe);
    BackdropRemoval removal;
    const RgbaImage native = clean_on_grid(scene, &removal);
    EXPECT_EQ(removal.model.kind, BackdropKind::Flat);
    EXPECT_GT(removal.model.noise, noise / 3.0f);
    EXPECT_GE(testing::score_scene(native, scene, recipe).alpha_agreement,
              1.0 - 1.5 / (double(native.width) * native.height));
  }
}

TEST(Backdrop, LeavesImagesWithoutABackdropAlone) {
  // Already transparent around the sprite, and an opaque textured tile.
  RgbaImage transparent = testing::make_scene(testing::ring_sprite_with_speck(), SceneRecipe{}).native;
  RgbaImage tile = RgbaImage::blank(64, 64);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = tile.pixel(x, y);
      p[0] = static_cast<uint8_t>((x * 37 + y * 91) % 256);
      p[1] = static_cast<uint8_t>((x * 13 + y * 7) % 256);
      p[2] = static_cast<uint8_t>((x * y) % 256);
      p[3] = 255;
    }
  // A dark floor tile of a few close colours, as games draw them, native and
  // enlarged: its border looks like a dark backdrop with noise, but the
  // "noise" is the tile's own few colours, so the tile is no backdrop.
  RgbaImage floor = RgbaImage::blank(32, 32);
  const uint8_t shades[][3] = {{22, 22, 24}, {30, 29, 33}, {26, 26, 28},
                               {36, 35, 40}, {18, 18, 20}, {44, 43, 48}};
  uint32_t state = 12345;
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      state = state * 1103515245u + 12345u;
      const uint8_t* c = shades[(state >> 16) % 6];
      uint8_t* p = floor.pixel(x, y);
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  RgbaImage floor_x4 = RgbaImage::blank(128, 128);
  for (uint32_t y = 0; y < 128; ++y)
    for (uint32_t x = 0; x < 128; ++x) std::copy_n(floor.pixel(x / 4, y / 4), 4, floor_x4.pixel(x, y));
  // A stone floor in many close dark shades, its stones a little lighter
  // than the mortar: the border passes for a dark backdrop with noise, yet
  // what the model leaves (the stones) lies just past its tolerance.
  RgbaImage stone = RgbaImage::blank(32, 32);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      state = state * 1103515245u + 12345u;
      const double grain = static_cast<double>((state >> 16) % 7) - 3.0;
      const double stone_x = std::sin((x - 2) * 3.14159 / 7.0), stone_y = std::sin((y - 2) * 3.14159 / 7.0);
      const double lift = x >= 3 && y >= 3 && x < 29 && y < 29 ? 22.0 * std::abs(stone_x * stone_y) : 0.0;
      const auto v = static_cast<uint8_t>(std::lround(30.0 + grain + lift));
      uint8_t* p = stone.pixel(x, y);
      p[0] = p[1] = v;
      p[2] = static_cast<uint8_t>(v + 4);
      p[3] = 255;
    }
  RgbaImage stone_x4 = RgbaImage::blank(128, 128);
  for (uint32_t y = 0; y < 128; ++y)
    for (uint32_t x = 0; x < 128; ++x) std::copy_n(stone.pixel(x / 4, y / 4), 4, stone_x4.pixel(x, y));
  for (RgbaImage* image : {&transparent, &tile, &floor, &floor_x4, &stone, &stone_x4}) {
    const RgbaImage before = *image;
    const BackdropRemoval r = remove_backdrop(*image, BackdropSettings{});
    EXPECT_EQ(r.model.kind, BackdropKind::None);
    EXPECT_FALSE(r.removed);
    EXPECT_TRUE(std::equal(before.data(), before.data() + before.byte_size(), image->data()));
  }
}

TEST(Backdrop, DetachedBitsFollowTheSizeSet) {
  SceneRecipe recipe;
  recipe.cell = 6;
  const testing::Scene scene = testing::make_scene(testing::ring_sprite_with_speck(), recipe);
  for (auto [cells, removed] : {std::pair{0.5f, 0u}, {2.0f, 1u}}) {
    RgbaImage image = scene.image;
    BackdropSettings settings;
    settings.cell_width = settings.cell_height = 6.0f;
    settings.min_piece_cells = cells;
    EXPECT_EQ(remove_backdrop(image, settings).pieces_removed, removed) << cells;
  }
}

TEST(Backdrop, SameInputSameOutput) {
  SceneRecipe recipe;
  recipe.style = BackdropStyle::Noisy;
  recipe.noise = 14;
  recipe.jpeg_quality = 80;
  const RgbaImage input = testing::make_scene(testing::ring_sprite_with_speck(), recipe).image;
  RgbaImage a = input, b = input;
  remove_backdrop(a, BackdropSettings{});
  remove_backdrop(b, BackdropSettings{});
  ASSERT_EQ(a.byte_size(), b.byte_size());
  EXPECT_TRUE(std::equal(a.data(), a.data() + a.byte_size(), b.data()));
}

// A sprite with a dark outline on a light backdrop: the outline is found on
// the image as delivered (backdrop still there), not the backdrop's colour,
// and the chain then draws no second outline unless asked to.
TEST(Backdrop, ExistingOutlineSeenPastTheBackdropAndNotDrawnTwice) {
  RgbaImage sprite = RgbaImage::blank(10, 10);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 10; ++x) {
      const bool rim = x == 0 || y == 0 || x == 9 || y == 9;
      const std::array<uint8_t, 4> c =
          rim ? std::array<uint8_t, 4>{20, 10, 30, 255} : std::array<uint8_t, 4>{60, 160, 80, 255};
      std::copy(c.begin(), c.end(), sprite.pixel(x, y));
    }
  SceneRecipe recipe;
  recipe.style = BackdropStyle::Noisy;
  recipe.noise = 10;
  recipe.jpeg_quality = 85;
  recipe.cell = 6;
  const RgbaImage image = testing::make_scene(sprite, recipe).image;
  const OutlineDetectionResult found = detect_outline(image);
  ASSERT_TRUE(found.has_outline);
  EXPECT_LT((*found.outline_color)[0], 60);

  ChainSettings steps;
  steps.backdrop = BackdropSettings{};
  steps.backdrop->cell_width = steps.backdrop->cell_height = 6.0f;
  steps.alpha = AlphaSettings{200, 200, 255};
  steps.outline = OutlineSettings{{255, 0, 0, 255}, Connectivity::Four, 1, 0};
  steps.skip_outline_when_present = true;
  const ProcessedImage kept = process_image(image, steps);
  ASSERT_TRUE(kept.existing_outline.has_value());
  steps.skip_outline_when_present = false;
  const ProcessedImage drawn = process_image(image, steps);
  EXPECT_FALSE(drawn.existing_outline.has_value());
  auto red_pixels = [](const RgbaImage& im) {
    size_t n = 0;
    for (uint32_t y = 0; y < im.height; ++y)
      for (uint32_t x = 0; x < im.width; ++x) n += im.pixel(x, y)[0] == 255 && im.pixel(x, y)[1] == 0;
    return n;
  };
  EXPECT_EQ(red_pixels(kept.image), 0u);
  EXPECT_GT(red_pixels(drawn.image), 0u);
}

}  // namespace
}  // namespace kelvo

namespace kelvo {
namespace {

// A tile that fills its frame: one colour covers much of its border, and the
// flood through that colour leaves a few scattered marks (a dark floor) or
// the tile in pieces (bricks in mortar). Neither is a sprite on a backdrop,
// so the tile keeps every pixel.
TEST(Backdrop, TileThatFillsItsFrameKeepsEveryPixel) {
  RgbaImage dark_floor = RgbaImage::blank(32, 32);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      uint8_t* p = dark_floor.pixel(x, y);
      p[0] = p[1] = p[2] = 0, p[3] = 255;
    }
  for (auto [x, y] : {std::pair{5u, 7u}, {20u, 11u}, {12u, 25u}}) {
    for (uint32_t dx = 0; dx < 2; ++dx) {
      uint8_t* p = dark_floor.pixel(x + dx, y);
      p[0] = 30, p[1] = 70, p[2] = 40;
    }
  }
  // Bricks of 8 × 4 in mortar two pixels wide, each brick its own shade of red.
  RgbaImage wall = RgbaImage::blank(64, 64);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      const uint32_t row = y / 6, shifted = x + (row % 2) * 5;
      const bool mortar = y % 6 < 2 || shifted % 10 < 2;
      const uint32_t brick = row * 7 + shifted / 10;
      uint8_t* p = wall.pixel(x, y);
      p[0] = mortar ? 70 : static_cast<uint8_t>(140 + (brick * 37) % 80);
      p[1] = mortar ? 70 : static_cast<uint8_t>(50 + (brick * 11) % 30);
      p[2] = mortar ? 70 : 40;
      p[3] = 255;
    }
  for (const RgbaImage* tile : {&dark_floor, &wall}) {
    // Each fixture passes for a backdrop on its border: the refusal is what keeps it.
    ASSERT_EQ(estimate_backdrop(*tile).kind, BackdropKind::Flat) << tile->width;
    RgbaImage image = *tile;
    EXPECT_FALSE(remove_backdrop(image, BackdropSettings{}).removed);
    EXPECT_TRUE(std::equal(tile->data(), tile->data() + tile->byte_size(), image.data()));
  }
}

// A detached piece counts in whole cells: a piece of two cells that the
// removal's soft rim left at 1.7 cells' worth of pixels is still two cells
// and stays under the default limit, while a speck of 0.6 cells goes.
TEST(Backdrop, DetachedPieceCountsInWholeCells) {
  RgbaImage image = RgbaImage::blank(90, 60);
  auto paint = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, std::array<uint8_t, 3> c) {
    for (uint32_t y = y0; y < y0 + h; ++y)
      for (uint32_t x = x0; x < x0 + w; ++x) {
        uint8_t* p = image.pixel(x, y);
        p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
      }
  };
  paint(0, 0, 90, 60, {255, 255, 255});
  paint(10, 10, 30, 40, {40, 60, 160});  // the sprite, 3 × 4 cells of 10
  paint(55, 12, 10, 17, {200, 40, 40});  // 1.7 cells: two, less the rim
  paint(70, 40, 10, 6, {30, 30, 30});    // 0.6 cells
  BackdropSettings settings;
  settings.cell_width = settings.cell_height = 10.0f;
  const BackdropRemoval removal = remove_backdrop(image, settings);
  EXPECT_EQ(removal.pieces_removed, 1u);
  EXPECT_EQ(image.alpha(60, 20), 255) << "the two-cell piece was cleared";
  EXPECT_EQ(image.alpha(75, 43), 0) << "the speck stayed";
}

}  // namespace
}  // namespace kelvo
