// Every frame of a set sampled on its grid and placed on one canvas. A native
// pixel lands at the cell it covers counted from the anchor point of its
// frame, so frames cut at different phases (one starting half a cell later)
// line up pixel for pixel, and frames of different sizes line up at the
// anchor (their bottom centre by default: characters stand on the ground).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "frames/frames.h"

namespace kelvo {

namespace {

// The anchor point of a frame, in its own pixels.
void anchor_point(const RgbaImage& frame, FrameAnchor anchor, double& x, double& y) {
  x = anchor == FrameAnchor::TopLeft ? 0.0 : frame.width / 2.0;
  y = anchor == FrameAnchor::TopLeft ? 0.0 : anchor == FrameAnchor::Centre ? frame.height / 2.0 : double(frame.height);
}

// How many cells the first native column (row) lies from the anchor.
int64_t cells_from_anchor(double offset, double anchor, double cell) {
  return static_cast<int64_t>(std::floor((offset - anchor) / cell + 0.5));
}

void paste(RgbaImage& canvas, const RgbaImage& image, int64_t left, int64_t top) {
  for (uint32_t y = 0; y < image.height; ++y) {
    const int64_t cy = top + y;
    if (cy < 0 || cy >= canvas.height) continue;
    for (uint32_t x = 0; x < image.width; ++x) {
      const int64_t cx = left + x;
      if (cx < 0 || cx >= canvas.width) continue;
      std::memcpy(canvas.pixel(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy)),
                  image.data() + (static_cast<size_t>(y) * image.width + x) * 4, 4);
    }
  }
}

}  // namespace

NativeSet downscale_set(const std::vector<RgbaImage>& frames, const SetGrid& grid, FrameAnchor anchor) {
  NativeSet set;
  const size_t n = std::min(frames.size(), grid.frames.size());
  std::vector<RgbaImage> natives;
  std::vector<int64_t> lefts, tops;
  int64_t min_left = INT64_MAX, min_top = INT64_MAX, max_right = INT64_MIN, max_bottom = INT64_MIN;
  for (size_t i = 0; i < n; ++i) {
    const GridFit& g = grid.frames[i].grid;
    natives.push_back(sample_grid(frames[i], g));
    double ax = 0, ay = 0;
    anchor_point(frames[i], anchor, ax, ay);
    const int64_t left = cells_from_anchor(g.offset_x, ax, g.cell_width);
    const int64_t top = cells_from_anchor(g.offset_y, ay, g.cell_height);
    lefts.push_back(left);
    tops.push_back(top);
    min_left = std::min(min_left, left);
    min_top = std::min(min_top, top);
    max_right = std::max<int64_t>(max_right, left + natives.back().width);
    max_bottom = std::max<int64_t>(max_bottom, top + natives.back().height);
  }
  if (natives.empty()) return set;
  set.width = static_cast<uint32_t>(max_right - min_left);
  set.height = static_cast<uint32_t>(max_bottom - min_top);
  for (size_t i = 0; i < natives.size(); ++i) {
    NativeFrame frame;
    frame.left = static_cast<int32_t>(lefts[i] - min_left);
    frame.top = static_cast<int32_t>(tops[i] - min_top);
    frame.image = RgbaImage::blank(set.width, set.height);
    paste(frame.image, natives[i], frame.left, frame.top);
    set.frames.push_back(std::move(frame));
  }
  return set;
}

}  // namespace kelvo
