// The frames of one character, made from one sprite: a few pixels of its
// lower half changed per frame, as a walk cycle moves the legs and not the
// whole body. Shared by the set tests and the set benchmark.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "image/image.h"

namespace kelvo::testing {

// `count` frames of `sprite` (at least 1 × 2 pixels); frame f has six of its
// visible lower-half pixels recoloured, drawn from `rng`.
std::vector<RgbaImage> walk_cycle(const RgbaImage& sprite, uint32_t count, std::mt19937_64& rng);

}  // namespace kelvo::testing
