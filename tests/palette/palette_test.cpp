// Quantising, the automatic count, mapping, extraction and the chain's
// palette step.
#include "palette/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "palette_sprites.h"
#include "processor/processor.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::get_pixel;
using testing::make_palette_sprite;
using testing::set_pixel;

std::set<Rgb> colours_of(const RgbaImage& image) {
  std::set<Rgb> out;
  for (const PaletteEntry& e : extract_palette(image)) out.insert(e.color);
  return out;
}

// A noisy image of many shades: a ramp of 40 colours with noise.
RgbaImage shaded_image(uint64_t seed) {
  RgbaImage image = RgbaImage::blank(64, 48);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      set_pixel(image, x, y,
                {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(255 - y * 5),
                 static_cast<uint8_t>((x * y) % 256), 255});
  testing::add_noise(image, 6, seed);
  return image;
}

TEST(ColourSpace, LabMatchesReferenceValuesAndRoundTrips) {
  const LabColor white = srgb_to_lab({255, 255, 255});
  EXPECT_NEAR(white.l, 100.0f, 0.01f);
  EXPECT_NEAR(white.a, 0.0f, 0.01f);
  EXPECT_NEAR(white.b, 0.0f, 0.01f);
  const LabColor red = srgb_to_lab({255, 0, 0});
  EXPECT_NEAR(red.l, 53.24f, 0.02f);
  EXPECT_NEAR(red.a, 80.09f, 0.05f);
  EXPECT_NEAR(red.b, 67.20f, 0.05f);
  const LabColor black = srgb_to_lab({0, 0, 0});
  EXPECT_EQ(black.l, 0.0f);
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 7)
      for (int b = 0; b < 256; b += 11) {
        const Rgb c{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
        ASSERT_EQ(lab_to_srgb(srgb_to_lab(c)), c);
      }
  // The CIEDE2000 paper's first test pair.
  EXPECT_NEAR(delta_e_2000({50.0f, 2.6772f, -79.7751f}, {50.0f, 0.0f, -82.7485f}), 2.0425, 1e-3);
}

TEST(Quantize, SameColoursInAnyPixelOrderGiveTheSamePaletteAndPixels) {
  const RgbaImage image = shaded_image(3);
  const std::vector<Rgb> first = quantize_palette(image, 12);
  EXPECT_EQ(first.size(), 12u);
  EXPECT_EQ(quantize_palette(image, 12), first);

  // The same pixels shuffled: counting sorts the colours, so the palette cannot move.
  RgbaImage shuffled = image;
  std::vector<uint32_t> order(image.width * image.height);
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(9));
  for (uint32_t i = 0; i < order.size(); ++i)
    std::memcpy(shuffled.data() + 4 * i, image.data() + 4 * order[i], 4);
  EXPECT_EQ(quantize_palette(shuffled, 12), first);

  RgbaImage a = image, b = image;
  map_to_palette(a, first);
  map_to_palette(b, quantize_palette(image, 12));
  EXPECT_TRUE(same_pixels(a, b));
  EXPECT_LE(colours_of(a).size(), 12u);
}

TEST(Quantize, TransparentPixelsAreIgnoredAndAlphaKept) {
  RgbaImage image = testing::solid_image(8, 8, {0, 0, 0, 0});
  for (uint32_t x = 0; x < 8; ++x) {
    set_pixel(image, x, 0, {200, 30, 30, 255});
    set_pixel(image, x, 1, {30, 30, 200, 128});  // half transparent: counted, alpha kept
    set_pixel(image, x, 2, {0, 255, 0, 0});      // invisible green: not a colour of the sprite
    set_pixel(image, x, 3, {202, 28, 33, 255});
  }
  const std::vector<Rgb> palette = quantize_palette(image, 2);
  ASSERT_EQ(palette.size(), 2u);
  for (const Rgb& c : palette) EXPECT_LT(c[1], 100) << "the transparent green took a palette slot";
  RgbaImage mapped = image;
  map_to_palette(mapped, palette);
  EXPECT_EQ(get_pixel(mapped, 3, 1)[3], 128);
  EXPECT_EQ(get_pixel(mapped, 3, 2), (std::array<uint8_t, 4>{0, 255, 0, 0}));
  EXPECT_EQ(get_pixel(mapped, 0, 0), get_pixel(mapped, 0, 3));
  // Nothing visible: an empty palette, and mapping onto it changes nothing.
  const RgbaImage clear = testing::solid_image(4, 4, {9, 9, 9, 0});
  EXPECT_TRUE(quantize_palette(clear, 4).empty());
  EXPECT_TRUE(auto_palette(clear).empty());
}

