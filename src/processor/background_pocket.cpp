// Holes against pale parts of the drawing: an enclosed region within the
// model's tolerance is either the backdrop seen through the sprite (a ring's
// middle) or a highlight, a window pane, a patch of snow drawn close to the
// backdrop's colour. The backdrop seen through a hole has the border's
// colour on average and its grain; a drawn area sits off that colour by a
// few levels (more than the noise allows for so many pixels) or is smoother
// than a grainy backdrop.
#include <algorithm>
#include <cmath>

#include "processor/backdrop.h"

namespace kelvo {

namespace {

// The rim of a pocket carries the blur and JPEG ringing of the sprite around
// it; its inner pixels, this far from the rim, are the ones compared.
constexpr int kRimPixels = 2;
constexpr size_t kMinInner = 8;
// The mean of a hole lies this close to the backdrop's colour (RGB distance)
// plus the noise's standard error for the pixels counted: room for a
// gradient's fit and for compression, which shifts a region's mean by a few
// levels near the sprite.
constexpr float kMeanFloor = 6.0f;
constexpr float kMeanSigmas = 3.0f;
// A pocket this much smoother than a grainy backdrop is a drawn area.
constexpr float kGrainyBackdrop = 4.0f;
constexpr float kSmoothShare = 0.35f;

// The pocket's pixels at least `rim` 4-connected steps inside it.
std::vector<uint32_t> inner_pixels(const RgbaImage& image, const std::vector<uint32_t>& pocket, int rim) {
  const uint32_t w = image.width;
  uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  for (uint32_t i : pocket) {
    x0 = std::min(x0, i % w), x1 = std::max(x1, i % w);
    y0 = std::min(y0, i / w), y1 = std::max(y1, i / w);
  }
  const uint32_t bw = x1 - x0 + 3, bh = y1 - y0 + 3;  // a frame of one outside pixel
  std::vector<uint8_t> in(static_cast<size_t>(bw) * bh, 0);
  for (uint32_t i : pocket) in[static_cast<size_t>(i / w - y0 + 1) * bw + (i % w - x0 + 1)] = 1;
  std::vector<uint8_t> next(in.size());
  for (int step = 0; step < rim; ++step) {
    std::fill(next.begin(), next.end(), uint8_t{0});
    for (uint32_t y = 1; y + 1 < bh; ++y)
      for (uint32_t x = 1; x + 1 < bw; ++x) {
        const size_t k = static_cast<size_t>(y) * bw + x;
        next[k] = in[k] && in[k - 1] && in[k + 1] && in[k - bw] && in[k + bw];
      }
    std::swap(in, next);
  }
  std::vector<uint32_t> out;
  for (uint32_t y = 1; y + 1 < bh; ++y)
    for (uint32_t x = 1; x + 1 < bw; ++x)
      if (in[static_cast<size_t>(y) * bw + x]) out.push_back((y0 + y - 1) * w + (x0 + x - 1));
  return out;
}

}  // namespace

bool pocket_looks_like_backdrop(const RgbaImage& image, const BackdropModel& model,
                                const std::vector<uint32_t>& pocket) {
  if (pocket.empty()) return false;
  std::vector<uint32_t> inner;
  for (int rim = kRimPixels; rim >= 0; --rim) {
    inner = rim > 0 ? inner_pixels(image, pocket, rim) : pocket;
    if (inner.size() >= kMinInner) break;
  }
  const uint32_t w = image.width;
  std::array<double, 3> sum{}, sum2{};
  size_t n = 0;
  for (uint32_t i : inner) {
    const uint8_t* p = image.data() + static_cast<size_t>(i) * 4;
    if (p[3] == 0) continue;
    const auto r = backdrop_residual(model, i % w, i / w, p);
    if (!r) continue;
    for (int c = 0; c < 3; ++c) sum[c] += (*r)[c], sum2[c] += (*r)[c] * (*r)[c];
    ++n;
  }
  // Too few pixels the model can speak for: the region is judged by its
  // tolerance alone, as a hole.
  if (n < 4) return true;
  double mean2 = 0, variance = 0;
  for (int c = 0; c < 3; ++c) {
    const double m = sum[c] / static_cast<double>(n);
    mean2 += m * m;
    variance += std::max(0.0, sum2[c] / static_cast<double>(n) - m * m);
  }
  const float spread = static_cast<float>(std::sqrt(variance / 3.0));  // per channel
  if (model.noise >= kGrainyBackdrop && spread < kSmoothShare * model.noise) return false;
  const float standard_error = model.noise * std::sqrt(3.0f / static_cast<float>(n));
  return std::sqrt(mean2) <= kMeanFloor + kMeanSigmas * standard_error;
}

}  // namespace kelvo
