// sRGB <-> CIE L*a*b* (D65) computed with + - * / only, so that every
// machine gets the same bits: libm's pow and cbrt are free to differ in the
// last bit between versions, and a palette chosen from such values could then
// differ too. CIEDE2000 is for measurements only and may use libm.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "palette/palette.h"
#include "palette/palette_internal.h"

namespace kelvo {

namespace {

// a^(1/5) for a in (0, 1] by Newton's method from above, a fixed number of steps.
double fifth_root(double a) {
  double y = 1.0;
  for (int i = 0; i < 60; ++i) {
    const double y2 = y * y;
    y = (4.0 * y + a / (y2 * y2)) / 5.0;
  }
  return y;
}

// The sRGB transfer function on a value v in [0, 1].
double decode_srgb(double v) {
  if (v <= 0.04045) return v / 12.92;
  const double x = (v + 0.055) / 1.055;
  // x^2.4 = x^2 * (x^2)^(1/5)
  const double x2 = x * x;
  return x2 * fifth_root(x2);
}

struct Tables {
  std::array<double, 256> linear;
  // linear value where the encoding of c rounds up to c + 1
  std::array<double, 255> upper;
  Tables() {
    for (int c = 0; c < 256; ++c) linear[c] = decode_srgb(c / 255.0);
    for (int c = 0; c < 255; ++c) upper[c] = decode_srgb((c + 0.5) / 255.0);
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

constexpr double kWhiteX = 0.95047, kWhiteZ = 1.08883;
constexpr double kEpsilon = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;

double lab_f(double t) { return t > kEpsilon ? cube_root(t) : (kKappa * t + 16.0) / 116.0; }

double lab_f_inverse(double f) {
  const double cube = f * f * f;
  return cube > kEpsilon ? cube : (116.0 * f - 16.0) / kKappa;
}

uint8_t encode_linear(double v) {
  const auto& u = tables().upper;
  return static_cast<uint8_t>(std::upper_bound(u.begin(), u.end(), v) - u.begin());
}

}  // namespace

double cube_root(double t) {
  if (!(t > 0.0)) return 0.0;
  // A first guess from the exponent bits (within a few per cent), then two
  // steps of Halley's method, which triples the correct digits each step.
  uint64_t bits = std::bit_cast<uint64_t>(t);
  bits = bits / 3 + 0x2A9F7893782DA1CEull;
  double y = std::bit_cast<double>(bits);
  for (int i = 0; i < 2; ++i) {
    const double y3 = y * y * y;
    y = y * (y3 + 2.0 * t) / (2.0 * y3 + t);
  }
  return y;
}

LabColor srgb_to_lab(Rgb c) {
  const auto& lin = tables().linear;
  const double r = lin[c[0]], g = lin[c[1]], b = lin[c[2]];
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / kWhiteX;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / kWhiteZ;
  const double fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return {static_cast<float>(116.0 * fy - 16.0), static_cast<float>(500.0 * (fx - fy)),
          static_cast<float>(200.0 * (fy - fz))};
}

Rgb lab_to_srgb(const LabColor& lab) {
  const double fy = (static_cast<double>(lab.l) + 16.0) / 116.0;
  const double fx = fy + lab.a / 500.0;
  const double fz = fy - lab.b / 200.0;
  const double x = lab_f_inverse(fx) * kWhiteX, y = lab_f_inverse(fy), z = lab_f_inverse(fz) * kWhiteZ;
  const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  const double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  return {encode_linear(r), encode_linear(g), encode_linear(b)};
}

double delta_e_2000(const LabColor& x, const LabColor& y) {
  constexpr double kPi = 3.14159265358979323846;
  const double l1 = x.l, a1 = x.a, b1 = x.b, l2 = y.l, a2 = y.a, b2 = y.b;
  const double c1 = std::hypot(a1, b1), c2 = std::hypot(a2, b2);
  const double c_mean = (c1 + c2) / 2.0;
  const double c7 = std::pow(c_mean, 7.0);
  const double g = 0.5 * (1.0 - std::sqrt(c7 / (c7 + 6103515625.0)));
  const double a1p = (1.0 + g) * a1, a2p = (1.0 + g) * a2;
  const double c1p = std::hypot(a1p, b1), c2p = std::hypot(a2p, b2);
  auto hue = [&](double b, double ap) {
    if (b == 0.0 && ap == 0.0) return 0.0;
    double h = std::atan2(b, ap) * 180.0 / kPi;
    return h < 0 ? h + 360.0 : h;
  };
  const double h1p = hue(b1, a1p), h2p = hue(b2, a2p);
  const double dlp = l2 - l1, dcp = c2p - c1p;
  double dhp = 0.0;
  if (c1p * c2p != 0.0) {
    dhp = h2p - h1p;
    if (dhp > 180.0) dhp -= 360.0;
    if (dhp < -180.0) dhp += 360.0;
  }
  const double dHp = 2.0 * std::sqrt(c1p * c2p) * std::sin(dhp * kPi / 360.0);
  const double lp = (l1 + l2) / 2.0, cp = (c1p + c2p) / 2.0;
  double hp = h1p + h2p;
  if (c1p * c2p != 0.0) {
    if (std::fabs(h1p - h2p) > 180.0) hp += (hp < 360.0) ? 360.0 : -360.0;
    hp /= 2.0;
  }
  const double t = 1.0 - 0.17 * std::cos((hp - 30.0) * kPi / 180.0) +
                   0.24 * std::cos(2.0 * hp * kPi / 180.0) + 0.32 * std::cos((3.0 * hp + 6.0) * kPi / 180.0) -
                   0.20 * std::cos((4.0 * hp - 63.0) * kPi / 180.0);
  const double d_theta = 30.0 * std::exp(-((hp - 275.0) / 25.0) * ((hp - 275.0) / 25.0));
  const double cp7 = std::pow(cp, 7.0);
  const double rc = 2.0 * std::sqrt(cp7 / (cp7 + 6103515625.0));
  const double sl = 1.0 + 0.015 * (lp - 50.0) * (lp - 50.0) / std::sqrt(20.0 + (lp - 50.0) * (lp - 50.0));
  const double sc = 1.0 + 0.045 * cp, sh = 1.0 + 0.015 * cp * t;
  const double rt = -std::sin(2.0 * d_theta * kPi / 180.0) * rc;
  const double tl = dlp / sl, tc = dcp / sc, th = dHp / sh;
  return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

}  // namespace kelvo
