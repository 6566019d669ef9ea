// Where the L*a*b* values of a cube of 8-bit sRGB colours can lie, by the
// mean value theorem: over the cube, every partial derivative of L*, a* and
// b* stays within an interval (the sRGB curve only steepens, the cube root
// only flattens), so Lab(c) = Lab(centre) + J·(c - centre) for a matrix J
// within those intervals. The mapping uses the boxes only to rule palette
// entries out; the chosen entry is still decided on the colour's exact Lab.
// They are computed with libm (pow, cbrt) and widened by a margin far above
// its last-bit differences and the rounding of srgb_to_lab's floats.
#include <algorithm>
#include <array>
#include <cmath>

#include "palette/palette_internal.h"

namespace kelvo {

namespace {

constexpr double kJunction = 0.04045;  // where the sRGB curve leaves its linear part
constexpr double kWhiteX = 0.95047, kWhiteZ = 1.08883;
constexpr double kEpsilon = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;

// Rows of the linear RGB -> XYZ matrix, X and Z divided by the white point.
constexpr std::array<double, 3> kToX = {0.4124564 / kWhiteX, 0.3575761 / kWhiteX, 0.1804375 / kWhiteX};
constexpr std::array<double, 3> kToY = {0.2126729, 0.7151522, 0.0721750};
constexpr std::array<double, 3> kToZ = {0.0193339 / kWhiteZ, 0.1191920 / kWhiteZ, 0.9503041 / kWhiteZ};

double decode(double v) { return v <= kJunction ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// The slope of the sRGB curve, which never falls as v grows (the power part
// starts slightly steeper than the linear part ends).
double decode_slope(double v) {
  return v <= kJunction ? 1.0 / 12.92 : 2.4 / 1.055 * std::pow((v + 0.055) / 1.055, 1.4);
}

// The curve at every half step of the 8-bit value (a cube's corners and
// centre), and its slope per step at every whole one: a lookup maps many
// cubes, and pow would be most of each box's cost.
struct CurveTables {
  std::array<double, 511> value;  // at (i / 2) / 255
  std::array<double, 256> slope;  // at i / 255, per step of the 8-bit value
  CurveTables() {
    for (int i = 0; i < 511; ++i) value[i] = decode(i / 510.0);
    for (int i = 0; i < 256; ++i) slope[i] = decode_slope(i / 255.0) / 255.0;
  }
};
const CurveTables& curve() {
  static const CurveTables tables;
  return tables;
}

double lab_f(double t) { return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0; }

// The slope of lab_f, which never grows with t: both pieces meet with the
// same slope, kKappa / 116.
double lab_f_slope(double t) {
  if (t <= kEpsilon) return kKappa / 116.0;
  const double root = std::cbrt(t);
  return 1.0 / (3.0 * root * root);
}

double dot(const std::array<double, 3>& row, const std::array<double, 3>& v) {
  return row[0] * v[0] + row[1] * v[1] + row[2] * v[2];
}

// The range of p * s - q * t for s in [s_lo, s_hi] and t in [t_lo, t_hi],
// all four non-negative.
std::array<double, 2> difference_range(double p, double s_lo, double s_hi, double q, double t_lo,
                                       double t_hi) {
  return {p * s_lo - q * t_hi, p * s_hi - q * t_lo};
}

double widen(double spread) { return spread * 1.001 + 1e-3; }

}  // namespace

LabBox lab_box_of_cube(Rgb low, uint32_t width) {
  const CurveTables& t = curve();
  const double half = (width - 1) / 2.0;
  std::array<double, 3> lo{}, hi{}, centre{}, slope_lo{}, slope_hi{};
  for (int j = 0; j < 3; ++j) {
    const uint32_t first = low[j], last = low[j] + width - 1;
    lo[j] = t.value[2 * first];
    hi[j] = t.value[2 * last];
    centre[j] = t.value[first + last];
    slope_lo[j] = t.slope[first];
    slope_hi[j] = t.slope[last];
  }
  // X, Y and Z grow with every channel, so their ranges are the corners'.
  const double fx_lo = lab_f_slope(dot(kToX, hi)), fx_hi = lab_f_slope(dot(kToX, lo));
  const double fy_lo = lab_f_slope(dot(kToY, hi)), fy_hi = lab_f_slope(dot(kToY, lo));
  const double fz_lo = lab_f_slope(dot(kToZ, hi)), fz_hi = lab_f_slope(dot(kToZ, lo));
  std::array<double, 3> spread{};
  for (int j = 0; j < 3; ++j) {
    // d(L, a, b)/d(linear channel j), as ranges.
    const std::array<std::array<double, 2>, 3> per_linear = {
        std::array<double, 2>{116.0 * kToY[j] * fy_lo, 116.0 * kToY[j] * fy_hi},
        difference_range(500.0 * kToX[j], fx_lo, fx_hi, 500.0 * kToY[j], fy_lo, fy_hi),
        difference_range(200.0 * kToY[j], fy_lo, fy_hi, 200.0 * kToZ[j], fz_lo, fz_hi)};
    for (int i = 0; i < 3; ++i) {
      // Times the curve's slope, which is never negative: the partial
      // derivative lies within these bounds over the whole cube, and a
      // colour is at most `half` steps from the centre along channel j.
      const auto [k_lo, k_hi] = per_linear[i];
      const double j_lo = std::min(k_lo * slope_lo[j], k_lo * slope_hi[j]);
      const double j_hi = std::max(k_hi * slope_lo[j], k_hi * slope_hi[j]);
      spread[i] += std::max(std::fabs(j_lo), std::fabs(j_hi)) * half;
    }
  }
  const double fx = lab_f(dot(kToX, centre)), fy = lab_f(dot(kToY, centre)), fz = lab_f(dot(kToZ, centre));
  LabBox box;
  box.centre = {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
  for (int i = 0; i < 3; ++i) box.half[i] = widen(spread[i]);
  return box;
}

}  // namespace kelvo
