// Estimation of the backdrop model from the image's border: a robust plane
// per channel (flat when it does not slope), or the two tones of a
// checkerboard with its squares placed, each with the noise measured on the
// border so that the tolerance follows the image instead of a fixed number.
#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "processor/backdrop.h"

namespace kelvo {

namespace {

// A border wider than one pixel averages out the noise the fit measures, and
// two rings still fit in the smallest images worth cleaning.
constexpr uint32_t kBandWidth = 2;
// The model must explain this share of the opaque border to count as a backdrop.
constexpr float kMinCoverage = 0.5f;
// Border noise above this (per channel) is a textured tile, not a backdrop.
constexpr float kMaxNoise = 16.0f;
// A border that varies by more than this (per channel) is a drawn texture
// (see border_is_drawn_texture) when this share of it is a few exact
// colours, or when this share of its neighbours are exactly equal (cells of
// 2 pixels make half of them equal; generated noise almost none).
constexpr float kDrawnTextureMinNoise = 2.0f;
constexpr size_t kDrawnTextureColours = 16;
constexpr float kDrawnTextureShare = 0.8f;
constexpr float kDrawnBlockShare = 0.4f;
// Either way, this share of the neighbours that differ step by at least this
// much (per channel), as distinct shades do.
constexpr float kDrawnStep = 6.0f;
constexpr float kDrawnStepShare = 0.5f;
// Inliers lie within this many standard deviations (RGB distance), and never
// closer than the floor: JPEG often leaves flat areas exactly flat.
constexpr float kInlierSigmas = 4.5f;
constexpr float kInlierFloor = 10.0f;
constexpr int kNoiseRounds = 4;
// Tolerance: the 99th percentile of inlier distances with a margin, at least
// the floor that keeps 8-bit rounding and JPEG inside: compression leaves a
// flat border exactly flat yet moves the backdrop beside the sprite's edges by
// well over 8.
constexpr float kToleranceFloor = 16.0f;
constexpr float kToleranceCeiling = 120.0f;
// A slope smaller than this over the image is noise around a flat colour.
constexpr float kMinGradientSpan = 8.0f;
// Checkerboard: each tone must hold this share of the border, the tones must
// differ by this much, and the placed squares must agree this well.
constexpr float kMinToneShare = 0.15f;
constexpr float kMinToneDistance = 10.0f;
constexpr float kMinSquareAgreement = 0.9f;
constexpr uint32_t kMaxSquare = 128;
// Pixels this close to a square boundary may hold either tone or a blend.
constexpr float kSquareEdgeSlack = 1.5f;
// A sprite stands off its backdrop as one body: of the pixels the model does
// not explain, only the blended rim lies within this many tolerances of it,
// and nearly all of them hang together. When at least this share lies that
// close and no one piece holds nearly all of them, the image's shades run on
// past the tolerance in patches, as a texture's do (a stone floor's stones a
// shade lighter than its mortar, a lawn's tufts), and nothing stands off.
constexpr float kMarginalTolerances = 2.0f;
constexpr float kMaxMarginalShare = 0.5f;
constexpr float kOneBodyShare = 0.9f;

struct Sample {
  float x, y;
  std::array<float, 3> rgb;
};

std::vector<Sample> border_band(const RgbaImage& image, uint32_t* border_total) {
  const uint32_t w = image.width, h = image.height;
  const uint32_t band = std::min({kBandWidth, w / 2, h / 2});
  std::vector<Sample> out;
  uint32_t total = 0;
  for (uint32_t y = 0; y < h; ++y) {
    const bool edge_row = y < band || y >= h - band;
    for (uint32_t x = 0; x < w; ++x) {
      if (!edge_row && x == band) x = w - band;  // skip the inside of the row
      ++total;
      const uint8_t* p = image.pixel(x, y);
      if (p[3] < 128) continue;
      out.push_back({static_cast<float>(x),
                     static_cast<float>(y),
                     {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])}});
    }
  }
  *border_total = total;
  return out;
}

float median_of(std::vector<float> v) {
  if (v.empty()) return 0.0f;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  return v[mid];
}

