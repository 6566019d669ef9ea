// Real sprites cut from tile atlases: connected groups of visible pixels, or
// 32 × 32 tiles of opaque sheets, trimmed, 8-64 pixels a side, with at least
// four colours, a grid that shows along both axes, and not already drawn with
// doubled pixels.
#pragma once

#include <string>
#include <vector>

#include "image/image.h"

namespace kelvo::accuracy {

std::vector<RgbaImage> cut_sprites(const RgbaImage& atlas);

// True when every pair of neighbouring columns (or rows) at some phase is
// identical: such a sprite is itself an enlargement and has no single truth.
bool already_doubled(const RgbaImage& sprite);

// True when at least three column boundaries and three row boundaries show a
// colour step a viewer sees at a glance: otherwise the sprite's own grid
// cannot be seen along an axis and no finder could recover it.
bool grid_visible(const RgbaImage& sprite);

}  // namespace kelvo::accuracy
