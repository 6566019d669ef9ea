// Internal to the downscaler and its tests: the literal form of the scale
// search, which the fast search must agree with. Not part of the interface.
#pragma once

#include "downscaler/downscaler.h"

namespace kelvo {

// The decision computed literally, block by block, pixel by pixel.
ScaleDecision find_optimal_scale_literal(const RgbaImage& image);

}  // namespace kelvo
