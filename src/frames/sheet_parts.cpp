// The foreground of a sheet and its connected parts: what slicing groups
// into sprites.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

#include "frames/sheet_internal.h"

namespace kelvo::sheet {

namespace {

// Channel distance that still counts as the backdrop colour (JPEG ringing
// and mild noise stay well below it; sprite colours on a backdrop rarely do).
constexpr int kFlatTolerance = 40;
// On transparency, faint pixels count too: glows, smoke and shadows are
// sprites or parts of sprites, often drawn at a quarter of full alpha or less.
constexpr uint8_t kFaintAlpha = 32;

}  // namespace

std::vector<uint8_t> foreground_mask(const RgbaImage& image) {
  const uint32_t w = image.width, h = image.height;
  std::vector<const uint8_t*> border;
  for (uint32_t x = 0; x < w; ++x) {
    border.push_back(image.data() + static_cast<size_t>(x) * 4);
    border.push_back(image.data() + (static_cast<size_t>(h - 1) * w + x) * 4);
  }
  for (uint32_t y = 0; y < h; ++y) {
    border.push_back(image.data() + static_cast<size_t>(y) * w * 4);
    border.push_back(image.data() + (static_cast<size_t>(y) * w + w - 1) * 4);
  }
  size_t transparent = 0;
  std::map<uint32_t, size_t> counts;
  for (const uint8_t* p : border) {
    if (p[3] < 128)
      ++transparent;
    else
      ++counts[(uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]];
  }
  std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
  const bool on_transparency = transparent * 2 >= border.size() || counts.empty();
  uint32_t backdrop = 0;
  size_t best = 0;
  for (const auto& [rgb, n] : counts)
    if (n > best) best = n, backdrop = rgb;
  const int br = backdrop >> 16, bg = (backdrop >> 8) & 255, bb = backdrop & 255;
  for (size_t i = 0; i < mask.size(); ++i) {
    const uint8_t* p = image.data() + i * 4;
    if (on_transparency) {
      mask[i] = p[3] >= kFaintAlpha;
      continue;
    }
    if (p[3] < 128) continue;
    const int d = std::max({std::abs(p[0] - br), std::abs(p[1] - bg), std::abs(p[2] - bb)});
    mask[i] = d > kFlatTolerance;
  }
  return mask;
}

std::vector<Part> connected_parts(const std::vector<uint8_t>& mask, uint32_t w, uint32_t h, uint32_t reach) {
  const int r = static_cast<int>(std::max<uint32_t>(reach, 1));
  std::vector<int32_t> label(mask.size(), -1);
  std::vector<Part> parts;
  std::vector<size_t> stack;
  for (size_t start = 0; start < mask.size(); ++start) {
    if (!mask[start] || label[start] >= 0) continue;
    const int32_t id = static_cast<int32_t>(parts.size());
    Part part{INT64_MAX, INT64_MAX, -1, -1, 0};
    stack.push_back(start);
    label[start] = id;
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      const int64_t x = static_cast<int64_t>(i % w), y = static_cast<int64_t>(i / w);
      part.x0 = std::min(part.x0, x), part.x1 = std::max(part.x1, x);
      part.y0 = std::min(part.y0, y), part.y1 = std::max(part.y1, y);
      ++part.pixels;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const int64_t nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const size_t j = static_cast<size_t>(ny) * w + static_cast<size_t>(nx);
          if (mask[j] && label[j] < 0) label[j] = id, stack.push_back(j);
        }
    }
    parts.push_back(part);
  }
  return parts;
}

int64_t gap_between(const Part& a, const Part& b) {
  const int64_t gx = std::max<int64_t>({0, b.x0 - a.x1 - 1, a.x0 - b.x1 - 1});
  const int64_t gy = std::max<int64_t>({0, b.y0 - a.y1 - 1, a.y0 - b.y1 - 1});
  return std::max(gx, gy);
}

Part joined(const Part& a, const Part& b) {
  return Part{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1),
              a.pixels + b.pixels};
}

}  // namespace kelvo::sheet
