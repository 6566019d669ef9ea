/*
 * Checks how a pixel grid is found and scored, from one-dimensional profiles up to whole images.
 * Synthetic impulses, cosines and flat images have answers that can be worked out by hand. The
 * block variance and the luminance profiles are also compared with plain versions written here,
 * and the variances computed for many phases together are compared in turn with the one-phase
 * function. Exact comparisons of floats are deliberate, so the plain versions must add their terms
 * in the same order as the code under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "downscaler/block_variance_internal.h"
#include "downscaler/downscaler.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::solid_image;

// Ones at 0, period, 2 · period and so on, with zeros between. The period must not be 0, or the
// loop would never end.
std::vector<float> impulses(size_t n, size_t period) {
  std::vector<float> p(n, 0.0f);
  for (size_t i = 0; i < n; i += period) p[i] = 1.0f;
  return p;
}

TEST(GridPeriod, ProfilesShorterThanTwentySamplesAreNotAnalysed) {
  const std::vector<float> short_profile = impulses(19, 4);
  EXPECT_TRUE(compute_fft_magnitudes(short_profile).empty());
  EXPECT_FALSE(fft_detect_period(short_profile).has_value());
  EXPECT_EQ(autocorrelation_at_lag(short_profile, 4), 0.0f);

  const std::vector<float> twenty = impulses(20, 4);
  EXPECT_EQ(compute_fft_magnitudes(twenty).size(), 20u);
  // With the mean 0.25 removed, the products at lag 4 sum to 3 over 16 pairs and the squares to
  // 3.75 over 20 samples. Both average 0.1875, a ratio of 1; dividing the plain sums would give
  // only 0.8.
  EXPECT_GT(autocorrelation_at_lag(twenty, 4), 0.9f);
}

TEST(GridPeriod, ImpulsesEveryEighthSampleGivePeriodEight) {
  const std::vector<float> p = impulses(400, 8);
  const std::vector<float> m = compute_fft_magnitudes(p);
  ASSERT_EQ(m.size(), 400u);
  // Bin 0 would hold the sum of the profile, 50, if the mean were left in.
  EXPECT_NEAR(m[0], 0.0f, 1e-4f);
  EXPECT_NEAR(m[50], 50.0f * (1.0f - 0.0f), 1e-2f);  // 50 impulses add up in phase
  auto period = fft_detect_period(p);
  ASSERT_TRUE(period.has_value());
  // Bins 100, 150 and 200 are as strong as bin 50, so the period 400 / 50 = 8 comes out only if
  // the harmonics are passed over.
  EXPECT_EQ(*period, 8.0f);
}

TEST(GridPeriod, ConstantProfileHasNoPeriodAndNoCorrelation) {
  const std::vector<float> flat(64, 0.5f);
  // 0.5 and the sum 32 are exact in binary, so removing the mean leaves true zeros and an exact
  // comparison holds.
  for (float m : compute_fft_magnitudes(flat)) EXPECT_EQ(m, 0.0f);
  EXPECT_FALSE(fft_detect_period(flat).has_value());
  // The variance is 0 here, so a plain division would give NaN; the answer has to be 0.
  EXPECT_EQ(autocorrelation_at_lag(flat, 5), 0.0f);
}

TEST(GridPeriod, EqualPeaksKeepTheLowerFrequency) {
  // Two cosines of equal amplitude at bins 7 and 9 of N = 100 (range 5..16).
  std::vector<float> p(100);
  for (size_t i = 0; i < p.size(); ++i)
    p[i] = static_cast<float>(std::cos(2 * M_PI * 7 * i / 100.0) + std::cos(2 * M_PI * 9 * i / 100.0));
  const std::vector<float> m = compute_fft_magnitudes(p);
  // The transform's rounding may favour either bin by an ulp; when equal, k = 7 must win.
  auto period = fft_detect_period(p);
  ASSERT_TRUE(period.has_value());
  // Bin 7 stands for a period of about 14.29 samples and bin 9 for about 11.11, so the result
  // shows which bin was taken.
  if (m[7] >= m[9])
    EXPECT_FLOAT_EQ(*period, 100.0f / 7.0f);
  else
    EXPECT_FLOAT_EQ(*period, 100.0f / 9.0f);
}

TEST(GridPeriod, AutocorrelationIsZeroForLongLags) {
  const std::vector<float> p = impulses(64, 4);
  // Lag 32 is a multiple of the period and would correlate perfectly; it gives 0 because it
  // reaches half of the 64 samples.
  EXPECT_EQ(autocorrelation_at_lag(p, 32), 0.0f);
  EXPECT_EQ(autocorrelation_at_lag(p, 40), 0.0f);
  EXPECT_NEAR(autocorrelation_at_lag(p, 4), 1.0f, 1e-6f);
  // Lag 2 lays impulses over gaps: the products average -0.0625 against a variance of 0.1875,
  // about -1/3.
  EXPECT_LT(autocorrelation_at_lag(p, 2), 0.0f);
}

// A grid that can't be measured must not look like a uniform one: the first gives kNoVariance, the
// second exactly 0.
TEST(BlockVariance, UnmeasurableGridsGiveTheLargestFloat) {
  // 30 × 30 at s = 20: the inner width is 20, one block per row.
  EXPECT_EQ(calculate_block_variance(solid_image(30, 30, {1, 2, 3, 255}), 20, 0, 0), kNoVariance);
  // Every block has fewer than two pixels with alpha above 128.
  EXPECT_EQ(calculate_block_variance(solid_image(60, 60, {9, 9, 9, 128}), 4, 0, 0), kNoVariance);
  // A flat opaque image is perfectly uniform.
  EXPECT_EQ(calculate_block_variance(solid_image(60, 60, {9, 9, 9, 255}), 4, 1, 2), 0.0f);
}

TEST(BlockVariance, MatchesAHandComputedBlock) {
  // 12 × 12, s = 2: region 8 × 8 from (2, 2), 4 × 4 blocks; one block holds 0 and 30 in red.
  RgbaImage img = solid_image(12, 12, {100, 100, 100, 255});
  // The margin of 12 / 6 = 2 makes this the top left pixel of the first block. The other 15 blocks
  // are flat and add 0 to the mean, hence the division by 16 below.
  testing::set_pixel(img, 2, 2, {130, 100, 100, 255});
  // That block: mean R 107.5, squares 3·7.5² + 22.5² = 675 over 4 pixels → 675 / 12 = 56.25.
  EXPECT_FLOAT_EQ(calculate_block_variance(img, 2, 0, 0), 56.25f / 16.0f);
}

// The rule transcribed as plainly as possible: float sums, pixel by pixel.
float plain_block_variance(const RgbaImage& img, uint32_t s, uint32_t phase_x, uint32_t phase_y) {
  const uint32_t px = phase_x % s, py = phase_y % s, mx = img.width / 6, my = img.height / 6;
  // Signed, because a small image with a large phase can go below zero, which would wrap in
  // uint32_t.
  const int64_t nx = int64_t{img.width} - 2 * mx - px, ny = int64_t{img.height} - 2 * my - py;
  const uint32_t bx = nx > 0 ? static_cast<uint32_t>(nx / s) : 0,
                 by = ny > 0 ? static_cast<uint32_t>(ny / s) : 0;
  if (bx <= 1 || by <= 1) return kNoVariance;
  // Thins the grid to roughly 400 blocks at most: 40 × 40 blocks give sqrt(1600 / 400) = 2, so
  // every second row and column is read.
  const uint32_t step =
      std::max(static_cast<uint32_t>(std::ceil(std::sqrt(static_cast<float>(bx * by) / 400.0f))), 1u);
  float total = 0;
  uint32_t counted = 0;
  for (uint32_t r = 0; r < by; r += step) {
    for (uint32_t c = 0; c < bx; c += step) {
      const uint32_t x0 = mx + px + s * c, y0 = my + py + s * r;
      uint32_t k = 0;
      float sr = 0, sg = 0, sb = 0;
      for (uint32_t j = 0; j < s; ++j)
        for (uint32_t i = 0; i < s; ++i) {
          if (x0 + i >= img.width || y0 + j >= img.height) continue;
          const uint8_t* p = img.pixel(x0 + i, y0 + j);
          if (p[3] <= 128) continue;
          ++k;
          sr += p[0];
          sg += p[1];
          sb += p[2];
        }
      // Fewer than two visible pixels say nothing about spread, so the block is left out of the
      // count as well as the total.
      if (k < 2) continue;
      const float mr = sr / k, mg = sg / k, mb = sb / k;
      float sq = 0;
      for (uint32_t j = 0; j < s; ++j)
        for (uint32_t i = 0; i < s; ++i) {
          if (x0 + i >= img.width || y0 + j >= img.height) continue;
          const uint8_t* p = img.pixel(x0 + i, y0 + j);
          if (p[3] <= 128) continue;
          // Green comes before red and blue on purpose: float addition depends on order, and the
          // test below expects identical bits.
          sq += (p[1] - mg) * (p[1] - mg) + (p[0] - mr) * (p[0] - mr) + (p[2] - mb) * (p[2] - mb);
        }
      total += sq / static_cast<float>(3 * k);
      ++counted;
    }
  }
  return counted ? total / static_cast<float>(counted) : kNoVariance;
}

TEST(BlockVariance, MatchesAPlainTranscriptionBitForBit) {
  testing::ArtSpec recipe;
  recipe.native_w = 40;
  recipe.native_h = 33;
  recipe.scale = 6;
  recipe.soft_edges = true;
  recipe.noise = 5;
  const RgbaImage img = testing::make_enlarged_art(recipe);
  // The vertical phase runs down as the horizontal one runs up, so swapping the axes would show.
  for (uint32_t s : {3u, 6u, 11u, 20u})
    for (uint32_t p = 0; p < s; p += 2)
      EXPECT_EQ(calculate_block_variance(img, s, p, s - 1 - p), plain_block_variance(img, s, p, s - 1 - p));
}

TEST(BlockVariance, FastSumsAgreeWithTheLiteralRule) {
  testing::ArtSpec recipe;
  recipe.native_w = 30;
  recipe.native_h = 22;
  recipe.scale = 5;
  recipe.phase_x = 2;
  recipe.phase_y = 4;
  recipe.soft_edges = true;
  recipe.noise = 3;
  const RgbaImage img = testing::make_enlarged_art(recipe);
  std::vector<std::pair<uint32_t, uint32_t>> phases;
  for (uint32_t s : {3u, 5u, 7u, 12u}) {
    phases.clear();
    // Row by row, so that entry i is the phase at py · s + px, the order in which
    // block_variances_all_phases returns its values.
    for (uint32_t py = 0; py < s; ++py)
      for (uint32_t px = 0; px < s; ++px) phases.emplace_back(px, py);
    const std::vector<double> fast = block_variances_all_phases(img, s);
    for (size_t i = 0; i < phases.size(); ++i) {
      const float literal = calculate_block_variance(img, s, phases[i].first, phases[i].second);
      // The two add up with different precision, so the tolerance is relative above 1 and a fixed
      // 1e-5 below it.
      EXPECT_NEAR(fast[i], literal, 1e-5 * std::max(1.0, std::fabs(static_cast<double>(literal))))
          << "s=" << s << " phase " << phases[i].first << "," << phases[i].second;
    }
  }
}

// The profiles summed exactly as the rule states, pixel by pixel.
std::pair<std::vector<float>, std::vector<float>> literal_profiles(const RgbaImage& img) {
  auto lum = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = img.pixel(x, y);
    // A fully transparent pixel counts as black whatever colour it stores; any other alpha leaves
    // the luminance unweighted.
    if (p[3] == 0) return 0.0f;
    return (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f;
  };
  // The last entry of each profile stays 0, as the last column and row have no neighbour to differ
  // from.
  std::vector<float> dx(img.width, 0.0f), dy(img.height, 0.0f);
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x + 1 < img.width; ++x) dx[x] += std::fabs(lum(x + 1, y) - lum(x, y));
  // Each dy entry is summed from left to right, as each dx entry is from top to bottom; another
  // order could change the last bits.
  for (uint32_t x = 0; x < img.width; ++x)
    for (uint32_t y = 0; y + 1 < img.height; ++y) dy[y] += std::fabs(lum(x, y + 1) - lum(x, y));
  return {dx, dy};
}

TEST(GridSize, ProfilesMatchTheLiteralSumsExactly) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    testing::ArtSpec recipe;
    recipe.native_w = 20 + seed * 3;
    recipe.native_h = 17 + seed * 5;  // heights that are and are not multiples of four
    recipe.scale = 3 + seed;
    recipe.soft_edges = true;
    recipe.noise = 4;
    recipe.seed = seed;
    const RgbaImage img = testing::make_enlarged_art(recipe);
    EXPECT_EQ(luminance_difference_profiles(img), literal_profiles(img)) << "seed " << seed;
  }
}

TEST(GridSize, TinyAndFlatImagesHaveNoGrid) {
  // One pixel gives profiles far below the 20 samples needed; the flat image gives long profiles
  // of zeros.
  EXPECT_FALSE(detect_grid_size(solid_image(1, 1, {255, 0, 0, 255})).has_value());
  EXPECT_FALSE(detect_grid_size(solid_image(100, 100, {255, 0, 0, 255})).has_value());
}

TEST(GridSize, FindsThePeriodOfStripes) {
  RgbaImage img = solid_image(160, 160, {0, 0, 0, 255});
  for (uint32_t y = 0; y < 160; ++y)
    for (uint32_t x = 0; x < 160; ++x)
      if ((x / 8 + y / 8) % 2) testing::set_pixel(img, x, y, {255, 255, 255, 255});
  auto period = detect_grid_size(img);
  ASSERT_TRUE(period.has_value());
  EXPECT_NEAR(*period, 8.0f, 0.5f);  // an edge every 8 pixels
}

}  // namespace
}  // namespace kelvo
