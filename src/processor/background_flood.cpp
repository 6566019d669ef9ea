// The backdrop's removal by flooding: from every border pixel the model
// explains, through the pixels it explains (and those already transparent),
// 4-connected so that a diagonal gap in an outline does not let the flood in;
// then the enclosed regions it explains that are large enough to be a hole in
// the sprite (a ring's middle) rather than a light pixel of the drawing, and
// that look like the backdrop rather than a pale area drawn near its colour.
#include <vector>

#include "processor/backdrop.h"

namespace kelvo {

namespace {

enum : uint8_t { kKept = 0, kExplained = 1, kReached = 2 };

void clear_pixel(uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 0; }

// Grows a 4-connected region of `from`-marked pixels from `seed`, marking them
// `to`; returns the region's pixel indices.
std::vector<uint32_t> grow(std::vector<uint8_t>& marks, uint32_t w, uint32_t h, uint32_t seed, uint8_t from,
                           uint8_t to, std::vector<uint32_t>& stack) {
  std::vector<uint32_t> region;
  stack.clear();
  marks[seed] = to;
  stack.push_back(seed);
  while (!stack.empty()) {
    const uint32_t i = stack.back();
    stack.pop_back();
    region.push_back(i);
    const uint32_t x = i % w, y = i / w;
    auto visit = [&](uint32_t n) {
      if (marks[n] == from) {
        marks[n] = to;
        stack.push_back(n);
      }
    };
    if (x > 0) visit(i - 1);
    if (x + 1 < w) visit(i + 1);
    if (y > 0) visit(i - w);
    if (y + 1 < h) visit(i + w);
  }
  return region;
}

}  // namespace

uint32_t flood_backdrop(RgbaImage& image, const BackdropModel& model, float tolerance,
                        uint32_t min_pocket_area, uint32_t* removed) {
  *removed = 0;
  if (model.kind == BackdropKind::None || image.width == 0 || image.height == 0) return 0;
  const uint32_t w = image.width, h = image.height;
  std::vector<uint8_t> marks(static_cast<size_t>(w) * h, kKept);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* p = image.pixel(0, y);
    for (uint32_t x = 0; x < w; ++x, p += 4)
      if (p[3] == 0 || backdrop_distance(model, x, y, p) <= tolerance)
        marks[static_cast<size_t>(y) * w + x] = kExplained;
  }

  std::vector<uint32_t> stack;
  auto seed = [&](uint32_t x, uint32_t y) {
    const uint32_t i = y * w + x;
    if (marks[i] == kExplained) grow(marks, w, h, i, kExplained, kReached, stack);
  };
  for (uint32_t x = 0; x < w; ++x) {
    seed(x, 0);
    seed(x, h - 1);
  }
  for (uint32_t y = 0; y < h; ++y) {
    seed(0, y);
    seed(w - 1, y);
  }

  uint8_t* data = image.data();
  uint32_t pockets = 0;
  for (uint32_t i = 0; i < w * h; ++i) {
    if (marks[i] == kReached) {
      if (data[static_cast<size_t>(i) * 4 + 3] != 0) ++*removed;
      clear_pixel(data + static_cast<size_t>(i) * 4);
    } else if (marks[i] == kExplained) {
      const std::vector<uint32_t> pocket = grow(marks, w, h, i, kExplained, kKept + 3, stack);
      if (pocket.size() < min_pocket_area) continue;
      // A pocket that is transparent already is no new hole.
      uint32_t opaque = 0;
      for (uint32_t j : pocket) opaque += data[static_cast<size_t>(j) * 4 + 3] != 0;
      if (opaque == 0 || !pocket_looks_like_backdrop(image, model, pocket)) continue;
      ++pockets;
      *removed += opaque;
      for (uint32_t j : pocket) clear_pixel(data + static_cast<size_t>(j) * 4);
    }
  }
  return pockets;
}

}  // namespace kelvo
