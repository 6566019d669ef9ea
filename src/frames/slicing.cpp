// Cutting a generated sheet into its sprites: along a regular grid of rows ×
// columns, or by the parts that stand apart from the backdrop. The backdrop
// is transparency when most of the border is transparent, else the border's
// most common colour (a flat backdrop), with a tolerance for JPEG-like noise.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>

#include "frames/frames.h"

namespace kelvo {

std::vector<SliceRect> slice_regular(uint32_t width, uint32_t height, uint32_t rows, uint32_t columns) {
  std::vector<SliceRect> out;
  if (rows == 0 || columns == 0 || rows > height || columns > width) return out;
  const uint32_t cw = width / columns, ch = height / rows;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < columns; ++c) {
      const uint32_t x = c * cw, y = r * ch;
      out.push_back(SliceRect{x, y, c + 1 == columns ? width - x : cw, r + 1 == rows ? height - y : ch});
    }
  return out;
}

RgbaImage crop_image(const RgbaImage& image, const SliceRect& rect) {
  const uint32_t x0 = std::min(rect.x, image.width), y0 = std::min(rect.y, image.height);
  const uint32_t w = std::min(rect.width, image.width - x0), h = std::min(rect.height, image.height - y0);
  RgbaImage out = RgbaImage::uninitialized(w, h);
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(out.data() + static_cast<size_t>(y) * w * 4,
                image.data() + (static_cast<size_t>(y0 + y) * image.width + x0) * 4,
                static_cast<size_t>(w) * 4);
  return out;
}

namespace {

// Channel distance that still counts as the backdrop colour (JPEG ringing
// and mild noise stay well below it; sprite colours on a backdrop rarely do).
constexpr int kFlatTolerance = 40;
// Bits smaller than this share of the largest sprite are joined or dropped.
constexpr double kSmallShare = 1.0 / 20.0;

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
    if (p[3] < 128) continue;
    if (on_transparency) {
      mask[i] = 1;
      continue;
    }
    const int d = std::max({std::abs(p[0] - br), std::abs(p[1] - bg), std::abs(p[2] - bb)});
    mask[i] = d > kFlatTolerance;
  }
  return mask;
}

struct Part {
  int64_t x0, y0, x1, y1;  // inclusive bounds
  size_t pixels;
};

std::vector<Part> connected_parts(const std::vector<uint8_t>& mask, uint32_t w, uint32_t h) {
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
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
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

// Joins parts whose boxes come closer than `gap` until none do.
std::vector<Part> join_close(std::vector<Part> parts, int64_t gap) {
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < parts.size() && !changed; ++i)
      for (size_t j = i + 1; j < parts.size() && !changed; ++j)
        if (gap_between(parts[i], parts[j]) < gap) {
          parts[i] = joined(parts[i], parts[j]);
          parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(j));
          changed = true;
        }
  }
  return parts;
}

}  // namespace

std::vector<SliceRect> slice_components(const RgbaImage& image, uint32_t gap) {
  if (image.width == 0 || image.height == 0) return {};
  std::vector<Part> parts =
      join_close(connected_parts(foreground_mask(image), image.width, image.height), gap);
  size_t largest = 0;
  for (const Part& p : parts) largest = std::max(largest, p.pixels);
  std::vector<Part> sprites, bits;
  for (const Part& p : parts) (p.pixels < largest * kSmallShare ? bits : sprites).push_back(p);
  for (const Part& bit : bits) {
    size_t nearest = sprites.size();
    int64_t nearest_gap = std::max<int64_t>(4 * int64_t{gap}, 2);
    for (size_t i = 0; i < sprites.size(); ++i)
      if (int64_t g = gap_between(bit, sprites[i]); g <= nearest_gap) nearest_gap = g, nearest = i;
    if (nearest < sprites.size()) sprites[nearest] = joined(sprites[nearest], bit);
  }
  // Reading order: rows of sprites whose vertical spans overlap, left to right.
  std::sort(sprites.begin(), sprites.end(), [](const Part& a, const Part& b) { return a.y0 < b.y0; });
  std::vector<std::vector<Part>> rows;
  for (const Part& p : sprites) {
    if (!rows.empty()) {
      int64_t row_bottom = -1;
      for (const Part& q : rows.back()) row_bottom = std::max(row_bottom, q.y1);
      if (p.y0 <= row_bottom) {
        rows.back().push_back(p);
        continue;
      }
    }
    rows.push_back({p});
  }
  std::vector<SliceRect> out;
  for (auto& row : rows) {
    std::sort(row.begin(), row.end(), [](const Part& a, const Part& b) { return a.x0 < b.x0; });
    for (const Part& p : row)
      out.push_back(SliceRect{static_cast<uint32_t>(p.x0), static_cast<uint32_t>(p.y0),
                              static_cast<uint32_t>(p.x1 - p.x0 + 1),
                              static_cast<uint32_t>(p.y1 - p.y0 + 1)});
  }
  return out;
}

}  // namespace kelvo
