// What the palette library's files share: the counted colours of a set of
// images as L*a*b* points, and the nearest-colour search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Where the L*a*b* values of the cube of colours low + [0, width)³ lie.
LabBox lab_box_of_cube(Rgb low, uint32_t width);

// The nearest palette entry of 8-bit colours, the same answer as
// NearestSearch (Euclidean L*a*b* in single precision, ties to the earlier
// entry), fast on images of hundreds of thousands of colours. The colour
// cube is cut into cubes of 8³; the first colour met in a cube lists the
// entries that can be nearest to any colour of it (its Lab box against each
// entry's distance). A cube left with one entry answers every colour in it
// without a Lab conversion or a search. A cube left with several gets a
// table of its 512 colours' answers, each found once, when the colour first
// turns up, by its exact Lab and a search among those few entries: enlarged
// and noisy art repeats its colours a few times each, and a run of one
// colour is answered once.
class PaletteLookup {
 public:
  // `palette` holds 1-256 colours.
  explicit PaletteLookup(const std::vector<Rgb>& palette);
  // Gives every pixel with alpha above 0 of a row of RGBA pixels the RGB
  // of its nearest entry.
  void map_row(uint8_t* rgba, size_t width);

 private:
  // A top cube's node: kUnknown, an entry's index (kAnswer), or the number
  // of its table among the cubes with several candidates (kTable).
  static constexpr uint32_t kUnknown = 0xffffffffu;
  static constexpr uint32_t kAnswer = 0u << 30, kTable = 1u << 30, kTagMask = 3u << 30;

  // A cube with several candidates: candidates_[first, first + count), in
  // ascending palette order.
  struct MixedCube {
    uint32_t first, count;
  };

  // A pixel whose answer is in a table, and the opaque pixels of its colour
  // that follow it: the first pixel, the table, the colour's entry in it and
  // how many pixels the run holds.
  struct Pending {
    uint8_t* pixel;
    uint8_t* slot;
    uint32_t table;
    uint32_t run;
  };

  uint32_t classify_top(uint32_t cube);
  // Keeps those of the `count` entries at `among` (ascending) that can be
  // nearest to a colour in `box`.
  void keep_possible(const LabBox& box, const uint8_t* among, size_t count, std::vector<uint8_t>& kept) const;
  // The lowest colour of a cube of 2^bits colours a side, by its number.
  static Rgb cube_low(uint32_t cube, int bits);
  // The entries that can be nearest in a cube of 16³ colours, listed once.
  MixedCube super_candidates(uint32_t super);
  uint8_t* table_slot(uint32_t table, uint32_t rgb);
  // The answer of a colour in a cube with several candidates, found once.
  uint8_t answer_in_table(const Pending& p, uint32_t rgb);
  void paint(uint8_t* pixel, uint8_t entry) const {
    const Rgb& c = palette_[entry];
    pixel[0] = c[0];
    pixel[1] = c[1];
    pixel[2] = c[2];
  }
  uint8_t exact_nearest(uint32_t rgb, const MixedCube& cube) const;

  std::vector<Rgb> palette_;
  std::vector<LabColor> lab_;     // palette order
  std::vector<uint32_t> top_;     // one node per 8³ cube
  std::vector<MixedCube> super_;  // one candidate list per 16³ cube; none listed yet when empty
  std::vector<uint8_t> all_;      // every entry's index
  std::vector<MixedCube> mixed_;
  std::vector<uint8_t> candidates_;
  std::vector<uint8_t> scratch_;
  // 512 answers per table, kTablesPerChunk tables to a chunk (never moved
  // as more are added); kNotYet until found. kNotYet is also entry 255's
  // index, so `found_` (one bit per colour) tells the two apart.
  static constexpr uint8_t kNotYet = 0xff;
  static constexpr uint32_t kTablesPerChunk = 64;
  std::vector<std::unique_ptr<uint8_t[]>> answers_;
  std::vector<uint64_t> found_;
  std::vector<Pending> pending_;
};

}  // namespace kelvo