TEST(Quantize, FewColoursComeBackExactlyAndCountsAreClamped) {
  const testing::PaletteSprite sprite = make_palette_sprite({.colors = 5, .noise = 0, .seed = 4});
  std::vector<Rgb> palette = quantize_palette(sprite.image, 8);
  std::sort(palette.begin(), palette.end());
  std::vector<Rgb> expected = sprite.colors;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(palette, expected);
  RgbaImage mapped = sprite.image;
  map_to_palette(mapped, palette);
  EXPECT_TRUE(same_pixels(mapped, sprite.image));

  const RgbaImage image = shaded_image(5);
  EXPECT_EQ(quantize_palette(image, 1).size(), 2u);       // at least 2
  EXPECT_EQ(quantize_palette(image, 1000).size(), 256u);  // at most 256
}

TEST(Quantize, PinnedColourIsKeptAndCounts) {
  const RgbaImage image = shaded_image(6);
  const Rgb ink{17, 6, 2};
  const std::vector<Rgb> palette = quantize_palette(image, 6, {ink});
  EXPECT_EQ(palette.size(), 6u);
  EXPECT_NE(std::find(palette.begin(), palette.end(), ink), palette.end());
}

TEST(AutoCount, GeneratedSpritesComeBackWithTheirOwnCount) {
  int right = 0, total = 0;
  std::string misses;
  for (uint32_t k : {2u, 3u, 5u, 8u, 12u, 16u, 24u}) {
    for (uint64_t seed = 100; seed < 106; ++seed) {
      const auto sprite =
          make_palette_sprite({.width = 40, .height = 40, .colors = k, .noise = 4, .seed = seed});
      const size_t found = auto_palette(sprite.image).size();
      ++total;
      if (found == k)
        ++right;
      else
        misses +=
            " k=" + std::to_string(k) + "/seed " + std::to_string(seed) + " gave " + std::to_string(found);
    }
  }
  EXPECT_EQ(right, total) << misses;
}

TEST(AutoCount, EveryPixelStaysWithinTheBound) {
  const RgbaImage image =
      make_palette_sprite({.width = 40, .height = 40, .colors = 10, .noise = 6, .seed = 8}).image;
  for (float bound : {3.0f, 10.0f}) {
    const std::vector<Rgb> palette = auto_palette(image, bound);
    RgbaImage mapped = image;
    map_to_palette(mapped, palette);
    double worst = 0;
    for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
      const LabColor p = srgb_to_lab({image.data()[4 * i], image.data()[4 * i + 1], image.data()[4 * i + 2]});
      const LabColor q =
          srgb_to_lab({mapped.data()[4 * i], mapped.data()[4 * i + 1], mapped.data()[4 * i + 2]});
      worst = std::max(worst, std::sqrt(double(p.l - q.l) * (p.l - q.l) + double(p.a - q.a) * (p.a - q.a) +
                                        double(p.b - q.b) * (p.b - q.b)));
    }
    // The bound holds for the chosen centres; rounding them to 8-bit sRGB adds up to about one unit.
    EXPECT_LE(worst, bound + 1.0) << bound;
  }
  EXPECT_LT(auto_palette(image, 10.0f).size(), auto_palette(image, 3.0f).size());
  // A spread wider than 256 colours of the bound can cover stops at 256.
  EXPECT_EQ(auto_palette(shaded_image(8), 2.0f).size(), 256u);
}

