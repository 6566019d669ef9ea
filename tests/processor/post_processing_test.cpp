#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_map>

#include "processor/processor.h"
#include "processor/reference_internal.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::get_pixel;
using testing::set_pixel;
using testing::solid_image;
using Px = std::array<uint8_t, 4>;

// A w × h image of `backdrop` with a `sprite`-coloured square inside.
RgbaImage framed(uint32_t w, uint32_t h, Px backdrop, Px sprite, uint32_t inset) {
  RgbaImage img = solid_image(w, h, backdrop);
  for (uint32_t y = inset; y + inset < h; ++y)
    for (uint32_t x = inset; x + inset < w; ++x) set_pixel(img, x, y, sprite);
  return img;
}

TEST(Background, DetectionFollowsTheBorderShareAndDistance) {
  EXPECT_FALSE(detect_background(solid_image(1, 9, {1, 1, 1, 255})).has_background);
  EXPECT_EQ(detect_background(RgbaImage::blank(8, 8)).edge_pixel_count, 0u);

  // 4 × 4 border has 12 pixels; make exactly 6 of them differ by far.
  RgbaImage half = solid_image(4, 4, {255, 255, 255, 255});
  for (uint32_t x = 0; x < 3; ++x) {
    set_pixel(half, x, 0, {0, 0, 0, 255});
    set_pixel(half, x, 3, {10, 200, 30, 255});
  }
  BackgroundDetectionResult r = detect_background(half);
  EXPECT_EQ(r.edge_pixel_count, 12u);
  EXPECT_FLOAT_EQ(r.confidence, 0.5f);
  EXPECT_TRUE(r.has_background);
  EXPECT_EQ(r.background_color, (std::array<uint8_t, 3>{255, 255, 255}));

  // A pixel at distance exactly 15 (9, 12, 0) still matches.
  RgbaImage near = solid_image(3, 3, {100, 100, 100, 255});
  for (uint32_t x = 0; x < 3; ++x) set_pixel(near, x, 0, {109, 112, 100, 255});
  set_pixel(near, 0, 1, {109, 112, 100, 255});
  r = detect_background(near);  // 4 of 8 samples are the other colour; it ties and the lower RGB wins
  EXPECT_EQ(r.background_color, (std::array<uint8_t, 3>{100, 100, 100}));
  EXPECT_FLOAT_EQ(r.confidence, 1.0f);

  // Below the ratio the share is still reported.
  RgbaImage mixed = solid_image(4, 4, {0, 0, 0, 255});
  for (uint32_t i = 0; i < 4; ++i) {
    set_pixel(mixed, i, 0, {static_cast<uint8_t>(50 * i), 0, 0, 255});
    set_pixel(mixed, i, 3, {0, static_cast<uint8_t>(50 * i + 50), 0, 255});
  }
  r = detect_background(mixed);
  EXPECT_FALSE(r.has_background);
  EXPECT_FALSE(r.background_color.has_value());
  EXPECT_GT(r.confidence, 0.0f);
  EXPECT_LT(r.confidence, 0.5f);
}

TEST(Background, RemovalClearsMatchesPocketsAndOneFringeRing) {
  // White field, a dark ring with a white pocket, and a near-white fringe.
  RgbaImage img = solid_image(12, 12, {255, 255, 255, 255});
  for (uint32_t y = 3; y < 9; ++y)
    for (uint32_t x = 3; x < 9; ++x) set_pixel(img, x, y, {20, 20, 20, 255});
  set_pixel(img, 5, 5, {255, 255, 255, 255});  // enclosed pocket
  set_pixel(img, 2, 6, {245, 245, 245, 200});  // fringe: distance 17.3, next to the field
  set_pixel(img, 1, 6, {245, 245, 245, 255});
  set_pixel(img, 0, 0, {240, 240, 240, 255});  // distance 26: kept
  remove_background(img, BackgroundSettings{0});
  EXPECT_EQ(get_pixel(img, 11, 11), (Px{255, 255, 255, 0}));  // colour kept under alpha 0
  EXPECT_EQ(get_pixel(img, 5, 5)[3], 0);
  EXPECT_EQ(get_pixel(img, 4, 4)[3], 255);
  EXPECT_EQ(get_pixel(img, 2, 6), (Px{245, 245, 245, 0}));
  EXPECT_EQ(get_pixel(img, 1, 6)[3], 0);
  EXPECT_EQ(get_pixel(img, 0, 0)[3], 255);
}

