// Cell boundaries fitted to the drawn edges: the even grid says where each
// boundary should be, the edge profile says where the colour actually steps
// within a pixel or two of it. Sampling between the fitted boundaries keeps
// cells of uneven width from picking up their neighbours' colour.
#include <algorithm>
#include <cmath>

#include "grid/grid_internal.h"
#include "grid/thresholds_internal.h"

namespace kelvo::grid_detail {

namespace {

// How far from the even grid a boundary may move, by cell size.
int reach_of(double cell) {
  return cell >= thresholds::kFitBoundaryFarCell    ? thresholds::kFitBoundaryFar
         : cell >= thresholds::kFitBoundaryNearCell ? 1
                                                    : 0;
}

}  // namespace

std::vector<char> boundaries_read(uint32_t length, double offset, double cell, uint32_t cells) {
  std::vector<char> read(length, 0);
  const int reach = reach_of(cell);
  if (reach == 0) return read;
  for (uint32_t i = 0; i <= cells; ++i) {
    const int64_t even = cell_start(offset, cell, i);
    if (even <= 0 || even >= static_cast<int64_t>(length)) continue;
    for (int64_t x = std::max<int64_t>(1, even - reach); x <= std::min<int64_t>(length - 1, even + reach);
         ++x)
      read[static_cast<size_t>(x)] = 1;
  }
  return read;
}

std::vector<int64_t> fitted_boundaries(const std::vector<float>& edges, double offset, double cell,
                                       uint32_t cells) {
  std::vector<int64_t> bounds(size_t{cells} + 1);
  for (uint32_t i = 0; i <= cells; ++i) bounds[i] = cell_start(offset, cell, i);
  const int reach = reach_of(cell);
  if (reach == 0 || edges.empty()) return bounds;
  const auto length = static_cast<int64_t>(edges.size());
  const auto min_width = static_cast<int64_t>(std::ceil(cell / 2.0));
  for (uint32_t i = 0; i <= cells; ++i) {
    const int64_t even = bounds[i];
    if (even <= 0 || even >= length) continue;  // the image's own ends carry no edge
    int64_t best = even;
    for (int64_t x = std::max<int64_t>(1, even - reach); x <= std::min(length - 1, even + reach); ++x)
      if (edges[static_cast<size_t>(x)] > edges[static_cast<size_t>(best)]) best = x;
    // Only a clearly stronger edge moves a boundary: on even art the edge at
    // the even boundary is the strongest, and noise must not shift it.
    if (edges[static_cast<size_t>(best)] <=
        thresholds::kFitBoundaryStronger * edges[static_cast<size_t>(even)])
      continue;
    if (i > 0 && best - bounds[i - 1] < min_width) continue;
    if (i < cells && cell_start(offset, cell, i + 1) - best < min_width) continue;
    bounds[i] = best;
  }
  return bounds;
}

}  // namespace kelvo::grid_detail