float quantile_of(std::vector<float> v, float q) {
  if (v.empty()) return 0.0f;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<float>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

using Plane = std::array<std::array<float, 3>, 3>;  // [channel] = {c, slope x, slope y}

float plane_value(const Plane& plane, int c, float x, float y) {
  return plane[c][0] + plane[c][1] * x + plane[c][2] * y;
}

float distance_to(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

std::array<float, 3> plane_at(const Plane& plane, float x, float y) {
  return {plane_value(plane, 0, x, y), plane_value(plane, 1, x, y), plane_value(plane, 2, x, y)};
}

Plane flat_plane(const std::array<float, 3>& c) {
  Plane p{};
  for (int ch = 0; ch < 3; ++ch) p[ch] = {c[ch], 0.0f, 0.0f};
  return p;
}

std::array<float, 3> channel_medians(const std::vector<Sample>& samples, const std::vector<uint8_t>* keep) {
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) {
    std::vector<float> v;
    v.reserve(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
      if (!keep || (*keep)[i]) v.push_back(samples[i].rgb[c]);
    out[c] = median_of(std::move(v));
  }
  return out;
}

// Least squares of value = c + a·x + b·y over the kept samples, per channel;
// coordinates centred so the normal equations stay well conditioned.
Plane fit_plane(const std::vector<Sample>& samples, const std::vector<uint8_t>& keep) {
  double n = 0, sx = 0, sy = 0;
  for (size_t i = 0; i < samples.size(); ++i)
    if (keep[i]) {
      n += 1;
      sx += samples[i].x;
      sy += samples[i].y;
    }
  if (n < 3) return flat_plane(channel_medians(samples, &keep));
  const double mx = sx / n, my = sy / n;
  double xx = 0, xy = 0, yy = 0;
  std::array<double, 3> sv{}, xv{}, yv{};
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!keep[i]) continue;
    const double dx = samples[i].x - mx, dy = samples[i].y - my;
    xx += dx * dx;
    xy += dx * dy;
    yy += dy * dy;
    for (int c = 0; c < 3; ++c) {
      sv[c] += samples[i].rgb[c];
      xv[c] += dx * samples[i].rgb[c];
      yv[c] += dy * samples[i].rgb[c];
    }
  }
  const double det = xx * yy - xy * xy;
  Plane p{};
  for (int c = 0; c < 3; ++c) {
    double a = 0, b = 0;
    if (std::abs(det) > 1e-9 * std::max(1.0, xx * yy)) {
      a = (xv[c] * yy - yv[c] * xy) / det;
      b = (yv[c] * xx - xv[c] * xy) / det;
    }
    const double mean = sv[c] / n;
    p[c] = {static_cast<float>(mean - a * mx - b * my), static_cast<float>(a), static_cast<float>(b)};
  }
  return p;
}

struct Fit {
  BackdropModel model;
  std::vector<float> distances;  // per sample, to the model
};

// Noise, inliers, coverage and tolerance of a model from its sample distances
// and per-channel residuals.
void measure(Fit& fit, const std::vector<std::array<float, 3>>& residuals, size_t border_total) {
  std::vector<float> abs_res;
  abs_res.reserve(residuals.size() * 3);
  for (const auto& r : residuals)
    for (float v : r) abs_res.push_back(std::abs(v));
  // Half of the samples at most are sprite: the median residual is the backdrop's.
  float sigma = 1.4826f * median_of(abs_res);
  std::vector<float> inliers;
  // The standard deviation of the inliers, which the median understates on
  // JPEG's mostly flat blocks and on noise clipped at white (half of each
  // channel's samples at 255 exactly): the inliers are taken again with it
  // until they settle.
  for (int round = 0; round < kNoiseRounds; ++round) {
    const float limit = std::max(kInlierFloor, kInlierSigmas * std::sqrt(3.0f) * sigma);
    inliers.clear();
    double squares = 0;
    for (size_t i = 0; i < fit.distances.size(); ++i)
      if (fit.distances[i] <= limit) {
        inliers.push_back(fit.distances[i]);
        for (float v : residuals[i]) squares += static_cast<double>(v) * v;
      }
    if (inliers.empty()) break;
    const auto rms = static_cast<float>(std::sqrt(squares / (3.0 * static_cast<double>(inliers.size()))));
    const bool settled = std::abs(rms - sigma) < 0.05f * std::max(1.0f, sigma);
    sigma = rms;
    if (settled) break;
  }
  fit.model.noise = sigma;
  fit.model.coverage =
      border_total ? static_cast<float>(inliers.size()) / static_cast<float>(fit.distances.size()) : 0.0f;
  const float tol = std::clamp(1.2f * quantile_of(inliers, 0.99f) + 2.0f, kToleranceFloor, kToleranceCeiling);
  fit.model.tolerance = static_cast<uint8_t>(std::lround(tol));
}

