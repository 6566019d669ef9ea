// What the palette library's files share: the counted colours of a set of
// images as L*a*b* points, and the nearest-colour search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "palette/palette.h"

namespace kelvo {

// t^(1/3) for t >= 0 with + - * / only.
double cube_root(double t);

inline uint32_t pack_rgb(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }
inline Rgb unpack_rgb(uint32_t v) {
  return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

struct CountedColor {
  uint32_t rgb;
  uint64_t count;
};

// The distinct colours of the pixels with alpha above 0, ascending by RGB;
// `mask` keeps only some bits of each colour (all by default). Counting stops
// with nothing when more than `max_distinct` colours turn up.
std::vector<CountedColor> count_colors(const std::vector<const RgbaImage*>& images, uint32_t mask = 0xffffff,
                                       size_t max_distinct = SIZE_MAX, bool* overflowed = nullptr);

// The colours to choose a palette from: exact, unless there are more than a
// million (a photo's could fill gigabytes of counts); then counted on 6 bits
// per channel, and the palette chosen from those bins is applied to the
// exact colours.
std::vector<CountedColor> colors_for_choosing(const std::vector<const RgbaImage*>& images);

// A weighted point in L*a*b*: one colour, or the mean of colours binned together.
struct LabPoint {
  double l, a, b;
  double weight;
};

inline double squared_distance(const LabPoint& p, const LabPoint& q) {
  const double dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
  return dl * dl + da * da + db * db;
}

// The points of the counted colours. Beyond `max_points` distinct colours,
// colours sharing their upper bits are binned (weighted mean), coarser until
// at most `max_points` remain: enough for choosing a palette, which is then
// applied to the exact colours.
std::vector<LabPoint> lab_points(const std::vector<CountedColor>& colors, size_t max_points);

// Nearest-colour search over a palette in L*a*b*.
class NearestSearch {
 public:
  explicit NearestSearch(const std::vector<Rgb>& palette);
  // Index of the nearest entry; ties go to the earlier one.
  uint32_t nearest(const LabColor& c) const;
  size_t size() const { return l_.size(); }

 private:
  // Entries sorted by lightness: the search starts at the pixel's lightness
  // and stops on each side once the lightness difference alone is farther
  // than the best found, so it looks at a few entries, not all.
  std::vector<float> l_, a_, b_;
  std::vector<uint32_t> index_;  // palette index of each sorted entry
};

// Where the L*a*b* values of a cube of colours lie: within `half` of
// `centre` on each axis (a bound, a little wider than the truth).
struct LabBox {
  std::array<double, 3> centre;
  std::array<double, 3> half;
};

// The L*a*b* of a cube of colours low + [0, width)³ as its centre's plus a
// linear part, with the partial derivatives (per step of an 8-bit channel)
// known within `slope` ± `slack` over the whole cube.
struct LabFrame {
  std::array<double, 3> centre_rgb;
  std::array<double, 3> centre_lab;
  std::array<std::array<double, 3>, 3> slope;  // [L, a, b][r, g, b]
  std::array<std::array<double, 3>, 3> slack;
  // The box of a smaller cube inside the frame's (width 1: one colour).
  LabBox box(Rgb low, uint32_t width) const;
};
LabFrame lab_frame_of_cube(Rgb low, uint32_t width);

// The nearest palette entry of 8-bit colours, the same answer as
// NearestSearch (Euclidean L*a*b* in single precision, ties to the earlier
// entry), fast on images of hundreds of thousands of colours. The colour
// cube is cut into cubes of 8³, cut again in eight where more than one entry
// can be nearest, down to single colours. A cube's first colour lists the
// entries that can be nearest to any colour of it (its Lab box against each
// entry's distance); a cube left with one entry answers every colour in it
// without a Lab conversion or a search. Only colours whose box still leaves
// several entries get their exact Lab and a search among those few.
class PaletteLookup {
 public:
  // `palette` holds 1-256 colours.
  explicit PaletteLookup(const std::vector<Rgb>& palette);
  // The nearest entries of `count` colours, written to `out`. A batch at a
  // time, not colour by colour, so that the table loads overlap.
  void nearest(const uint32_t* rgb, size_t count, uint8_t* out);

 private:
  // A node: kUnknown, an entry's index (kAnswer), or where its eight
  // children start in `nodes_` (kSplit).
  static constexpr uint32_t kUnknown = 0xffffffffu;
  static constexpr uint32_t kAnswer = 0u << 30, kSplit = 1u << 30, kTagMask = 3u << 30;

  // Eight children: their top cube's frame and the entries they choose
  // among (candidates_[first, first + count), ascending palette index).
  struct Block {
    uint32_t frame, first, count;
  };

  uint32_t classify_top(uint32_t cube);
  // The node of the cube of 2^bits colours a side holding `rgb`, a child in
  // `block` (the eight children starting at nodes_[8 * block]).
  // Splitting hands the entries kept (in scratch_) to the new children.
  uint32_t classify(uint32_t block, uint32_t rgb, int bits);
  uint32_t new_children(uint32_t frame);
  // Keeps the entries of candidates_[first, first + count) that can be
  // nearest to a colour in `box`, appending them to `kept`.
  void keep_possible(const LabBox& box, uint32_t first, uint32_t count, std::vector<uint8_t>& kept) const;
  uint32_t exact_nearest(uint32_t rgb, const std::vector<uint8_t>& among) const;

  std::vector<Rgb> palette_;
  std::vector<LabColor> lab_;  // palette order
  std::vector<uint32_t> top_;  // one node per 8³ cube
  std::vector<uint32_t> nodes_;
  std::vector<LabFrame> frames_;
  std::vector<Block> blocks_;
  std::vector<uint8_t> candidates_;
  std::vector<uint8_t> scratch_;
  std::vector<std::pair<uint32_t, uint32_t>> pending_;  // (position in the batch, node)
};

}  // namespace kelvo