TEST(Background, FringePassDoesNotCascade) {
  RgbaImage img = solid_image(20, 3, {255, 255, 255, 255});
  for (uint32_t x = 14; x < 20; ++x)
    for (uint32_t y = 0; y < 3; ++y) set_pixel(img, x, y, {20, 20, 20, 255});
  // Two near-white columns: the first touches the field, the second only the first.
  for (uint32_t y = 0; y < 3; ++y) {
    set_pixel(img, 12, y, {245, 245, 250, 255});
    set_pixel(img, 13, y, {245, 245, 250, 255});
  }
  remove_background(img, BackgroundSettings{5});
  EXPECT_EQ(get_pixel(img, 12, 1)[3], 0);
  EXPECT_EQ(get_pixel(img, 13, 1)[3], 255);
}

TEST(Background, TransparentBorderMeansNoRemoval) {
  RgbaImage img = framed(10, 10, {0, 0, 0, 0}, {255, 255, 255, 255}, 1);
  const RgbaImage before = img;
  remove_background(img, BackgroundSettings{255});
  EXPECT_TRUE(same_pixels(img, before));
}

TEST(Alpha, CutoffComesBeforeTheOpaqueBand) {
  struct Case {
    uint8_t low, min, max;
    uint8_t in, out;
  };
  const Case cases[] = {
      {0, 200, 255, 0, 0},      {0, 200, 255, 199, 199},  {0, 200, 255, 200, 255},
      {100, 50, 150, 99, 0},    {100, 50, 150, 100, 255}, {100, 50, 150, 151, 151},
      {10, 200, 100, 150, 150}, {200, 200, 255, 199, 0},  {200, 200, 255, 254, 255},
  };
  for (const Case& c : cases) {
    RgbaImage img = solid_image(1, 1, {1, 2, 3, c.in});
    normalize_alpha(img, AlphaSettings{c.low, c.min, c.max});
    EXPECT_EQ(get_pixel(img, 0, 0), (Px{1, 2, 3, c.out}))
        << int(c.low) << " " << int(c.min) << " " << int(c.in);
  }
}

TEST(Lab, KnownColoursConvertAndRoundTrip) {
  Lab white = rgb_to_lab(255, 255, 255);
  EXPECT_NEAR(white.l, 100.0f, 0.01f);
  EXPECT_NEAR(white.a, 0.0f, 0.01f);
  EXPECT_NEAR(white.b, 0.0f, 0.01f);
  Lab black = rgb_to_lab(0, 0, 0);
  EXPECT_EQ(black.l, 0.0f);
  EXPECT_NEAR(black.a, 0.0f, 1e-5f);
  Lab red = rgb_to_lab(255, 0, 0);
  EXPECT_NEAR(red.l, 53.24f, 0.05f);
  EXPECT_NEAR(red.a, 80.09f, 0.1f);
  EXPECT_NEAR(red.b, 67.20f, 0.1f);
  std::mt19937 rng(3);
  for (int i = 0; i < 500; ++i) {
    const uint8_t r = rng() % 256, g = rng() % 256, b = rng() % 256;
    const Lab lab = rgb_to_lab(r, g, b);
    EXPECT_EQ(lab_to_rgb(lab.l, lab.a, lab.b), (std::array<uint8_t, 3>{r, g, b}));
  }
}