TEST(SharedPalette, ThreeImagesShareOnePaletteThatKeepsEachOnesColours) {
  // Three sprites whose colours differ: a joint palette of their total
  // count gives every image exactly its own colours back.
  const auto a = make_palette_sprite({.colors = 3, .noise = 0, .seed = 21});
  const auto b = make_palette_sprite({.colors = 3, .noise = 0, .seed = 22});
  const auto c = make_palette_sprite({.colors = 3, .noise = 0, .seed = 23});
  const std::vector<Rgb> exact = quantize_palette({&a.image, &b.image, &c.image}, 9);
  EXPECT_EQ(exact.size(), 9u);
  for (const auto* s : {&a, &b, &c}) {
    RgbaImage mapped = s->image;
    map_to_palette(mapped, exact);
    EXPECT_TRUE(same_pixels(mapped, s->image));
  }
  // Noisy versions onto 6 shared colours: every image uses only those.
  std::vector<RgbaImage> noisy = {a.image, b.image, c.image};
  for (size_t i = 0; i < noisy.size(); ++i) testing::add_noise(noisy[i], 4, 50 + i);
  const std::vector<Rgb> shared = quantize_palette({&noisy[0], &noisy[1], &noisy[2]}, 6);
  ASSERT_EQ(shared.size(), 6u);
  std::set<Rgb> used;
  for (RgbaImage& image : noisy) {
    map_to_palette(image, shared);
    for (const Rgb& col : colours_of(image)) {
      EXPECT_NE(std::find(shared.begin(), shared.end(), col), shared.end());
      used.insert(col);
    }
  }
  EXPECT_EQ(used.size(), 6u);
  // The same joint palette from counted colours (as gathered file by file).
  std::vector<PaletteEntry> counted;
  for (const RgbaImage* image : {&noisy[0], &noisy[1], &noisy[2]})
    for (const PaletteEntry& e : extract_palette(*image)) counted.push_back(e);
  std::vector<RgbaImage> again = {a.image, b.image, c.image};
  for (size_t i = 0; i < again.size(); ++i) testing::add_noise(again[i], 4, 50 + i);
  std::vector<PaletteEntry> entries;
  for (const RgbaImage& image : again)
    for (const PaletteEntry& e : extract_palette(image)) entries.push_back(e);
  EXPECT_EQ(quantize_palette(entries, 6), quantize_palette({&again[0], &again[1], &again[2]}, 6));
}

TEST(MapToPalette, NearestPerceptualColourAndOrderedDither) {
  const std::vector<Rgb> palette = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}};
  RgbaImage image = testing::solid_image(8, 8, {119, 119, 119, 255});  // about L* 50
  set_pixel(image, 0, 0, {200, 40, 40, 255});
  RgbaImage plain = image;
  map_to_palette(plain, palette);
  EXPECT_EQ(get_pixel(plain, 0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(colours_of(plain).size(), 2u);  // the grey went wholly one way
  RgbaImage dithered = image;
  map_to_palette(dithered, palette, Dither::Ordered);
  const auto counts = extract_palette(dithered);
  ASSERT_EQ(counts.size(), 3u);  // black and white alternate where the grey was, red stays
  EXPECT_GT(counts[1].count, 16u);
  EXPECT_EQ(nearest_palette_color(palette, {240, 250, 250}), (Rgb{255, 255, 255}));
}

// The nearest entry by brute force: single-precision Euclidean L*a*b*, ties
// to the earlier entry. Mapping must give exactly this, however it prunes.
Rgb brute_force_nearest(const std::vector<Rgb>& palette, Rgb c) {
  const LabColor x = srgb_to_lab(c);
  size_t best = 0;
  float best_d = INFINITY;
  for (size_t k = 0; k < palette.size(); ++k) {
    const LabColor p = srgb_to_lab(palette[k]);
    const float dl = p.l - x.l, da = p.a - x.a, db = p.b - x.b;
    const float d = dl * dl + da * da + db * db;
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  }
  return palette[best];
}

TEST(MapToPalette, ManyColoursGetExactlyTheBruteForceNearestEntry) {
  std::mt19937 rng(20);
  // Random palettes of 1-256 colours (some with repeated entries, whose ties
  // must go to the first), a 64-colour palette chosen from a noisy ramp, and
  // one of near-blacks where the sRGB curve is linear.
  std::vector<std::vector<Rgb>> palettes;
  for (size_t size : {1u, 2u, 7u, 64u, 256u}) {
    std::vector<Rgb> p;
    for (size_t k = 0; k < size; ++k)
      p.push_back({static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())});
    palettes.push_back(p);
  }
  palettes[3][10] = palettes[3][40];
  palettes[3][5] = palettes[3][60];
  palettes.push_back(quantize_palette(shaded_image(3), 64));
  palettes.push_back({{0, 0, 0}, {3, 2, 1}, {9, 9, 9}, {0, 12, 4}, {12, 0, 8}, {20, 20, 22}});
  for (const std::vector<Rgb>& palette : palettes) {
    // Every pixel a different colour: the whole cube sampled, plus clouds
    // around the palette's own colours where the regions meet. The last
    // rows repeat colours of the first ones, each twice in a row, so that
    // they are answered again from what the first time found (entry 255
    // included) and along runs.
    RgbaImage image = RgbaImage::blank(256, 320);
    for (uint32_t y = 0; y < 256; ++y)
      for (uint32_t x = 0; x < image.width; ++x) {
        std::array<uint8_t, 4> px{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                  static_cast<uint8_t>(rng()), 255};
        if (y % 2) {
          const Rgb& base = palette[rng() % palette.size()];
          for (int c = 0; c < 3; ++c)
            px[c] =
                static_cast<uint8_t>(std::clamp(int{base[c]} + static_cast<int>(rng() % 25) - 12, 0, 255));
        }
        set_pixel(image, x, y, px);
      }
    for (uint32_t y = 256; y < image.height; ++y)
      for (uint32_t x = 0; x < image.width; ++x)  // in runs of two
        std::memcpy(image.pixel(x, y), image.pixel(x / 2, y - 256), 4);
    RgbaImage mapped = image;
    map_to_palette(mapped, palette);
    for (uint32_t y = 0; y < image.height; ++y)
      for (uint32_t x = 0; x < image.width; ++x) {
        const auto in = get_pixel(image, x, y);
        const Rgb want = brute_force_nearest(palette, {in[0], in[1], in[2]});
        const auto got = get_pixel(mapped, x, y);
        ASSERT_EQ((Rgb{got[0], got[1], got[2]}), want)
            << "palette of " << palette.size() << ", colour " << hex_color({in[0], in[1], in[2]});
      }
  }
}

