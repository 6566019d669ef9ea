// Sprites placed on backdrops the way image generators deliver them: enlarged
// by a (possibly fractional) cell, edges softened, over a flat, graded,
// checkerboard or noisy backdrop, optionally through JPEG; with the native
// truth to score the chain against. Shared by the backdrop tests and the
// backdrop accuracy benchmark.
#pragma once

#include <array>
#include <cstdint>

#include "image/image.h"

namespace kelvo::testing {

enum class BackdropStyle { Flat, Gradient, Checker, Noisy };
const char* backdrop_style_name(BackdropStyle style);

struct SceneRecipe {
  BackdropStyle style = BackdropStyle::Flat;
  double cell = 8.0;                             // pixels per native pixel, both axes
  uint32_t margin = 3;                           // native pixels of backdrop around the sprite
  double blur_sigma = 0.0;                       // soft edges, in enlarged pixels
  int noise = 0;                                 // ± per channel, uniform, on top of the backdrop
  int jpeg_quality = 0;                          // 0: PNG (no compression loss)
  std::array<uint8_t, 3> color{255, 255, 255};   // flat colour, gradient start, first tone
  std::array<uint8_t, 3> second{204, 204, 204};  // gradient end, second tone
  uint32_t square = 16;                          // checkerboard square side in pixels
  uint64_t seed = 1;
};

struct Scene {
  RgbaImage image;   // what the user loads
  RgbaImage native;  // the sprite with its margin, transparent around it
  double cell = 1.0;
};

Scene make_scene(const RgbaImage& sprite, const SceneRecipe& recipe);

// The backdrop colour the scene drew at (x, y) before noise and compression.
std::array<uint8_t, 3> scene_backdrop_at(const SceneRecipe& recipe, uint32_t width, uint32_t height,
                                         uint32_t x, uint32_t y);

// A 12 × 12 native test sprite: a ring (with a 4 × 4 hole) in two colours,
// and a detached speck of one native pixel in a corner.
RgbaImage ring_sprite_with_speck();

// A 22 × 12 native block (dark rim, red body) with two enclosed 4 × 4
// regions: a hole at native (5..8, 4..7) and a pane of the given colour at
// (13..16, 4..7), such as a highlight or a window drawn close to the backdrop.
RgbaImage block_with_hole_and_pane(const std::array<uint8_t, 3>& pane);

// Scores of a native result against the truth (same size expected; a size
// mismatch scores 0 agreement and counts as haloed).
struct SceneScore {
  double alpha_agreement = 0.0;  // share of native pixels whose visibility matches
  // Visible edge pixels within ΔE 10 of the backdrop where the truth has no
  // such colour; a pixel twice as close to the truth's colour as to the
  // backdrop's is the sprite's own and does not count.
  uint32_t halo_pixels = 0;
  bool size_mismatch = false;
};
SceneScore score_scene(const RgbaImage& result, const Scene& scene, const SceneRecipe& recipe);

// The same for a result whose transparent borders were trimmed (what the
// chain delivers by default): laid back where the truth's visible part lies.
// A trimmed size other than the truth's scores as a size mismatch.
SceneScore score_trimmed_scene(const RgbaImage& trimmed, const Scene& scene, const SceneRecipe& recipe);

}  // namespace kelvo::testing