Fit fit_plane_model(const std::vector<Sample>& samples, float w, float h, size_t border_total) {
  Plane plane = flat_plane(channel_medians(samples, nullptr));
  std::vector<uint8_t> keep(samples.size(), 1);
  std::vector<float> d(samples.size());
  // Reweighted fit: the sprite's pixels on the border drop out as the plane settles.
  for (int round = 0; round < 4; ++round) {
    for (size_t i = 0; i < samples.size(); ++i)
      d[i] = distance_to(samples[i].rgb, plane_at(plane, samples[i].x, samples[i].y));
    const float limit = std::max(12.0f, 2.5f * median_of(d));
    for (size_t i = 0; i < samples.size(); ++i) keep[i] = d[i] <= limit;
    plane = fit_plane(samples, keep);
  }
  float span = 0.0f;
  for (int c = 0; c < 3; ++c) span = std::max(span, std::abs(plane[c][1]) * w + std::abs(plane[c][2]) * h);
  Fit fit;
  fit.model.kind = span >= kMinGradientSpan ? BackdropKind::Gradient : BackdropKind::Flat;
  if (fit.model.kind == BackdropKind::Flat) plane = flat_plane(channel_medians(samples, &keep));
  fit.model.planes[0] = plane;
  std::vector<std::array<float, 3>> residuals(samples.size());
  fit.distances.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto expected = plane_at(plane, samples[i].x, samples[i].y);
    for (int c = 0; c < 3; ++c) residuals[i][c] = samples[i].rgb[c] - expected[c];
    fit.distances[i] = distance_to(samples[i].rgb, expected);
  }
  measure(fit, residuals, border_total);
  return fit;
}

float luminance(const std::array<float, 3>& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

// The square side along one line of labels: the median length of the runs
// that start and end inside the line.
std::vector<uint32_t> run_lengths(const std::vector<int>& labels) {
  std::vector<uint32_t> runs;
  size_t start = 0;
  bool first = true;
  for (size_t i = 1; i <= labels.size(); ++i) {
    if (i < labels.size() && labels[i] == labels[start]) continue;
    if (!first && i < labels.size() && labels[start] >= 0) runs.push_back(static_cast<uint32_t>(i - start));
    first = false;
    start = i;
  }
  return runs;
}

int tone_label(const std::array<float, 3>& rgb, const std::array<std::array<float, 3>, 2>& tones,
               float limit) {
  const float d0 = distance_to(rgb, tones[0]), d1 = distance_to(rgb, tones[1]);
  if (std::min(d0, d1) > limit) return -1;
  return d0 <= d1 ? 0 : 1;
}

int square_parity(float x, float y, float side, float ox, float oy) {
  const auto fx = static_cast<int64_t>(std::floor((x + 0.5f - ox) / side));
  const auto fy = static_cast<int64_t>(std::floor((y + 0.5f - oy) / side));
  return static_cast<int>((fx + fy) & 1);
}

// Places the squares: side from the runs along the top row and left column,
// corner and tone order by agreement with every labelled border sample.
void place_squares(BackdropModel& m, const std::vector<Sample>& samples, const std::vector<int>& labels) {
  // The samples come row by row, so the top row and left column are in order.
  std::vector<int> top, left;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i].y == 0.0f) top.push_back(labels[i]);
    if (samples[i].x == 0.0f) left.push_back(labels[i]);
  }
  std::vector<uint32_t> runs = run_lengths(top);
  const std::vector<uint32_t> more = run_lengths(left);
  runs.insert(runs.end(), more.begin(), more.end());
  if (runs.empty()) return;
  std::vector<float> as_float(runs.begin(), runs.end());
  const auto guess = static_cast<uint32_t>(std::lround(median_of(as_float)));
  if (guess < 2 || guess > kMaxSquare) return;

  // At most a few thousand samples decide the placement.
  const size_t stride = std::max<size_t>(1, samples.size() / 3000);
  float best = -1.0f;
  for (uint32_t side = guess > 2 ? guess - 1 : guess; side <= guess + 1; ++side) {
    for (uint32_t oy = 0; oy < side; ++oy)
      for (uint32_t ox = 0; ox < side; ++ox) {
        size_t agree = 0, counted = 0;
        for (size_t i = 0; i < samples.size(); i += stride) {
          if (labels[i] < 0) continue;
          ++counted;
          agree += square_parity(samples[i].x, samples[i].y, static_cast<float>(side), static_cast<float>(ox),
                                 static_cast<float>(oy)) == labels[i];
        }
        if (counted == 0) return;
        // The other tone order is the same placement shifted by one square.
        const float share = static_cast<float>(agree) / static_cast<float>(counted);
        const bool swapped = 1.0f - share > share;
        if (std::max(share, 1.0f - share) > best) {
          best = std::max(share, 1.0f - share);
          m.square = static_cast<float>(side);
          m.square_x = static_cast<float>(ox + (swapped ? side : 0));
          m.square_y = static_cast<float>(oy);
        }
      }
  }
  if (best < kMinSquareAgreement) m.square = 0.0f;
}