TEST(MapToPalette, TransparentPixelsBetweenPixelsOfOneColourAreLeftAsTheyWere) {
  // Two entries close enough that their colours' cube needs a search: the
  // opaque pixels around the invisible one take an entry, it keeps its RGB.
  const std::vector<Rgb> palette = {{200, 30, 30}, {203, 30, 30}};
  RgbaImage image = testing::solid_image(5, 1, {201, 30, 30, 255});
  set_pixel(image, 2, 0, {201, 30, 30, 0});
  map_to_palette(image, palette);
  EXPECT_EQ(get_pixel(image, 2, 0), (std::array<uint8_t, 4>{201, 30, 30, 0}));
  for (uint32_t x : {0u, 1u, 3u, 4u})
    EXPECT_EQ(get_pixel(image, x, 0), (std::array<uint8_t, 4>{200, 30, 30, 255}));
}

TEST(ExtractPalette, CountsMostFrequentFirstAndPaletteImagesInOrderOfAppearance) {
  RgbaImage image = testing::solid_image(4, 1, {0, 0, 0, 0});
  set_pixel(image, 0, 0, {9, 9, 9, 255});
  set_pixel(image, 1, 0, {5, 5, 5, 255});
  set_pixel(image, 2, 0, {5, 5, 5, 10});
  const auto entries = extract_palette(image);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].color, (Rgb{5, 5, 5}));
  EXPECT_EQ(entries[0].count, 2u);

  auto strip = palette_from_image(image);
  ASSERT_TRUE(strip.ok());
  EXPECT_EQ(*strip, (std::vector<Rgb>{{9, 9, 9}, {5, 5, 5}}));
  EXPECT_FALSE(palette_from_image(testing::solid_image(3, 3, {1, 2, 3, 0})).ok());
  RgbaImage wide = RgbaImage::blank(257, 1);
  for (uint32_t x = 0; x < 257; ++x)
    set_pixel(wide, x, 0, {static_cast<uint8_t>(x), static_cast<uint8_t>(x / 256), 0, 255});
  auto refused = palette_from_image(wide);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("more than 256"), std::string::npos);
}

TEST(PaletteStep, FinishedImageStaysWithinTheCountAndOnAFixedPalette) {
  const auto sprite = make_palette_sprite({.width = 32, .height = 32, .colors = 10, .noise = 4, .seed = 31});
  OutlineSettings outline{{17, 6, 2, 255}, Connectivity::Four, 1, 0};
  ChainSettings steps;
  steps.palette = PaletteSettings{};
  steps.palette->colors = 4;
  steps.outline = outline;
  const ProcessedImage counted = process_image(sprite.image, steps);
  EXPECT_LE(colours_of(counted.image).size(), 4u) << "the outline's colour counts among the four";
  EXPECT_TRUE(colours_of(counted.image).count({17, 6, 2}));

  steps.palette = PaletteSettings{};
  steps.palette->palette = {{255, 255, 255}, {40, 40, 40}, {200, 0, 0}};
  const ProcessedImage fixed = process_image(sprite.image, steps);
  for (const Rgb& c : colours_of(fixed.image))
    EXPECT_NE(std::find(steps.palette->palette.begin(), steps.palette->palette.end(), c),
              steps.palette->palette.end());
  EXPECT_EQ(fixed.palette, steps.palette->palette);
}

}  // namespace
}  // namespace kelvo
