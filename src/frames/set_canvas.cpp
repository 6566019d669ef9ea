// Every frame of a set sampled on its grid and placed on one canvas. A native
// pixel lands at the cell it covers counted from the anchor point of its
// frame, so frames of different sizes line up at the anchor (their bottom
// centre by default: characters stand on the ground). Frames cut at other
// phases or sizes than the first cannot be placed by geometry alone (a crop
// of most of a cell moves the frame by one pixel or not, and nothing in the
// frame says which), so those are moved by up to one pixel each way to where
// they agree best with the most complete frame. Frames of one size and phase
// are trusted as they are: a one-pixel bob of a walk cycle is art.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "frames/frames.h"

namespace kelvo {

namespace {

// The anchor point of a frame, in its own pixels.
void anchor_point(const RgbaImage& frame, FrameAnchor anchor, double& x, double& y) {
  x = anchor == FrameAnchor::TopLeft ? 0.0 : frame.width / 2.0;
  y = anchor == FrameAnchor::TopLeft  ? 0.0
      : anchor == FrameAnchor::Centre ? frame.height / 2.0
                                      : double(frame.height);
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

// Colours this close count as the same.
constexpr int kAlike = 32;

bool alike(const uint8_t* p, const uint8_t* q) {
  return std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])}) <= kAlike;
}

// A frame's flat backdrop: the median colour of its border when most of the
// border is opaque and close to it. Frames delivered one by one may each sit
// on another backdrop; comparing those would only compare backdrops.
std::optional<std::array<uint8_t, 4>> flat_backdrop(const RgbaImage& image) {
  std::vector<const uint8_t*> border;
  for (uint32_t x = 0; x < image.width; ++x)
    border.push_back(image.pixel(x, 0)), border.push_back(image.pixel(x, image.height - 1));
  for (uint32_t y = 0; y < image.height; ++y)
    border.push_back(image.pixel(0, y)), border.push_back(image.pixel(image.width - 1, y));
  std::array<uint8_t, 4> median{0, 0, 0, 255};
  for (int c = 0; c < 3; ++c) {
    std::vector<uint8_t> values;
    for (const uint8_t* p : border) values.push_back(p[c]);
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    median[c] = values[values.size() / 2];
  }
  const size_t close = std::count_if(
      border.begin(), border.end(), [&](const uint8_t* p) { return p[3] >= 128 && alike(p, median.data()); });
  if (close * 5 < border.size() * 3) return std::nullopt;
  return median;
}

// A native frame as what shows of the sprite: its pixels, and its backdrop
// if it has one (those pixels show nothing).
struct Shown {
  const RgbaImage& image;
  std::optional<std::array<uint8_t, 4>> backdrop;
  bool at(const uint8_t* p) const { return p[3] >= 128 && !(backdrop && alike(p, backdrop->data())); }
};

// How two native images agree when `b` sits (dx, dy) from `a`, over the
// pixels either shows.
struct Agreement {
  int64_t alike = 0, covered = 0;
  int64_t score() const { return alike - (covered - alike); }
};

Agreement agreement(const Shown& sa, const Shown& sb, int64_t dx, int64_t dy) {
  const RgbaImage &a = sa.image, &b = sb.image;
  Agreement out;
  for (uint32_t y = 0; y < b.height; ++y) {
    const int64_t ay = y + dy;
    for (uint32_t x = 0; x < b.width; ++x) {
      const int64_t ax = x + dx;
      if (ax < 0 || ay < 0 || ax >= a.width || ay >= a.height) continue;
      const uint8_t* p = a.data() + (static_cast<size_t>(ay) * a.width + static_cast<size_t>(ax)) * 4;
      const uint8_t* q = b.data() + (static_cast<size_t>(y) * b.width + x) * 4;
      const bool pa = sa.at(p), qa = sb.at(q);
      if (!pa && !qa) continue;
      ++out.covered;
      if (pa && qa && alike(p, q)) ++out.alike;
    }
  }
  return out;
}

// Whether a frame's geometry matches the reference's: same size, same phase.
bool framed_alike(const RgbaImage& a, const GridFit& ga, const RgbaImage& b, const GridFit& gb) {
  auto phase = [](float offset, float cell) { return std::fmod(offset, cell) / cell; };
  auto close = [](float p, float q) {
    return std::fabs(p - q) < 0.1f || std::fabs(std::fabs(p - q) - 1.0f) < 0.1f;
  };
  return a.width == b.width && a.height == b.height &&
         close(phase(ga.offset_x, ga.cell_width), phase(gb.offset_x, gb.cell_width)) &&
         close(phase(ga.offset_y, ga.cell_height), phase(gb.offset_y, gb.cell_height));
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
  }
  if (natives.empty()) return set;
  size_t reference = 0;
  for (size_t i = 1; i < natives.size(); ++i)
    if (natives[i].byte_size() > natives[reference].byte_size()) reference = i;
  const std::optional<std::array<uint8_t, 4>> reference_backdrop = flat_backdrop(natives[reference]);
  for (size_t i = 0; i < natives.size(); ++i) {
    if (i == reference ||
        framed_alike(frames[i], grid.frames[i].grid, frames[reference], grid.frames[reference].grid))
      continue;
    const int64_t base_dx = lefts[i] - lefts[reference], base_dy = tops[i] - tops[reference];
    Shown frame{natives[i], flat_backdrop(natives[i])},
        reference_shown{natives[reference], reference_backdrop};
    // Backdrops that look alike (one backdrop for all, or the border of an
    // opaque tile) are part of what the frames share; only differing ones
    // are left out of the comparison.
    if (!frame.backdrop || !reference_backdrop || alike(frame.backdrop->data(), reference_backdrop->data()))
      frame.backdrop.reset(), reference_shown.backdrop.reset();
    Agreement best = agreement(reference_shown, frame, base_dx, base_dy);
    int64_t best_dx = 0, best_dy = 0;
    for (int64_t dy = -1; dy <= 1; ++dy)
      for (int64_t dx = -1; dx <= 1; ++dx) {
        const Agreement a = agreement(reference_shown, frame, base_dx + dx, base_dy + dy);
        if (a.score() > best.score()) best = a, best_dx = dx, best_dy = dy;
      }
    lefts[i] += best_dx;
    tops[i] += best_dy;
  }
  for (size_t i = 0; i < natives.size(); ++i) {
    const int64_t left = lefts[i], top = tops[i];
    min_left = std::min(min_left, left);
    min_top = std::min(min_top, top);
    max_right = std::max<int64_t>(max_right, left + natives[i].width);
    max_bottom = std::max<int64_t>(max_bottom, top + natives[i].height);
  }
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
