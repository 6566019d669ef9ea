// Synthetic enlarged pixel art, made in code: a random-palette sprite drawn
// as s × s blocks at a known grid phase, optionally softened and noisy, the
// way upscalers and generators deliver it.
#pragma once

#include <cstdint>

#include "image/image.h"

namespace kelvo::testing {

struct ArtSpec {
  uint32_t native_w = 32;
  uint32_t native_h = 32;
  uint32_t scale = 4;
  uint32_t phase_x = 0;  // the block grid starts at x = phase_x (earlier columns hold a partial block)
  uint32_t phase_y = 0;
  uint32_t colors = 20;
  bool opaque_backdrop = false;  // flat backdrop instead of transparency around the sprite
  bool soft_edges = false;       // blur across block edges
  int noise = 0;                 // ± amplitude per channel
  uint64_t seed = 1;
};

// The native sprite (with a one-pixel margin of backdrop on every side).
RgbaImage make_native_sprite(const ArtSpec& recipe);

// The enlarged image: (native_w + 2) blocks of s pixels minus what the phase
// cuts off: the first full block starts at (phase_x, phase_y).
RgbaImage make_enlarged_art(const ArtSpec& recipe);

// An image drawn with cells of `cell` pixels, fractional ones included: each
// pixel takes the native pixel under its centre, as enlargers draw.
RgbaImage enlarge_by_cell(const RgbaImage& native, double cell);

}  // namespace kelvo::testing
