/*
 * Checks how a pixel-art grid is found in an enlarged image: the edge profiles, the choice among
 * candidate scales 3 to 20, the grid's phase, and the confidence and sizes reported from them.
 * Some tests hand decide_scale or scale_confidence a made-up candidate list, so that one rule can
 * be followed with known numbers; others build images and run find_optimal_scale or detect_scale
 * on them. Result lists are indexed by scale minus 3, so results[1] belongs to scale 4. The last
 * test compares the fast search with the literal one, image by image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "downscaler/downscaler.h"
#include "downscaler/reference_internal.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::solid_image;

// A candidate list where only the named scales score; every variance equal.
std::vector<ScaleResult> candidates(std::initializer_list<std::pair<uint32_t, float>> scores) {
  // The 18 entries run in ascending scale, so scale s sits at index s - 3. Tests that write to
  // list[1] or results[2] rely on that order.
  std::vector<ScaleResult> out;
  for (uint32_t s = 3; s <= 20; ++s) {
    // The phase of (1, 1) makes it visible whether a decision took its phase from a candidate: the
    // fallback test expects (0, 0) in spite of it.
    ScaleResult r{s, 1, 1, 10.0f, 0.0f};
    for (auto [scale, score] : scores)
      if (scale == s) r.score = score;
    out.push_back(r);
  }
  return out;
}

TEST(EdgeProfiles, MatchTheRuleOnGeneratedArt) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    testing::ArtSpec recipe;
    recipe.native_w = 15 + seed;
    recipe.native_h = 12 + seed;
    recipe.scale = 2 + seed;
    recipe.soft_edges = seed % 2;
    recipe.noise = static_cast<int>(seed);
    recipe.seed = seed;
    RgbaImage img = testing::make_enlarged_art(recipe);
    testing::set_pixel(img, 5, 5, {1, 2, 3, 128});  // alpha 128 is not opaque
    const uint32_t w = img.width, h = img.height;
    auto opaque = [&](uint32_t x, uint32_t y) { return img.alpha(x, y) > 128; };
    // The largest difference of the three colour channels decides, and alpha is left out. A
    // difference of 2 is still the same colour; 3 is an edge.
    auto differ = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
      float m = 0;
      for (int c = 0; c < 3; ++c)
        m = std::max(m, std::fabs(static_cast<float>(img.pixel(x0, y0)[c]) - img.pixel(x1, y1)[c]));
      return m > 2;
    };
    // ex and ey count the differing pairs, cx and cy the pairs where both pixels are opaque. A
    // pair is filed under its right or lower pixel, so entry 0 of each profile stays 0.
    std::vector<float> ex(w, 0), ey(h, 0), cx(w, 0), cy(h, 0);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x + 1 < w; ++x)
        if (opaque(x, y) && opaque(x + 1, y)) {
          cx[x + 1] += 1;
          if (differ(x, y, x + 1, y)) ex[x + 1] += 1;
        }
    for (uint32_t y = 1; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        if (opaque(x, y) && opaque(x, y - 1)) {
          cy[y] += 1;
          if (differ(x, y, x, y - 1)) ey[y] += 1;
        }
    // Each entry becomes the share of opaque pairs that differ: 3 edges in 12 pairs give 0.25. A
    // column without opaque pairs must give 0, since 0 / 0 would be NaN and NaN never compares
    // equal below.
    for (uint32_t x = 0; x < w; ++x) ex[x] = cx[x] != 0 ? ex[x] / cx[x] : 0;
    for (uint32_t y = 0; y < h; ++y) ey[y] = cy[y] != 0 ? ey[y] / cy[y] : 0;
    const EdgeProfiles p = edge_profiles(img);
    // Equality is exact, without a tolerance. The counts are small whole numbers that a float
    // holds exactly, so the single division is the only rounding in the expected values.
    EXPECT_EQ(p.ex, ex);
    EXPECT_EQ(p.ey, ey);
  }
}

TEST(ScaleDecision, MultiplesNeverDisplaceTheSmallerScale) {
  struct Case {
    // The list only refers to its numbers. They live as long as the cases array because it is
    // initialised directly from braces; a Case copied somewhere longer-lived would be left
    // dangling.
    std::initializer_list<std::pair<uint32_t, float>> scores;
    uint32_t expected;
  };
  // Equal variances give vv = 0.5 everywhere, so combined follows sqrt(score).
  const Case cases[] = {
      {{{4, 0.7f}, {8, 1.0f}}, 4},              // 8 is a multiple of 4
      {{{4, 0.65f}, {6, 1.0f}}, 6},             // 6 is not, and is more than 1.2 times better
      {{{4, 0.65f}, {6, 1.0f}, {8, 0.9f}}, 6},  // 8 is compared with 6 now, and is not better enough
      {{{4, 0.95f}, {6, 1.0f}}, 4},             // not more than 1.2 times better
      {{{3, 0.9f}, {6, 1.0f}}, 3},              // 6 is a multiple of 3
      {{{5, 0.1f}, {7, 1.0f}}, 7},              // 5 does not qualify at all
  };
  // With equal variances the ratio of two candidates is the root of their score ratio. For 0.65
  // against 1.0 that is about 1.24, which passes 1.2 and lets 6 replace 4; for 0.95 against 1.0 it
  // is about 1.03, so 4 stays.
  for (const Case& c : cases) {
    const ScaleDecision d = decide_scale(candidates(c.scores), 120, 120);
    EXPECT_EQ(d.scale, c.expected);
  }
}

TEST(ScaleDecision, NoPeriodicityFallsBackToEightAtTheOrigin) {
  // An empty score list still yields 18 candidates, but each scores 0, so none can win on
  // periodicity.
  const ScaleDecision d = decide_scale(candidates({}), 120, 120);
  EXPECT_EQ(d.scale, 8u);
  EXPECT_EQ(d.phase_x, 0u);
  EXPECT_EQ(d.phase_y, 0u);
}

TEST(ScaleDecision, PhaseIsMovedFromTheCentralRegionToTheOrigin) {
  std::vector<ScaleResult> list = candidates({{4, 1.0f}});
  // Index 1 is scale 4. Its phase counts from the corner of the central region, so the corner has
  // to be added before reducing by the scale: x gives 12 % 4 = 0 and y gives 14 % 4 = 2.
  list[1].phase_x = 2;
  list[1].phase_y = 3;
  const ScaleDecision d = decide_scale(list, 64, 70);  // corner (10, 11)
  EXPECT_EQ(d.scale, 4u);
  EXPECT_EQ(d.phase_x, (10u + 2u) % 4u);
  EXPECT_EQ(d.phase_y, (11u + 3u) % 4u);
}

TEST(ScaleDecision, FlatImageDetectsAsEightWithNoConfidence) {
  // One colour has no edges, so the scale of 8 is only the fallback. The zero confidence and the
  // two false flags are what tell it from a detected 8. The native size is rounded down: 100 / 8
  // gives 12.
  const RgbaImage flat = solid_image(100, 100, {30, 60, 90, 255});
  const ScaleDecision d = find_optimal_scale(flat);
  EXPECT_EQ(d.scale, 8u);
  EXPECT_EQ(d.results.size(), 18u);
  const ScaleDetectionResult r = detect_scale(flat);
  EXPECT_EQ(r.detected_scale, 8u);
  EXPECT_EQ(r.estimated_native_size, (std::array<uint32_t, 2>{12, 12}));
  EXPECT_EQ(r.confidence, 0.0f);
  EXPECT_FALSE(r.is_ai_upscaled);
  EXPECT_FALSE(r.grid_detected);
}

TEST(ScaleDecision, ImagesUnderTwentyPixelsHaveNoSpectrum) {
  testing::ArtSpec recipe;
  recipe.native_w = 4;
  recipe.native_h = 4;
  recipe.scale = 3;
  const RgbaImage small = testing::make_enlarged_art(recipe);  // 18 × 18
  // Stops the test if the generator's margins ever change: (4 + 2) cells of 3 pixels make 18, and
  // from 20 pixels on the case would no longer be the one meant here.
  ASSERT_LT(small.width, 20u);
  const ScaleDecision d = find_optimal_scale(small);
  EXPECT_EQ(d.scale, 8u);
  for (const ScaleResult& r : d.results) EXPECT_EQ(r.score, 0.0f);
}

// Opaque 4× art whose grid starts at the image corner.
RgbaImage checker_art(uint32_t size, uint32_t scale) {
  // Seeding with the size gives the same art on each call with that size. Only whole blocks are
  // painted, so size should be a multiple of scale, as it is for 64, 96 and 128 with 4; otherwise
  // the right and lower remainder stays blank.
  std::mt19937 rng(size);
  std::uniform_int_distribution<int> byte(0, 255);
  RgbaImage img = RgbaImage::blank(size, size);
  for (uint32_t by = 0; by < size / scale; ++by)
    for (uint32_t bx = 0; bx < size / scale; ++bx) {
      std::array<uint8_t, 4> c = {static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)),
                                  static_cast<uint8_t>(byte(rng)), 255};
      for (uint32_t y = 0; y < scale; ++y)
        for (uint32_t x = 0; x < scale; ++x) testing::set_pixel(img, bx * scale + x, by * scale + y, c);
    }
  return img;
}

TEST(ScaleDecision, PhaseExamplesAtTheCornerGrid) {
  // The phase in results is relative to the searched region, the one in the decision to the image.
  // For 64 pixels, 10 + 2 = 12 lies on the grid of 4, so the local phase 2 becomes 0; for 96
  // pixels, 16 already lies on it.
  const ScaleDecision d64 = find_optimal_scale(checker_art(64, 4));
  ASSERT_EQ(d64.scale, 4u);
  EXPECT_EQ(d64.results[1].phase_x, 2u);  // searched from the corner (10, 10)
  EXPECT_EQ(d64.results[1].phase_y, 2u);
  EXPECT_EQ(d64.phase_x, 0u);
  EXPECT_EQ(d64.phase_y, 0u);

  const ScaleDecision d96 = find_optimal_scale(checker_art(96, 4));
  ASSERT_EQ(d96.scale, 4u);
  EXPECT_EQ(d96.results[1].phase_x, 0u);  // corner (16, 16) is on the grid
  EXPECT_EQ(d96.phase_x, 0u);
}

TEST(ScaleDetection, SizesComeFromTheUntrimmedImage) {
  RgbaImage img = RgbaImage::blank(256, 256);
  const RgbaImage art = checker_art(128, 4);
  // The offset of 64 is a multiple of 4, which keeps the art on the full image's grid. Sizes taken
  // from the art alone would give 128 / 4 = 32 instead of the expected 256 / 4 = 64.
  for (uint32_t y = 0; y < 128; ++y)
    for (uint32_t x = 0; x < 128; ++x) testing::set_pixel(img, 64 + x, 64 + y, testing::get_pixel(art, x, y));
  const ScaleDetectionResult r = detect_scale(img);
  EXPECT_EQ(r.detected_scale, 4u);
  EXPECT_EQ(r.dimensions, (std::array<uint32_t, 2>{256, 256}));
  EXPECT_EQ(r.estimated_native_size, (std::array<uint32_t, 2>{64, 64}));
  EXPECT_TRUE(r.is_ai_upscaled);
  EXPECT_TRUE(r.grid_detected);
}

TEST(ScaleDetection, ConfidenceRestsOnScoresWhenOnlyTheChoiceHasAVariance) {
  ScaleDecision d;
  d.results = candidates({{5, 1.0f}, {10, 0.5f}});
  // This has to come before the next line, since it overwrites the variance of 10 that
  // candidates() gave to each entry. Afterwards scale 5 has no other variance to be compared with,
  // and only the scores 1.0 and 0.5 are left.
  for (ScaleResult& r : d.results) r.variance = kNoVariance;
  d.results[2].variance = 4.0f;  // scale 5
  d.scale = 5;
  EXPECT_FLOAT_EQ(scale_confidence(d), 0.5f);  // 1 - 1 / (1.0 / 0.5)
}

// Every scale 3..20 at a known phase: prime scales are found exactly with
// their phase; composite ones as themselves or a divisor, since a multiple
// never displaces a qualifying divisor.
TEST(ScaleDetection, GeneratedArtAtEveryScale) {
  for (uint32_t s = 3; s <= 20; ++s) {
    for (int soft = 0; soft < 2; ++soft) {
      testing::ArtSpec recipe;
      recipe.native_w = 40;
      recipe.native_h = 36;
      recipe.scale = s;
      // The multiples of s drop out, so for each scale here the phase is 1 across and 2 down, both
      // below the smallest scale of 3.
      recipe.phase_x = (s * 7 + 1) % s;
      recipe.phase_y = (s * 3 + 2) % s;
      recipe.soft_edges = soft;
      recipe.noise = soft ? 3 : 0;
      recipe.seed = s * 10 + soft;
      const RgbaImage img = testing::make_enlarged_art(recipe);
      const ScaleDecision d = find_optimal_scale(img);
      SCOPED_TRACE("scale " + std::to_string(s) + (soft ? " soft" : " clean") + " phase " +
                   std::to_string(recipe.phase_x) + "," + std::to_string(recipe.phase_y) + " detected " +
                   std::to_string(d.scale) + " at " + std::to_string(d.phase_x) + "," +
                   std::to_string(d.phase_y));
      // Scale 12, for instance, may come back as 3, 4, 6 or 12, but not as 5 or 8.
      ASSERT_EQ(s % d.scale, 0u) << "detected " << d.scale;
      bool prime = true;
      for (uint32_t f = 2; f * f <= s; ++f) prime = prime && s % f != 0;
      if (prime) {
        EXPECT_EQ(d.scale, s);
        EXPECT_EQ(d.phase_x, recipe.phase_x);
        EXPECT_EQ(d.phase_y, recipe.phase_y);
      }
      if (d.scale == s && !soft) {
        // Every output pixel is its block's centre, which in clean art is the block colour.
        const RgbaImage out = downsample_with_phase(img, d.scale, d.phase_x, d.phase_y);
        const RgbaImage native = testing::make_native_sprite(recipe);
        // A nonzero phase means the image starts with a cut-off cell, which the output leaves out.
        // Output pixel 0 then matches native pixel 1, hence the added 1 on each such axis.
        for (uint32_t j = 0; j < out.height; ++j) {
          for (uint32_t i = 0; i < out.width; ++i) {
            ASSERT_EQ(testing::get_pixel(out, i, j),
                      testing::get_pixel(native, i + (recipe.phase_x ? 1 : 0), j + (recipe.phase_y ? 1 : 0)));
          }
        }
      }
    }
  }
}

// The fast phase search must decide exactly as the literal rule does.
TEST(ScaleDetection, FastSearchAgreesWithTheLiteralRuleOnAThousandImages) {
  // Recipes use the raw generator with %, so the sequence is the same on each platform. Each field
  // draws in its own statement; adding or moving a draw changes the recipes that follow.
  std::mt19937 rng(2024);
  int compared = 0;
  for (int i = 0; i < 1000; ++i) {
    testing::ArtSpec recipe;
    recipe.scale = 3 + rng() % 18;
    // Small images (at most about 150 pixels a side) keep the literal search affordable.
    const uint32_t most = std::max(3u, 150 / recipe.scale - 2);
    // Gives sizes from 3 to most. At scale 20, most is 5, and with two margin cells the side is at
    // most 7 * 20 = 140; at scale 3, most is 48 and the side at most 150.
    recipe.native_w = 3 + rng() % (most - 2);
    recipe.native_h = 3 + rng() % (most - 2);
    recipe.phase_x = rng() % recipe.scale;
    recipe.phase_y = rng() % recipe.scale;
    recipe.colors = 2 + rng() % 28;
    recipe.opaque_backdrop = rng() % 3 == 0;
    recipe.soft_edges = rng() % 2;
    recipe.noise = static_cast<int>(rng() % 5);
    recipe.seed = i;
    const RgbaImage img = testing::make_enlarged_art(recipe);
    const ScaleDecision fast = find_optimal_scale(img);
    const ScaleDecision literal = find_optimal_scale_literal(img);
    ASSERT_EQ(fast.scale, literal.scale) << "image " << i;
    ASSERT_EQ(fast.phase_x, literal.phase_x) << "image " << i;
    ASSERT_EQ(fast.phase_y, literal.phase_y) << "image " << i;
    // Entries are paired by index, so both searches must list the same scales in the same order.
    for (size_t k = 0; k < fast.results.size(); ++k) {
      const ScaleResult& a = fast.results[k];
      const ScaleResult& b = literal.results[k];
      ASSERT_EQ(a.phase_x, b.phase_x) << "image " << i << " scale " << a.scale;
      ASSERT_EQ(a.phase_y, b.phase_y) << "image " << i << " scale " << a.scale;
      // The tolerance is relative above 1 and absolute below: a variance of 400 may differ by
      // 0.004, one of 0.2 by 0.00001. Phases and scores get no such leeway.
      ASSERT_NEAR(a.variance, b.variance, 1e-5f * std::max(1.0f, b.variance));
      ASSERT_EQ(a.score, b.score);
    }
    ++compared;
  }
  EXPECT_EQ(compared, 1000);
}

}  // namespace
}  // namespace kelvo
