// Sprites of a known number of colours for the palette tests and benchmarks:
// k colours at least `min_separation` apart in L*a*b*, drawn as patches on a
// transparent margin, each colour covering at least a few pixels, then ±noise
// added per channel (the way generators deliver flat colours).
#pragma once

#include <cstdint>
#include <vector>

#include "image/image.h"
#include "palette/palette.h"

namespace kelvo::testing {

struct PaletteSpriteSpec {
  uint32_t width = 32;
  uint32_t height = 32;
  uint32_t colors = 12;
  float min_separation = 15.0f;
  int noise = 4;
  uint64_t seed = 1;
};

struct PaletteSprite {
  RgbaImage image;
  std::vector<Rgb> colors;  // the clean colours
};

PaletteSprite make_palette_sprite(const PaletteSpriteSpec& recipe);

// Adds ±amplitude (uniform, per channel) to every pixel with alpha above 0.
void add_noise(RgbaImage& image, int amplitude, uint64_t seed);

}  // namespace kelvo::testing
