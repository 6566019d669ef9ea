// The quantisers Kelvo's palette is measured against: Wu's variance cut on a
// 33³ RGB histogram (the classic form) and plain k-means in RGB.
#pragma once

#include <cstdint>
#include <vector>

#include "palette/palette.h"

namespace kelvo::bench {

std::vector<Rgb> wu_rgb_palette(const RgbaImage& image, uint32_t colors);
std::vector<Rgb> kmeans_rgb_palette(const RgbaImage& image, uint32_t colors, uint64_t seed);
// Nearest palette colour by RGB distance, as RGB quantisers map.
void map_rgb(RgbaImage& image, const std::vector<Rgb>& palette);

}  // namespace kelvo::bench
