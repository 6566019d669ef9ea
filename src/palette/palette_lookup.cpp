// The nearest palette entry of 8-bit colours, pruned per cube of the colour
// cube (see PaletteLookup in palette_internal.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "palette/palette_internal.h"

namespace kelvo {

namespace {

constexpr int kTopBits = 3;  // top cubes of 8³ colours: 32768 of them

uint32_t top_cube_of(uint32_t rgb) {
  return ((rgb >> (16 + kTopBits)) << 10) | (((rgb >> (8 + kTopBits)) & 31) << 5) | ((rgb >> kTopBits) & 31);
}

// Which of a cube's eight halves holds the colour: bit `bits` of each channel.
uint32_t child_of(uint32_t rgb, int bits) {
  return (((rgb >> (16 + bits)) & 1) << 2) | (((rgb >> (8 + bits)) & 1) << 1) | ((rgb >> bits) & 1);
}

// The cube of `width` colours a side holding the colour: its lowest corner.
Rgb cube_low(uint32_t rgb, uint32_t width) {
  const Rgb c = unpack_rgb(rgb);
  const auto mask = static_cast<uint8_t>(~(width - 1));
  return {static_cast<uint8_t>(c[0] & mask), static_cast<uint8_t>(c[1] & mask),
          static_cast<uint8_t>(c[2] & mask)};
}

}  // namespace

PaletteLookup::PaletteLookup(const std::vector<Rgb>& palette)
    : palette_(palette), top_(size_t{1} << (3 * (8 - kTopBits)), kUnknown) {
  lab_.reserve(palette.size());
  for (uint32_t k = 0; k < palette.size(); ++k) {
    lab_.push_back(srgb_to_lab(palette[k]));
    candidates_.push_back(static_cast<uint8_t>(k));  // the whole palette: the top cubes' candidates
  }
}

void PaletteLookup::keep_possible(const LabBox& box, uint32_t first, uint32_t count,
                                  std::vector<uint8_t>& kept) const {
  // Squared distances from each entry to the box: the least and the most.
  std::array<double, kMaxPaletteColors> least;
  double best_most = std::numeric_limits<double>::infinity();
  for (uint32_t i = 0; i < count; ++i) {
    const LabColor& p = lab_[candidates_[first + i]];
    const double q[3] = {p.l, p.a, p.b};
    double lo = 0, hi = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const double off = std::fabs(q[axis] - box.centre[axis]);
      const double near = std::max(0.0, off - box.half[axis]), far = off + box.half[axis];
      lo += near * near;
      hi += far * far;
    }
    least[i] = lo;
    best_most = std::min(best_most, hi);
  }
  // An entry is ruled out only when it is farther, at its nearest, than some
  // entry is at its farthest. The slack covers the single-precision rounding
  // of the distances the exact search compares (a few parts in 10^7).
  const double limit = best_most * (1.0 + 1e-5) + 1e-6;
  for (uint32_t i = 0; i < count; ++i)
    if (least[i] <= limit) kept.push_back(candidates_[first + i]);
}

uint32_t PaletteLookup::exact_nearest(uint32_t rgb, const std::vector<uint8_t>& among) const {
  const LabColor c = srgb_to_lab(unpack_rgb(rgb));
  uint32_t best = 0;
  float best_d = std::numeric_limits<float>::infinity();
  // In ascending palette order, so a strict < leaves ties to the earlier entry.
  for (uint8_t k : among) {
    const float dl = lab_[k].l - c.l, da = lab_[k].a - c.a, db = lab_[k].b - c.b;
    const float d = dl * dl + da * da + db * db;
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  }
  return best;
}

uint32_t PaletteLookup::classify_top(uint32_t cube) {
  const uint32_t width = 1u << kTopBits;
  const Rgb low{static_cast<uint8_t>((cube >> 10) << kTopBits),
                static_cast<uint8_t>(((cube >> 5) & 31) << kTopBits),
                static_cast<uint8_t>((cube & 31) << kTopBits)};
  const LabFrame frame = lab_frame_of_cube(low, width);
  scratch_.clear();
  keep_possible(frame.box(low, width), 0, static_cast<uint32_t>(lab_.size()), scratch_);
  if (scratch_.size() == 1) return kAnswer | scratch_[0];
  frames_.push_back(frame);
  return kSplit | new_children(static_cast<uint32_t>(frames_.size() - 1));
}

uint32_t PaletteLookup::new_children(uint32_t frame) {
  const auto children = static_cast<uint32_t>(nodes_.size());
  nodes_.resize(nodes_.size() + 8, kUnknown);
  // The children choose among what their parent kept, a shorter list at each level.
  blocks_.push_back(
      {frame, static_cast<uint32_t>(candidates_.size()), static_cast<uint32_t>(scratch_.size())});
  candidates_.insert(candidates_.end(), scratch_.begin(), scratch_.end());
  return children;
}

uint32_t PaletteLookup::classify(uint32_t block, uint32_t rgb, int bits) {
  const Block b = blocks_[block];
  const uint32_t width = 1u << bits;
  scratch_.clear();
  keep_possible(frames_[b.frame].box(cube_low(rgb, width), width), b.first, b.count, scratch_);
  if (scratch_.size() == 1) return kAnswer | scratch_[0];
  if (width == 1) return kAnswer | exact_nearest(rgb, scratch_);
  return kSplit | new_children(b.frame);
}

void PaletteLookup::nearest(const uint32_t* rgb, size_t count, uint8_t* out) {
  // Level by level over the whole batch: the loads of different colours do
  // not wait on one another, as a walk down the tree colour after colour does.
  pending_.clear();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t cube = top_cube_of(rgb[i]);
    uint32_t node = top_[cube];
    if (node == kUnknown) node = top_[cube] = classify_top(cube);
    if ((node & kTagMask) == kAnswer)
      out[i] = static_cast<uint8_t>(node);
    else
      pending_.push_back({static_cast<uint32_t>(i), node});
  }
  for (int bits = kTopBits - 1; !pending_.empty(); --bits) {
    size_t kept = 0;
    for (const auto& [i, parent] : pending_) {
      const uint32_t children = parent & ~kTagMask;
      const uint32_t at = children + child_of(rgb[i], bits);
      uint32_t node = nodes_[at];
      if (node == kUnknown) {
        node = classify(children / 8, rgb[i], bits);  // may grow nodes_
        nodes_[at] = node;
      }
      if ((node & kTagMask) == kAnswer)
        out[i] = static_cast<uint8_t>(node);
      else
        pending_[kept++] = {i, node};
    }
    pending_.resize(kept);
  }
}

}  // namespace kelvo
