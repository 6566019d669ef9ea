/*
 * Builds repeatable test sprites from a seed. Colours are drawn first by rejection, then painted
 * as overlapping rectangles, then as one small patch each, and noise goes on last. The returned
 * colour list is never touched by the noise, so it serves as the truth to compare with.
 */
#include "palette_sprites.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kelvo::testing {

namespace {

float lab_distance(Rgb x, Rgb y) {
  const LabColor p = srgb_to_lab(x), q = srgb_to_lab(y);
  return std::sqrt((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b));
}

}  // namespace

void add_noise(RgbaImage& image, int amplitude, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> noise(-amplitude, amplitude);
  uint8_t* p = image.data();
  for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i, p += 4) {
    // Transparent pixels draw no random numbers, so the noise a pixel gets depends on how many
    // visible ones precede it.
    if (p[3] == 0) continue;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(p[c] + noise(rng), 0, 255));
  }
}

PaletteSprite make_palette_sprite(const PaletteSpriteSpec& recipe) {
  std::mt19937_64 rng(recipe.seed);
  std::uniform_int_distribution<int> byte(0, 255);
  PaletteSprite out;
  // Colours kept off the extremes so that noise is not clipped into a bias.
  while (out.colors.size() < recipe.colors) {
    // Channels span 8 to 247, so noise up to 8 never reaches the clamp.
    const Rgb c{static_cast<uint8_t>(8 + byte(rng) * 239 / 255),
                static_cast<uint8_t>(8 + byte(rng) * 239 / 255),
                static_cast<uint8_t>(8 + byte(rng) * 239 / 255)};
    bool apart = true;
    for (const Rgb& o : out.colors) apart = apart && lab_distance(c, o) >= recipe.min_separation;
    // A rejected candidate is simply redrawn, so the requested count must fit at that separation.
    if (apart) out.colors.push_back(c);
  }
  out.image = RgbaImage::blank(recipe.width, recipe.height);
  // Both sides must be at least 3, since the unsigned ranges below subtract 2 for the margin.
  const uint32_t w = recipe.width, h = recipe.height;
  // Random rectangles over the inner area; then every colour gets a 2 × 2
  // patch of its own at a fixed spot so none is painted over completely.
  std::uniform_int_distribution<uint32_t> xs(1, w - 2), ys(1, h - 2), size(1, std::max<uint32_t>(2, w / 4));
  std::uniform_int_distribution<size_t> pick(0, out.colors.size() - 1);
  auto paint = [&](uint32_t x, uint32_t y, const Rgb& c) {
    uint8_t* p = out.image.pixel(x, y);
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
    p[3] = 255;
  };
  for (uint32_t r = 0; r < recipe.colors * 4; ++r) {
    const uint32_t x0 = xs(rng), y0 = ys(rng), rw = size(rng), rh = size(rng);
    const Rgb& c = out.colors[pick(rng)];
    for (uint32_t y = y0; y < std::min(h - 1, y0 + rh); ++y)
      for (uint32_t x = x0; x < std::min(w - 1, x0 + rw); ++x) paint(x, y, c);
  }
  for (uint32_t i = 0; i < out.colors.size(); ++i) {
    // Patches sit 3 pixels apart: at width 32 a row holds 10, so index 11 lands at (4, 4).
    const uint32_t cells_per_row = std::max<uint32_t>(1, (w - 2) / 3);
    const uint32_t x = 1 + (i % cells_per_row) * 3, y = 1 + (i / cells_per_row) * 3;
    for (uint32_t dy = 0; dy < 2; ++dy)
      for (uint32_t dx = 0; dx < 2; ++dx)
        if (x + dx < w - 1 && y + dy < h - 1) paint(x + dx, y + dy, out.colors[i]);
  }
  add_noise(out.image, recipe.noise, recipe.seed ^ 0x5eed);
  return out;
}

}  // namespace kelvo::testing
