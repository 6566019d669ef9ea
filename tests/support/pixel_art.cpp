/*
 * Draws pixel art for the tests, with block size and offset known in advance. A small elliptical
 * sprite comes from a seeded generator; it is then enlarged by a whole factor with a phase,
 * optional blur and optional noise, or any image is enlarged by a fractional cell size. All
 * randomness comes from the recipe's seed, so equal recipes give equal images.
 */
#include "support/pixel_art.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace kelvo::testing {

namespace {

using Rgba = std::array<uint8_t, 4>;

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

RgbaImage make_native_sprite(const ArtSpec& recipe) {
  std::mt19937_64 rng(recipe.seed);
  std::uniform_int_distribution<int> byte(0, 255);
  // At least two colours are made, even for a smaller request. The palette is drawn before the
  // patches, and swapping the two would change the picture for every seed.
  std::vector<Rgba> palette(std::max<uint32_t>(recipe.colors, 2));
  for (auto& c : palette) c = {clamp_byte(byte(rng)), clamp_byte(byte(rng)), clamp_byte(byte(rng)), 255};
  const Rgba outline = {17, 6, 2, 255};
  const Rgba backdrop = recipe.opaque_backdrop ? Rgba{250, 250, 250, 255} : Rgba{0, 0, 0, 0};

  // One extra pixel on each side leaves a ring of backdrop, since the ellipse's radius is just
  // 0.45 of the native size.
  const uint32_t w = recipe.native_w + 2, h = recipe.native_h + 2;
  RgbaImage img = RgbaImage::blank(w, h);
  const float cx = w / 2.0f, cy = h / 2.0f;
  const float rx = recipe.native_w * 0.45f, ry = recipe.native_h * 0.45f;
  std::uniform_int_distribution<size_t> pick(0, palette.size() - 1);
  // Patches of 1-3 pixels of one colour keep the sprite plausible.
  std::vector<size_t> patch((w + 2) * (h + 2));
  for (auto& p : patch) p = pick(rng);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float dx = (x + 0.5f - cx) / rx, dy = (y + 0.5f - cy) / ry;
      const float d = dx * dx + dy * dy;
      Rgba c = backdrop;
      // On row 0, columns 1 and 2 share entry 1; on row 1, columns 0 and 3 do. This staggers the
      // patches.
      if (d <= 1.0f) c = palette[patch[(y / 2) * (w + 2) + x / 2 + (x + y) % 2]];
      if (d > 0.75f && d <= 1.0f) c = outline;
      std::copy(c.begin(), c.end(), img.pixel(x, y));
    }
  }
  return img;
}

RgbaImage make_enlarged_art(const ArtSpec& recipe) {
  const RgbaImage native = make_native_sprite(recipe);
  const uint32_t s = recipe.scale;
  // The margin column/row 0 is cut so that the first full block starts at the phase.
  const uint32_t width = native.width * s - (s - recipe.phase_x % s) % s;
  const uint32_t height = native.height * s - (s - recipe.phase_y % s) % s;
  // With scale 4 and phase 1 the shift is 3: column 0 shows the last quarter of block 0, and block
  // 1 starts at column 1. The outer remainder makes phase 0 cut nothing.
  const uint32_t shift_x = (s - recipe.phase_x % s) % s, shift_y = (s - recipe.phase_y % s) % s;
  RgbaImage out = RgbaImage::uninitialized(width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      std::copy_n(native.pixel((x + shift_x) / s, (y + shift_y) / s), 4, out.pixel(x, y));

  if (recipe.soft_edges) {
    // A light [1 6 1] / 8 blur in both directions softens every block edge.
    RgbaImage tmp = out;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c) {
          int l = out.pixel(x > 0 ? x - 1 : x, y)[c], m = out.pixel(x, y)[c];
          int r = out.pixel(x + 1 < width ? x + 1 : x, y)[c];
          // The 4 rounds to nearest, and the weights add up to 8, so flat areas keep their value.
          // An edge 0,80 becomes 10,70.
          tmp.pixel(x, y)[c] = clamp_byte((l + 6 * m + r + 4) / 8);
        }
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c) {
          int u = tmp.pixel(x, y > 0 ? y - 1 : y)[c], m = tmp.pixel(x, y)[c];
          int d = tmp.pixel(x, y + 1 < height ? y + 1 : y)[c];
          out.pixel(x, y)[c] = clamp_byte((u + 6 * m + d + 4) / 8);
        }
  }
  if (recipe.noise > 0) {
    // Noise has its own generator and comes after the blur, which would otherwise smooth it. Alpha
    // stays as it is.
    std::mt19937_64 rng(recipe.seed * 7919 + 1);
    std::uniform_int_distribution<int> jitter(-recipe.noise, recipe.noise);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = out.pixel(x, y);
        if (p[3] == 0) continue;
        for (int c = 0; c < 3; ++c) p[c] = clamp_byte(p[c] + jitter(rng));
      }
  }
  return out;
}

RgbaImage enlarge_by_cell(const RgbaImage& native, double cell) {
  const auto w = static_cast<uint32_t>(std::lround(native.width * cell));
  const auto h = static_cast<uint32_t>(std::lround(native.height * cell));
  RgbaImage out = RgbaImage::blank(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Sampling at pixel centres gives cell 2.5 blocks of 2 and 3 pixels in turn. The limit
      // matters when the size rounds up: 3 pixels at cell 1.5 give 5 columns, and the last would
      // read source 3.
      const auto sx = std::min(native.width - 1, static_cast<uint32_t>((x + 0.5) / cell));
      const auto sy = std::min(native.height - 1, static_cast<uint32_t>((y + 0.5) / cell));
      std::copy_n(native.pixel(sx, sy), 4, out.pixel(x, y));
    }
  }
  return out;
}

}  // namespace kelvo::testing