// Grey levels whose L* are 50, 53 and 55 (or 55.5) need exact Lab control, so
// the merge example is checked on the clustering itself.
TEST(Merge, CentroidsMoveAsColoursJoin) {
  // Find greys at L* ≈ 50, 53, 55 and 56.
  auto grey_at = [](float target) {
    uint8_t best = 0;
    for (int v = 0; v < 256; ++v)
      if (std::fabs(rgb_to_lab(v, v, v).l - target) < std::fabs(rgb_to_lab(best, best, best).l - target))
        best = static_cast<uint8_t>(v);
    return best;
  };
  const uint8_t a = grey_at(50), b = grey_at(53), c = grey_at(55), far = grey_at(57);
  const float la = rgb_to_lab(a, a, a).l, lb = rgb_to_lab(b, b, b).l, lc = rgb_to_lab(c, c, c).l;
  ASSERT_GT(lc - la, 4.0f);  // C alone is out of A's reach
  RgbaImage img = RgbaImage::blank(160, 1);
  for (uint32_t x = 0; x < 100; ++x) set_pixel(img, x, 0, {a, a, a, 255});
  for (uint32_t x = 100; x < 150; ++x) set_pixel(img, x, 0, {b, b, b, 255});
  for (uint32_t x = 150; x < 160; ++x) set_pixel(img, x, 0, {c, c, c, 255});
  const float moved = (la * 100 + lb * 50) / 150;
  const float threshold = lc - moved + 0.01f;  // reaches C from the moved centroid only
  ASSERT_LT(threshold, lc - la);
  RgbaImage merged = img;
  MergeResult r = merge_colors(merged, MergeSettings{threshold});
  EXPECT_EQ(r.unique_colors_before, 3u);
  EXPECT_EQ(r.clusters_created, 1u);
  EXPECT_EQ(r.unique_colors_after, 1u);
  EXPECT_EQ(get_pixel(merged, 0, 0), get_pixel(merged, 159, 0));

  set_pixel(img, 159, 0, {far, far, far, 255});  // now too far even from the moved centroid
  for (uint32_t x = 150; x < 159; ++x) set_pixel(img, x, 0, {far, far, far, 255});
  r = merge_colors(img, MergeSettings{threshold});
  EXPECT_EQ(r.clusters_created, 2u);
}

TEST(Merge, ThresholdEdgesAndTransparency) {
  RgbaImage img = RgbaImage::blank(4, 1);
  set_pixel(img, 0, 0, {10, 10, 10, 255});
  set_pixel(img, 1, 0, {11, 10, 10, 128});
  set_pixel(img, 2, 0, {11, 10, 10, 255});
  set_pixel(img, 3, 0, {10, 10, 10, 0});
  RgbaImage neg = img;
  MergeResult r = merge_colors(neg, MergeSettings{-1.0f});
  EXPECT_EQ(r.unique_colors_before, 2u);  // alpha 0 is not counted; 128 and 255 are one colour
  EXPECT_EQ(r.clusters_created, 2u);
  RgbaImage zero = img;
  r = merge_colors(zero, MergeSettings{0.0f});
  EXPECT_EQ(r.clusters_created, 2u);
  const Lab p = rgb_to_lab(10, 10, 10), q = rgb_to_lab(11, 10, 10);
  const float d =
      std::sqrt((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b));
  RgbaImage exact = img;
  r = merge_colors(exact, MergeSettings{d});
  EXPECT_EQ(r.clusters_created, 1u);
  EXPECT_EQ(get_pixel(exact, 1, 0)[3], 128);  // alpha kept
  EXPECT_EQ(get_pixel(exact, 3, 0), (Px{10, 10, 10, 0}));

  RgbaImage clear = RgbaImage::blank(5, 5);
  set_pixel(clear, 2, 2, {9, 9, 9, 0});
  const RgbaImage before = clear;
  r = merge_colors(clear, MergeSettings{5.0f});
  EXPECT_EQ(r.unique_colors_before + r.unique_colors_after + r.clusters_created, 0u);
  EXPECT_TRUE(same_pixels(clear, before));
}

// The indexed first-fit must build exactly the clusters of the literal scan.
TEST(Merge, IndexedSearchMatchesTheLiteralScan) {
  for (int i = 0; i < 16; ++i) {
    testing::ArtSpec recipe;
    recipe.native_w = 14 + i % 7;
    recipe.native_h = 12 + i % 5;
    recipe.scale = 3 + i % 3;
    recipe.soft_edges = true;
    recipe.noise = 2 + i % 6;
    recipe.colors = 6 + i;
    recipe.seed = 100 + i;
    const RgbaImage img = testing::make_enlarged_art(recipe);
    for (float threshold : {0.0f, 0.5f, 1.0f, 3.0f, 8.0f, 25.0f}) {
      const auto fast = merge_clusters(img, threshold, false);
      const auto literal = merge_clusters(img, threshold, true);
      ASSERT_EQ(fast.size(), literal.size()) << "image " << i << " threshold " << threshold;
      for (size_t k = 0; k < fast.size(); ++k) {
        ASSERT_EQ(fast[k].members, literal[k].members) << "image " << i << " cluster " << k;
        ASSERT_EQ(fast[k].centroid.l, literal[k].centroid.l);
        ASSERT_EQ(fast[k].total_count, literal[k].total_count);
      }
      RgbaImage a = img, b = img;
      merge_colors(a, MergeSettings{threshold});
      merge_colors_literal(b, threshold);
      ASSERT_TRUE(same_pixels(a, b));
    }
  }
}

