// The rows and columns a sheet was laid out on. Generators and artists draw
// sheets as a grid of equal cells with the sprites inside them, so the lines
// between cells cross the whole sheet without touching a sprite, while the
// gaps inside a sprite (a detached sword, a shadow, a spark) line up with
// nothing. Dividing the sheet into n equal lanes tells the two apart: the
// right n puts every dividing line in an empty gutter and something in every
// lane. The division is tried over the whole sheet (cells tile the image)
// and over the span the foreground covers (a sheet cropped to its content).
#include <algorithm>
#include <cmath>

#include "frames/sheet_internal.h"

namespace kelvo::sheet {

namespace {

// The most lanes tried along one axis, and the fewest pixels a lane may
// have: finer divisions are not sheets of sprites.
constexpr int64_t kMostLanes = 64;
constexpr int64_t kSmallestLane = 4;

struct Division {
  std::vector<int64_t> bounds;  // lane i is [bounds[i], bounds[i + 1])
};

// Equal lanes of [start, end), or nothing when a line touches foreground or
// a lane is empty.
bool divide(const std::vector<int64_t>& filled, int64_t start, int64_t end, int64_t lanes, Division& out) {
  auto any_in = [&](int64_t a, int64_t b) {
    return filled[static_cast<size_t>(b)] > filled[static_cast<size_t>(a)];
  };
  out.bounds.assign(1, start);
  for (int64_t i = 1; i < lanes; ++i) {
    const int64_t line =
        start + static_cast<int64_t>(std::floor(double(end - start) * double(i) / double(lanes)));
    if (line <= out.bounds.back() || any_in(line, line + 1)) return false;
    out.bounds.push_back(line);
  }
  out.bounds.push_back(end);
  for (size_t i = 0; i + 1 < out.bounds.size(); ++i)
    if (!any_in(out.bounds[i], out.bounds[i + 1])) return false;
  return true;
}

}  // namespace

std::vector<Span> grid_lanes(const std::vector<uint8_t>& occupied, bool also_covered_span) {
  const int64_t n = static_cast<int64_t>(occupied.size());
  std::vector<int64_t> filled(occupied.size() + 1, 0);  // prefix counts
  for (size_t i = 0; i < occupied.size(); ++i) filled[i + 1] = filled[i] + (occupied[i] ? 1 : 0);
  if (filled.back() == 0) return {};
  int64_t first = 0, last = n - 1;
  while (!occupied[static_cast<size_t>(first)]) ++first;
  while (!occupied[static_cast<size_t>(last)]) --last;

  Division best{{first, last + 1}}, trial;
  const std::pair<int64_t, int64_t> frames[] = {{0, n}, {first, last + 1}};
  for (size_t f = 0; f < (also_covered_span ? 2u : 1u); ++f) {
    const auto [start, end] = frames[f];
    for (int64_t lanes = static_cast<int64_t>(best.bounds.size()); lanes <= kMostLanes; ++lanes) {
      if ((end - start) / lanes < kSmallestLane) break;
      if (divide(filled, start, end, lanes, trial) && trial.bounds.size() > best.bounds.size()) best = trial;
    }
  }

  std::vector<Span> lanes;
  for (size_t i = 0; i + 1 < best.bounds.size(); ++i) {
    Span s{best.bounds[i], best.bounds[i + 1] - 1};
    while (!occupied[static_cast<size_t>(s.first)]) ++s.first;
    while (!occupied[static_cast<size_t>(s.last)]) --s.last;
    lanes.push_back(s);
  }
  return lanes;
}

}  // namespace kelvo::sheet
