// The nearest palette entry of 8-bit colours, pruned per cube of the colour
// cube (see PaletteLookup in palette_internal.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "palette/palette_internal.h"

namespace kelvo {

namespace {

constexpr int kTopBits = 3;    // top cubes of 8³ colours: 32768 of them
constexpr int kSuperBits = 4;  // cubes of 16³ colours, 8 top cubes each
constexpr uint32_t kCubeColors = 1u << (3 * kTopBits);

uint32_t top_cube_of(uint32_t rgb) {
  return ((rgb >> (16 + kTopBits)) << 10) | (((rgb >> (8 + kTopBits)) & 31) << 5) | ((rgb >> kTopBits) & 31);
}

uint32_t super_cube_of(uint32_t top_cube) {
  constexpr int shift = kSuperBits - kTopBits, side = 8 - kTopBits;
  constexpr uint32_t mask = (1u << side) - 1;
  return ((top_cube >> (2 * side + shift)) << (2 * (8 - kSuperBits))) |
         (((top_cube >> side) & mask) >> shift << (8 - kSuperBits)) | ((top_cube & mask) >> shift);
}

// The colour's place among the 512 of its top cube: the low bits of each channel.
uint32_t place_in_cube(uint32_t rgb) {
  constexpr uint32_t low = (1u << kTopBits) - 1;
  return (((rgb >> 16) & low) << (2 * kTopBits)) | (((rgb >> 8) & low) << kTopBits) | (rgb & low);
}

}  // namespace

PaletteLookup::PaletteLookup(const std::vector<Rgb>& palette)
    : palette_(palette),
      top_(size_t{1} << (3 * (8 - kTopBits)), kUnknown),
      super_(size_t{1} << (3 * (8 - kSuperBits)), MixedCube{0, 0}) {
  lab_.reserve(palette.size());
  for (uint32_t k = 0; k < palette.size(); ++k) {
    lab_.push_back(srgb_to_lab(palette[k]));
    all_.push_back(static_cast<uint8_t>(k));
  }
}

void PaletteLookup::keep_possible(const LabBox& box, const uint8_t* among, size_t count,
                                  std::vector<uint8_t>& kept) const {
  // Squared distances from each entry to the box: the least and the most.
  std::array<double, kMaxPaletteColors> least;
  double best_most = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < count; ++i) {
    const LabColor& p = lab_[among[i]];
    const double q[3] = {p.l, p.a, p.b};
    double lo = 0, hi = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const double off = std::fabs(q[axis] - box.centre[axis]);
      const double gap = off - box.half[axis], far = off + box.half[axis];
      // max(gap, 0) exactly, without a branch the processor would mispredict.
      const double near = (gap + std::fabs(gap)) * 0.5;
      lo += near * near;
      hi += far * far;
    }
    least[i] = lo;
    best_most = hi < best_most ? hi : best_most;
  }
  // An entry is ruled out only when it is farther, at its nearest, than some
  // entry is at its farthest. The slack covers the single-precision rounding
  // of the distances the exact search compares (a few parts in 10^7).
  const double limit = best_most * (1.0 + 1e-5) + 1e-6;
  for (size_t i = 0; i < count; ++i)
    if (least[i] <= limit) kept.push_back(among[i]);
}

Rgb PaletteLookup::cube_low(uint32_t cube, int bits) {
  const int side_bits = 8 - bits;
  const uint32_t side = (1u << side_bits) - 1;
  return {static_cast<uint8_t>((cube >> (2 * side_bits)) << bits),
          static_cast<uint8_t>(((cube >> side_bits) & side) << bits),
          static_cast<uint8_t>((cube & side) << bits)};
}

PaletteLookup::MixedCube PaletteLookup::super_candidates(uint32_t super) {
  MixedCube& list = super_[super];
  if (list.count == 0) {
    scratch_.clear();
    keep_possible(lab_box_of_cube(cube_low(super, kSuperBits), 1u << kSuperBits), all_.data(), all_.size(),
                  scratch_);
    list = {static_cast<uint32_t>(candidates_.size()), static_cast<uint32_t>(scratch_.size())};
    candidates_.insert(candidates_.end(), scratch_.begin(), scratch_.end());
  }
  return list;
}