// A list of tens of thousands of colours has its L*a*b* values worked out on
// a second thread while the search reads them, and a large image is
// repainted by two threads: the clusters and pixels stay the literal scan's.
TEST(Merge, TwoThreadedMergeOfANoisyImageMatchesTheLiteralScan) {
  std::mt19937 rng(2024);
  RgbaImage img = RgbaImage::blank(512, 512);
  const Px palette[] = {{200, 40, 40, 255}, {30, 160, 60, 255},   {40, 60, 200, 255}, {230, 220, 90, 255},
                        {90, 50, 20, 255},  {250, 250, 250, 255}, {15, 15, 25, 255},  {120, 120, 130, 255}};
  std::uniform_int_distribution<int> pick(0, 8), noise(-10, 10);
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      const int k = pick(rng);
      if (k == 8) continue;  // transparent, left out of the merge
      Px p = palette[k];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(p[c] + noise(rng), 0, 255));
      set_pixel(img, x, y, p);
    }
  for (float threshold : {3.0f, 6.0f}) {
    RgbaImage fast = img, literal = img;
    const MergeResult r = merge_colors(fast, MergeSettings{threshold});
    ASSERT_GT(r.unique_colors_before, 16384u) << "the fixture must reach the threaded path";
    const MergeResult expected = merge_colors_literal(literal, threshold);
    EXPECT_EQ(r.clusters_created, expected.clusters_created) << threshold;
    EXPECT_EQ(r.unique_colors_after, expected.unique_colors_after) << threshold;
    EXPECT_TRUE(same_pixels(fast, literal)) << threshold;
  }
}

// On a large image with many colours, two threads count the colours by
// blocks of pixels and sort them by halves of the table: the merge must still
// take every colour with its whole count, by count and then RGB. Checked
// against a plain count on a threshold that joins nothing, so that each
// cluster is one colour in the merge's order.
TEST(Merge, ColoursComeByCountThenRgbWhenTwoThreadsCountAndSort) {
  std::mt19937 rng(77);
  // Large enough that the helper thread starts long before the count ends.
  RgbaImage img = RgbaImage::blank(1024, 1024);
  std::uniform_int_distribution<int> channel(0, 255), run(1, 4), kind(0, 9);
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width;) {
      const int k = kind(rng);
      // Runs of one colour, transparent gaps, a flat field and a handful of
      // shared greys (many equal counts), among colours that occur once.
      Px p = k == 0   ? Px{0, 0, 0, 0}
             : k == 1 ? Px{40, 90, 200, 255}
             : k == 2 ? Px{static_cast<uint8_t>(channel(rng) & 7), 0, 0, 128}
                      : Px{static_cast<uint8_t>(channel(rng)), static_cast<uint8_t>(channel(rng)),
                           static_cast<uint8_t>(channel(rng)), 255};
      for (int r = run(rng); r > 0 && x < img.width; --r, ++x) set_pixel(img, x, y, p);
    }
  std::unordered_map<uint32_t, uint32_t> counts;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      const Px p = get_pixel(img, x, y);
      if (p[3] > 0) ++counts[(uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]];
    }
  std::vector<std::pair<uint32_t, uint32_t>> expected(counts.begin(), counts.end());
  std::sort(expected.begin(), expected.end(), [](const auto& p, const auto& q) {
    return p.second != q.second ? p.second > q.second : p.first < q.first;
  });
  ASSERT_GT(expected.size(), 16384u) << "the fixture must reach the threaded count and sort";

  const auto clusters = merge_clusters(img, -1.0f, false);
  ASSERT_EQ(clusters.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(clusters[i].members.size(), 1u);
    ASSERT_EQ(clusters[i].members[0], expected[i]) << "colour " << i;
  }
}

