// What the palette library's files share: the counted colours of a set of
// images as L*a*b* points, and the nearest-colour search.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace kelvo