std::optional<Fit> fit_checker_model(const std::vector<Sample>& samples, size_t border_total) {
  if (samples.size() < 16) return std::nullopt;
  // Two-means on colour, seeded by the darkest and lightest samples.
  std::array<std::array<float, 3>, 2> tones{};
  {
    size_t lo = 0, hi = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
      if (luminance(samples[i].rgb) < luminance(samples[lo].rgb)) lo = i;
      if (luminance(samples[i].rgb) > luminance(samples[hi].rgb)) hi = i;
    }
    tones = {samples[lo].rgb, samples[hi].rgb};
  }
  std::vector<int> labels(samples.size(), 0);
  for (int round = 0; round < 8; ++round) {
    std::array<std::vector<float>, 6> members;
    for (size_t i = 0; i < samples.size(); ++i) {
      labels[i] = tone_label(samples[i].rgb, tones, 1e9f);
      for (int c = 0; c < 3; ++c) members[labels[i] * 3 + c].push_back(samples[i].rgb[c]);
    }
    for (int t = 0; t < 2; ++t)
      for (int c = 0; c < 3; ++c)
        if (!members[t * 3 + c].empty()) tones[t][c] = median_of(members[t * 3 + c]);
  }
  size_t count1 = 0;
  for (int l : labels) count1 += l == 1;
  const float share1 = static_cast<float>(count1) / static_cast<float>(samples.size());
  if (share1 < kMinToneShare || share1 > 1.0f - kMinToneShare) return std::nullopt;
  if (distance_to(tones[0], tones[1]) < kMinToneDistance) return std::nullopt;

  Fit fit;
  BackdropModel& m = fit.model;
  m.kind = BackdropKind::Checker;
  m.planes[0] = flat_plane(tones[0]);
  m.planes[1] = flat_plane(tones[1]);
  std::vector<std::array<float, 3>> residuals(samples.size());
  fit.distances.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto& t = tones[labels[i]];
    for (int c = 0; c < 3; ++c) residuals[i][c] = samples[i].rgb[c] - t[c];
    fit.distances[i] = distance_to(samples[i].rgb, t);
  }
  measure(fit, residuals, border_total);
  // Samples far from both tones are sprite, not a square of either tone.
  const float limit = std::max(kInlierFloor, kInlierSigmas * std::sqrt(3.0f) * m.noise);
  std::vector<int> placed(labels);
  for (size_t i = 0; i < samples.size(); ++i)
    if (fit.distances[i] > limit) placed[i] = -1;
  place_squares(m, samples, placed);
  // Fake transparency is squares on a lattice. Two tones that keep no lattice
  // are a sprite that touches the border on a plain backdrop (a black outline
  // on white), and a model of "anything between the tones" would erase the
  // sprite's every shade between them.
  if (m.square <= 0) return std::nullopt;
  return fit;
}

std::array<uint8_t, 3> to_bytes(const std::array<float, 3>& c) {
  std::array<uint8_t, 3> out{};
  for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(std::lround(std::clamp(c[i], 0.0f, 255.0f)));
  return out;
}

float distance_to_segment(const std::array<float, 3>& p, const std::array<float, 3>& a,
                          const std::array<float, 3>& b) {
  std::array<float, 3> ab{}, ap{};
  float len2 = 0, dot = 0;
  for (int c = 0; c < 3; ++c) {
    ab[c] = b[c] - a[c];
    ap[c] = p[c] - a[c];
    len2 += ab[c] * ab[c];
    dot += ab[c] * ap[c];
  }
  const float t = len2 > 0 ? std::clamp(dot / len2, 0.0f, 1.0f) : 0.0f;
  std::array<float, 3> q{};
  for (int c = 0; c < 3; ++c) q[c] = a[c] + t * ab[c];
  return distance_to(p, q);
}