TEST(Merge, SameInputGivesSameOutput) {
  testing::ArtSpec recipe;
  recipe.soft_edges = true;
  recipe.noise = 4;
  const RgbaImage img = testing::make_enlarged_art(recipe);
  RgbaImage a = img, b = img;
  merge_colors(a, MergeSettings{3.0f});
  merge_colors(b, MergeSettings{3.0f});
  EXPECT_TRUE(same_pixels(a, b));
}

RgbaImage square_on_field(Connectivity) {
  RgbaImage img = RgbaImage::blank(5, 5);
  for (uint32_t y = 1; y < 4; ++y)
    for (uint32_t x = 1; x < 4; ++x) set_pixel(img, x, y, {200, 0, 0, 255});
  return img;
}

TEST(Outline, RingsGrowInwardFromTheSilhouette) {
  const Px black = {0, 0, 0, 255};
  RgbaImage one = square_on_field(Connectivity::Four);
  add_outline(one, OutlineSettings{black, Connectivity::Four, 1, 0});
  EXPECT_EQ(get_pixel(one, 2, 2), (Px{200, 0, 0, 255}));
  EXPECT_EQ(get_pixel(one, 1, 1), black);
  EXPECT_EQ(get_pixel(one, 0, 0)[3], 0);

  RgbaImage two = square_on_field(Connectivity::Four);
  add_outline(two, OutlineSettings{black, Connectivity::Four, 2, 0});
  EXPECT_EQ(get_pixel(two, 2, 2), black);

  RgbaImage none = square_on_field(Connectivity::Four);
  add_outline(none, OutlineSettings{black, Connectivity::Eight, 0, 0});
  EXPECT_TRUE(same_pixels(none, square_on_field(Connectivity::Four)));

  // Solid everywhere: the image border is not transparent, nothing is outlined.
  RgbaImage full = solid_image(4, 4, {1, 1, 1, 255});
  add_outline(full, OutlineSettings{black, Connectivity::Eight, 3, 0});
  EXPECT_EQ(get_pixel(full, 0, 0), (Px{1, 1, 1, 255}));
}

