// Flat backdrop detection from the border, and its removal.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "processor/processor.h"

namespace kelvo {

namespace {

constexpr float kEdgeMatchDistance = 15.0f;
constexpr float kDetectionRatio = 0.5f;
constexpr float kFringeDistance = 20.0f;

uint32_t pack_rgb(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }

float rgb_distance(const uint8_t* p, const std::array<uint8_t, 3>& c) {
  const float dr = static_cast<float>(p[0]) - c[0];
  const float dg = static_cast<float>(p[1]) - c[1];
  const float db = static_cast<float>(p[2]) - c[2];
  return std::sqrt(dr * dr + dg * dg + db * db);
}

// Border pixels in the fixed order: top and bottom of each column, then the
// left and right of each inner row. Fully transparent ones are skipped.
std::vector<uint32_t> border_samples(const RgbaImage& image) {
  std::vector<uint32_t> samples;
  const uint32_t w = image.width, h = image.height;
  samples.reserve(2 * static_cast<size_t>(w) + 2 * static_cast<size_t>(h));
  auto take = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = image.pixel(x, y);
    if (p[3] != 0) samples.push_back(pack_rgb(p));
  };
  for (uint32_t x = 0; x < w; ++x) {
    take(x, 0);
    take(x, h - 1);
  }
  for (uint32_t y = 1; y + 1 < h; ++y) {
    take(0, y);
    take(w - 1, y);
  }
  return samples;
}

}  // namespace

BackgroundDetectionResult detect_background(const RgbaImage& image) {
  if (image.width < 2 || image.height < 2) return {};
  const std::vector<uint32_t> samples = border_samples(image);
  if (samples.empty()) return {};

  std::unordered_map<uint32_t, uint32_t> counts;
  for (uint32_t c : samples) ++counts[c];
  uint32_t dominant = 0, best = 0;
  for (const auto& [color, count] : counts)
    if (count > best || (count == best && color < dominant)) {
      dominant = color;
      best = count;
    }
  const std::array<uint8_t, 3> rgb = {static_cast<uint8_t>(dominant >> 16),
                                      static_cast<uint8_t>(dominant >> 8), static_cast<uint8_t>(dominant)};
  uint32_t matching = 0;
  for (uint32_t c : samples) {
    const uint8_t p[3] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                          static_cast<uint8_t>(c)};
    if (rgb_distance(p, rgb) <= kEdgeMatchDistance) ++matching;
  }
  BackgroundDetectionResult r;
  r.confidence = static_cast<float>(matching) / static_cast<float>(samples.size());
  r.has_background = r.confidence >= kDetectionRatio;
  if (r.has_background) r.background_color = rgb;
  r.edge_pixel_count = static_cast<uint32_t>(samples.size());
  return r;
}

void remove_background(RgbaImage& image, const BackgroundSettings& settings) {
  if (image.width < 2 || image.height < 2) return;
  const BackgroundDetectionResult detection = detect_background(image);
  if (!detection.has_background) return;
  const std::array<uint8_t, 3> c = *detection.background_color;
  const float tolerance = static_cast<float>(settings.tolerance);
  const uint32_t w = image.width, h = image.height;

  // Marking reads colour and a non-zero alpha only, so clearing as we go
  // gives the same result as a separate mask.
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* p = image.pixel(0, y);
    for (uint32_t x = 0; x < w; ++x, p += 4)
      if (p[3] != 0 && rgb_distance(p, c) <= tolerance) p[3] = 0;
  }

  // Fringe: the neighbour test must see alpha as it was before this pass, so
  // the rows above and at the current position are kept as they were.
  std::vector<uint8_t> above(w), current(w), marks(w);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image.pixel(0, y);
    for (uint32_t x = 0; x < w; ++x) current[x] = row[static_cast<size_t>(x) * 4 + 3];
    const uint8_t* below = y + 1 < h ? image.pixel(0, y + 1) : nullptr;
    for (uint32_t x = 0; x < w; ++x) {
      marks[x] = 0;
      const uint8_t* p = row + static_cast<size_t>(x) * 4;
      if (current[x] == 0 || rgb_distance(p, c) > kFringeDistance) continue;
      const bool touches = (x > 0 && current[x - 1] == 0) || (x + 1 < w && current[x + 1] == 0) ||
                           (y > 0 && above[x] == 0) || (below && below[static_cast<size_t>(x) * 4 + 3] == 0);
      marks[x] = touches;
    }
    for (uint32_t x = 0; x < w; ++x)
      if (marks[x]) row[static_cast<size_t>(x) * 4 + 3] = 0;
    std::swap(above, current);
  }
}

}  // namespace kelvo