// Whether a pixel's centre lies within the slack of a placed square's boundary.
bool near_square_boundary(const BackdropModel& model, float fx, float fy) {
  auto to_boundary = [&](float v, float origin) {
    const float u = (v + 0.5f - origin) / model.square;
    const float f = u - std::floor(u);
    return std::min(f, 1.0f - f) * model.square;
  };
  return std::min(to_boundary(fx, model.square_x), to_boundary(fy, model.square_y)) < kSquareEdgeSlack;
}

}  // namespace

std::array<float, 3> backdrop_color_at(const BackdropModel& model, uint32_t x, uint32_t y) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  int tone = 0;
  if (model.kind == BackdropKind::Checker && model.square > 0)
    tone = square_parity(fx, fy, model.square, model.square_x, model.square_y);
  return plane_at(model.planes[tone], fx, fy);
}

float backdrop_distance(const BackdropModel& model, uint32_t x, uint32_t y, const uint8_t* rgb) {
  const std::array<float, 3> p = {static_cast<float>(rgb[0]), static_cast<float>(rgb[1]),
                                  static_cast<float>(rgb[2])};
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  if (model.kind != BackdropKind::Checker) return distance_to(p, plane_at(model.planes[0], fx, fy));
  const auto a = plane_at(model.planes[0], fx, fy), b = plane_at(model.planes[1], fx, fy);
  if (model.square <= 0) return distance_to_segment(p, a, b);
  if (near_square_boundary(model, fx, fy)) return distance_to_segment(p, a, b);
  const int tone = square_parity(fx, fy, model.square, model.square_x, model.square_y);
  return distance_to(p, tone == 0 ? a : b);
}

// Whether the border's variation is drawn rather than generated. A tile
// that fills the image varies too, but as pixel art does: in a few exact
// colours, or in blocks of one colour when enlarged. A generator's noise and
// JPEG's ringing give nearly every pixel a colour of its own, different from
// its neighbour's. A border that varies more than rounding does yet is drawn
// is a tile, not a backdrop behind a sprite.
bool border_is_drawn_texture(const std::vector<Sample>& samples, const BackdropModel& model) {
  // Squares placed on a regular lattice are fake transparency however exact
  // their two tones; two tones found nowhere in particular vary enough.
  if (model.kind == BackdropKind::Checker && model.square > 0) return false;
  if (model.kind != BackdropKind::Checker && model.noise < kDrawnTextureMinNoise) return false;
  if (samples.empty()) return false;
  auto key = [](const Sample& s) {
    return (static_cast<uint32_t>(s.rgb[0]) << 16) | (static_cast<uint32_t>(s.rgb[1]) << 8) |
           static_cast<uint32_t>(s.rgb[2]);
  };
  // Neighbours along the border's rows: exactly equal, or a step between
  // shades. JPEG and smooth gradients change by a level or two at a time.
  uint32_t pairs = 0, equal = 0, steps = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    const Sample &a = samples[i - 1], &b = samples[i];
    if (b.y != a.y || b.x != a.x + 1) continue;
    ++pairs;
    const float jump = std::max(
        {std::abs(a.rgb[0] - b.rgb[0]), std::abs(a.rgb[1] - b.rgb[1]), std::abs(a.rgb[2] - b.rgb[2])});
    equal += jump == 0;
    steps += jump >= kDrawnStep;
  }
  if (pairs == 0 || static_cast<float>(steps) < kDrawnStepShare * static_cast<float>(pairs - equal))
    return false;
  if (static_cast<float>(equal) >= kDrawnBlockShare * static_cast<float>(pairs)) return true;
  // A few colours: the commonest make up most of the border.
  std::unordered_map<uint32_t, uint32_t> counts;
  for (const Sample& s : samples) ++counts[key(s)];
  std::vector<uint32_t> sizes;
  sizes.reserve(counts.size());
  for (const auto& [colour, count] : counts) sizes.push_back(count);
  const auto top = sizes.begin() + static_cast<std::ptrdiff_t>(std::min(kDrawnTextureColours, sizes.size()));
  std::partial_sort(sizes.begin(), top, sizes.end(), std::greater<>());
  return static_cast<float>(std::accumulate(sizes.begin(), top, uint64_t{0})) >=
         kDrawnTextureShare * static_cast<float>(samples.size());
}