TEST(Outline, DiagonalContactAndCutoff) {
  RgbaImage img = solid_image(3, 3, {9, 9, 9, 255});
  set_pixel(img, 0, 0, {0, 0, 0, 0});
  RgbaImage four = img, eight = img;
  add_outline(four, OutlineSettings{{255, 0, 0, 255}, Connectivity::Four, 1, 0});
  add_outline(eight, OutlineSettings{{255, 0, 0, 255}, Connectivity::Eight, 1, 0});
  EXPECT_EQ(get_pixel(four, 1, 1)[0], 9);
  EXPECT_EQ(get_pixel(eight, 1, 1)[0], 255);

  RgbaImage soft = solid_image(3, 1, {9, 9, 9, 255});
  set_pixel(soft, 0, 0, {9, 9, 9, 100});
  add_outline(soft, OutlineSettings{{255, 0, 0, 255}, Connectivity::Four, 1, 127});
  EXPECT_EQ(get_pixel(soft, 0, 0), (Px{9, 9, 9, 100}));  // counts as transparent: never painted
  EXPECT_EQ(get_pixel(soft, 1, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(get_pixel(soft, 2, 0), (Px{9, 9, 9, 255}));
}

TEST(Outline, NeighboursComeInTheFixedOrder) {
  using P = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(get_neighbors(1, 1, 3, 3, Connectivity::Four), (std::vector<P>{{0, 1}, {2, 1}, {1, 0}, {1, 2}}));
  EXPECT_EQ(get_neighbors(0, 0, 3, 3, Connectivity::Eight), (std::vector<P>{{0, 1}, {1, 0}, {1, 1}}));
  EXPECT_EQ(get_neighbors(0, 0, 1, 1, Connectivity::Eight).size(), 0u);
}

TEST(Outline, DetectionDecidesAtEightyPercent) {
  RgbaImage one = solid_image(1, 1, {5, 6, 7, 255});
  OutlineDetectionResult r = detect_outline(one);
  EXPECT_TRUE(r.has_outline);
  EXPECT_EQ(r.outline_color, (Px{5, 6, 7, 255}));
  EXPECT_EQ(r.edge_pixel_count, 1u);

  // A 10 × 1 strip: every pixel is an edge pixel.
  for (auto [dark, expected] : {std::pair{8u, true}, std::pair{7u, false}}) {
    RgbaImage strip = solid_image(10, 1, {255, 255, 0, 255});
    for (uint32_t x = 0; x < dark; ++x) set_pixel(strip, x, 0, {0, 0, 0, 255});
    r = detect_outline(strip);
    EXPECT_EQ(r.has_outline, expected) << dark;
    EXPECT_FLOAT_EQ(r.confidence, dark / 10.0f);
  }
  // Same RGB with another alpha counts as similar but not as the same colour.
  RgbaImage alphas = solid_image(5, 1, {0, 0, 0, 255});
  set_pixel(alphas, 4, 0, {0, 0, 0, 100});
  r = detect_outline(alphas);
  EXPECT_FLOAT_EQ(r.confidence, 1.0f);
  EXPECT_EQ(r.outline_color, (Px{0, 0, 0, 255}));
  EXPECT_FALSE(detect_outline(RgbaImage::blank(4, 4)).has_outline);
}

TEST(ProcessImage, ProcessorSettingsRunAlphaMergeOutlineInPlace) {
  RgbaImage img = RgbaImage::blank(6, 6);
  for (uint32_t y = 1; y < 5; ++y)
    for (uint32_t x = 1; x < 5; ++x) set_pixel(img, x, y, {100, static_cast<uint8_t>(100 + x % 2), 100, 250});
  const RgbaImage original = img;
  ProcessorSettings s{200, 200, 255, true, 3.0f, true, {0, 0, 0, 255}, 0, Connectivity::Four, 1};
  RgbaImage out = original;
  ProcessorResult r = process_image(out, s);
  EXPECT_EQ(r.original_size, (std::array<uint32_t, 2>{6, 6}));
  EXPECT_EQ(r.unique_colors_before, 2u);
  EXPECT_EQ(r.clusters_created, 1u);
  EXPECT_EQ(get_pixel(out, 1, 1), (Px{0, 0, 0, 255}));
  EXPECT_EQ(get_pixel(out, 2, 2)[3], 255);

  // No merge: counts stay 0; thickness 0: no outline, and no failure.
  s.enable_color_simplify = false;
  s.outline_thickness = 0;
  out = original;
  r = process_image(out, s);
  EXPECT_EQ(r.unique_colors_before, 0u);
  EXPECT_EQ(r.clusters_created, 0u);
  EXPECT_EQ(get_pixel(out, 1, 1), (Px{100, 101, 100, 255}));
}

// A 6 × 5 sprite drawn at 4 × on an opaque backdrop. Only when the backdrop is
// removed before the downscale step can trimming find the sprite, so the
// chain's fixed order shows in the result.
TEST(ProcessImage, ChainRemovesTheBackdropBeforeTrimmingAndResizing) {
  RgbaImage native = RgbaImage::blank(6, 5);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 6; ++x)
      set_pixel(native, x, y, {static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 50), 90, 240});
  RgbaImage page = testing::solid_image(40, 36, {10, 200, 30, 255});
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 24; ++x) set_pixel(page, 8 + x, 8 + y, get_pixel(native, x / 4, y / 4));

  ChainSettings steps;
  steps.background = BackgroundSettings{0};
  steps.downscale = PreviewDownscaleSettings{true, true, 6, 5};
  steps.alpha = AlphaSettings{0, 200, 255};
  steps.merge = MergeSettings{0.0f};
  ProcessedImage done = process_image(page, steps);
  ASSERT_EQ(done.image.width, 6u);
  ASSERT_EQ(done.image.height, 5u);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 6; ++x) {
      Px want = get_pixel(native, x, y);
      want[3] = 255;  // alpha snapped after the resize
      EXPECT_EQ(get_pixel(done.image, x, y), want) << x << "," << y;
    }
  EXPECT_EQ(done.merge.unique_colors_before, 30u);

  // Without the background step the backdrop stays, trimming finds nothing to
  // cut and the resize samples the whole page.
  steps.background.reset();
  steps.merge.reset();
  done = process_image(page, steps);
  EXPECT_EQ(get_pixel(done.image, 0, 0), (Px{10, 200, 30, 255}));
  EXPECT_EQ(done.merge.unique_colors_before, 0u);

  // No steps at all: the image comes back as it was.
  EXPECT_TRUE(same_pixels(process_image(page, ChainSettings{}).image, page));
}

}  // namespace
}  // namespace kelvo