uint32_t PaletteLookup::classify_top(uint32_t cube) {
  // Among the entries the enclosing larger cube kept: a much shorter list
  // than the palette for most cubes.
  const MixedCube among = super_candidates(super_cube_of(cube));
  scratch_.clear();
  keep_possible(lab_box_of_cube(cube_low(cube, kTopBits), 1u << kTopBits), candidates_.data() + among.first,
                among.count, scratch_);
  if (scratch_.size() == 1) return kAnswer | scratch_[0];
  mixed_.push_back({static_cast<uint32_t>(candidates_.size()), static_cast<uint32_t>(scratch_.size())});
  candidates_.insert(candidates_.end(), scratch_.begin(), scratch_.end());
  const auto table = static_cast<uint32_t>(mixed_.size() - 1);
  if (table % kTablesPerChunk == 0) {
    answers_.push_back(std::make_unique_for_overwrite<uint8_t[]>(size_t{kTablesPerChunk} * kCubeColors));
    std::fill_n(answers_.back().get(), size_t{kTablesPerChunk} * kCubeColors, kNotYet);
  }
  found_.resize(found_.size() + kCubeColors / 64, 0);
  return kTable | table;
}

uint8_t PaletteLookup::exact_nearest(uint32_t rgb, const MixedCube& cube) const {
  const LabColor c = srgb_to_lab(unpack_rgb(rgb));
  uint8_t best = 0;
  float best_d = std::numeric_limits<float>::infinity();
  // In ascending palette order, so a strict < leaves ties to the earlier entry.
  for (uint32_t i = cube.first; i < cube.first + cube.count; ++i) {
    const uint8_t k = candidates_[i];
    const float dl = lab_[k].l - c.l, da = lab_[k].a - c.a, db = lab_[k].b - c.b;
    const float d = dl * dl + da * da + db * db;
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  }
  return best;
}

uint8_t* PaletteLookup::table_slot(uint32_t table, uint32_t rgb) {
  const size_t at = size_t{table} * kCubeColors + place_in_cube(rgb);
  return &answers_[table / kTablesPerChunk][at % (size_t{kTablesPerChunk} * kCubeColors)];
}

uint8_t PaletteLookup::answer_in_table(const Pending& p, uint32_t rgb) {
  if (*p.slot != kNotYet) return *p.slot;
  if (lab_.size() == kMaxPaletteColors) {  // kNotYet may be entry 255's answer
    const size_t at = size_t{p.table} * kCubeColors + place_in_cube(rgb);
    uint64_t& word = found_[at / 64];
    const uint64_t bit = uint64_t{1} << (at % 64);
    if (word & bit) return *p.slot;
    word |= bit;
  }
  return *p.slot = exact_nearest(rgb, mixed_[p.table]);
}

void PaletteLookup::map_row(uint8_t* rgba, size_t width) {
  // Two passes over the row. The first paints the pixels whose top cube has
  // one entry and asks for the table entries of the others, the second
  // reads those, so that their loads overlap instead of each waiting for the
  // one before. A run of one colour is looked up once.
  pending_.clear();
  bool in_run = false;  // the pixel before was opaque; its colour is last_rgb
  uint32_t last_rgb = 0, last_node = 0;
  for (size_t x = 0; x < width; ++x) {
    uint8_t* pixel = rgba + 4 * x;
    if (pixel[3] == 0) {
      in_run = false;
      continue;
    }
    const uint32_t rgb = pack_rgb(pixel);
    if (in_run && rgb == last_rgb) {
      if ((last_node & kTagMask) == kAnswer)
        paint(pixel, static_cast<uint8_t>(last_node));
      else
        ++pending_.back().run;
      continue;
    }
    const uint32_t cube = top_cube_of(rgb);
    uint32_t node = top_[cube];
    if (node == kUnknown) node = top_[cube] = classify_top(cube);
    in_run = true;
    last_rgb = rgb;
    last_node = node;
    if ((node & kTagMask) == kAnswer) {
      paint(pixel, static_cast<uint8_t>(node));
    } else {
      const uint32_t table = node & ~kTagMask;
      uint8_t* slot = table_slot(table, rgb);
      __builtin_prefetch(slot);
      pending_.push_back({pixel, slot, table, 1});
    }
  }
  // In row order: a colour's later pixels read what its first one found.
  for (const Pending& p : pending_) {
    const uint8_t entry = answer_in_table(p, pack_rgb(p.pixel));
    for (uint32_t i = 0; i < p.run; ++i) paint(p.pixel + 4 * i, entry);
  }
}

}  // namespace kelvo