std::optional<std::array<float, 3>> backdrop_residual(const BackdropModel& model, uint32_t x, uint32_t y,
                                                      const uint8_t* rgb) {
  if (model.kind == BackdropKind::None) return std::nullopt;
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  if (model.kind == BackdropKind::Checker) {
    // Near a square boundary the tone there is a blend of both, and without
    // placed squares it is unknown: neither says what the pixel should be.
    if (model.square <= 0 || near_square_boundary(model, fx, fy)) return std::nullopt;
  }
  const std::array<float, 3> expected = backdrop_color_at(model, x, y);
  return std::array<float, 3>{static_cast<float>(rgb[0]) - expected[0],
                              static_cast<float>(rgb[1]) - expected[1],
                              static_cast<float>(rgb[2]) - expected[2]};
}

namespace {

// The size of the largest 8-connected piece of marked pixels.
size_t largest_piece(std::vector<uint8_t>& marked, uint32_t w, uint32_t h) {
  size_t largest = 0;
  std::vector<uint32_t> stack;
  for (uint32_t s = 0; s < marked.size(); ++s) {
    if (!marked[s]) continue;
    size_t size = 0;
    marked[s] = 0;
    stack.push_back(s);
    while (!stack.empty()) {
      const uint32_t i = stack.back();
      stack.pop_back();
      ++size;
      const uint32_t x = i % w, y = i / w;
      for (uint32_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, h - 1); ++ny)
        for (uint32_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, w - 1); ++nx) {
          const uint32_t j = ny * w + nx;
          if (marked[j]) {
            marked[j] = 0;
            stack.push_back(j);
          }
        }
    }
    largest = std::max(largest, size);
  }
  return largest;
}

// Whether the pixels the model leaves are mostly just past its tolerance and
// scattered (see kMaxMarginalShare): flooding such an image eats into its art
// instead of setting a sprite free.
bool shades_run_past_tolerance(const RgbaImage& image, const BackdropModel& model) {
  const auto tolerance = static_cast<float>(model.tolerance);
  const uint32_t w = image.width, h = image.height;
  std::vector<uint8_t> unexplained_at(static_cast<size_t>(w) * h, 0);
  size_t marginal = 0, unexplained = 0;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* p = image.pixel(0, y);
    for (uint32_t x = 0; x < w; ++x, p += 4) {
      if (p[3] == 0) continue;
      const float d = backdrop_distance(model, x, y, p);
      if (d <= tolerance) continue;
      ++unexplained;
      unexplained_at[static_cast<size_t>(y) * w + x] = 1;
      marginal += d <= kMarginalTolerances * tolerance;
    }
  }
  if (unexplained == 0 || static_cast<float>(marginal) < kMaxMarginalShare * static_cast<float>(unexplained))
    return false;
  return static_cast<float>(largest_piece(unexplained_at, w, h)) <
         kOneBodyShare * static_cast<float>(unexplained);
}

}  // namespace

BackdropModel estimate_backdrop(const RgbaImage& image) {
  if (image.width < 4 || image.height < 4) return {};
  uint32_t border_total = 0;
  const std::vector<Sample> samples = border_band(image, &border_total);
  // A border mostly transparent already has no backdrop to remove.
  if (samples.size() * 2 < border_total) return {};
  const float w = static_cast<float>(image.width), h = static_cast<float>(image.height);

  Fit best = fit_plane_model(samples, w, h, border_total);
  // A checkerboard wins when it explains clearly more of the border than one
  // plane does, or as much with far less noise: a plane through two tones
  // calls the difference noise and then explains everything loosely.
  auto checker = fit_checker_model(samples, border_total);
  // A checkerboard also wins where the plane would be refused as too noisy
  // and it explains enough itself: compression blurs the squares' edges on
  // the border, so it explains a little less than the loose plane.
  if (checker && (checker->model.coverage >= best.model.coverage + 0.1f ||
                  (checker->model.coverage >= best.model.coverage - 0.05f &&
                   checker->model.noise < 0.5f * best.model.noise) ||
                  (best.model.noise > kMaxNoise && checker->model.noise <= kMaxNoise &&
                   checker->model.coverage >= kMinCoverage)))
    best = std::move(*checker);

  BackdropModel m = best.model;
  if (m.coverage < kMinCoverage || m.noise > kMaxNoise) return {};
  if (border_is_drawn_texture(samples, m)) return {};
  if (shades_run_past_tolerance(image, m)) return {};
  m.color = to_bytes(plane_at(m.planes[0], w / 2, h / 2));
  if (m.kind == BackdropKind::Checker) m.second_color = to_bytes(plane_at(m.planes[1], w / 2, h / 2));
  return m;
}

}  // namespace kelvo
