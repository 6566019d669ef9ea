// Internal to the processor and its tests: the clusters a merge builds, and
// the literal forms the fast code is checked against. Not part of the
// processor's interface.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "processor/neighbors_internal.h"
#include "processor/processor.h"

namespace kelvo {

// One group of merged colours, built and dropped inside one merge.
struct LabCluster {
  std::vector<std::pair<uint32_t, uint32_t>> members;  // (0xRRGGBB, pixel count), in joining order
  Lab centroid{};
  Lab weighted_sums{};
  uint32_t total_count = 0;
};

// The first-fit clustering done by scanning every cluster for every colour:
// the reference the indexed search is tested against.
MergeResult merge_colors_literal(RgbaImage& image, float threshold);
// The clusters of a merge, for comparing the two searches.
std::vector<LabCluster> merge_clusters(const RgbaImage& image, float threshold, bool literal);

// The neighbours of (x, y) as a list, in the order the outline walk visits them.
inline std::vector<std::pair<uint32_t, uint32_t>> get_neighbors(uint32_t x, uint32_t y, uint32_t width,
                                                                uint32_t height, Connectivity connectivity) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for_each_neighbor(x, y, width, height, connectivity,
                    [&](uint32_t nx, uint32_t ny) { out.emplace_back(nx, ny); });
  return out;
}

}  // namespace kelvo
