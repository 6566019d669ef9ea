/*
 * Turns an atlas into test sprites on which a grid finder can be judged fairly. cut_sprites
 * flood-fills the visible pixels into boxes, crops a small box whole, slices a larger one into
 * tiles and trims them, then passes each candidate through usable. That filter checks the side
 * lengths before it scans pixels, so the costlier tests see only small images. No state outlives a
 * call, and the sprites come out in the scan order of their groups.
 */
#include "sprites.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

namespace kelvo::accuracy {

namespace {

// kMaxSide has two jobs: it is the largest sprite accepted, and the box size above which
// cut_sprites switches to tiles.
constexpr uint32_t kMinSide = 8, kMaxSide = 64, kTile = 32;

struct Box {
  uint32_t x0, y0, x1, y1;  // inclusive
};

// Bounding boxes of 8-connected groups of pixels with alpha above 0.
std::vector<Box> components(const RgbaImage& atlas) {
  const uint32_t w = atlas.width, h = atlas.height;
  std::vector<uint8_t> seen(static_cast<size_t>(w) * h, 0);
  std::vector<Box> boxes;
  // An explicit stack rather than recursion, because one group can cover the whole atlas and the
  // depth would grow with its pixel count.
  std::vector<std::pair<uint32_t, uint32_t>> stack;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      if (seen[size_t{y} * w + x] || atlas.alpha(x, y) == 0) continue;
      Box b{x, y, x, y};
      stack.push_back({x, y});
      seen[size_t{y} * w + x] = 1;
      while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        stack.pop_back();
        b.x0 = std::min(b.x0, cx), b.x1 = std::max(b.x1, cx);
        b.y0 = std::min(b.y0, cy), b.y1 = std::max(b.y1, cy);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Widened to signed 64 bits so that column 0 with dx = -1 gives -1 and fails the range
            // test, where uint32_t would wrap.
            const int64_t nx = int64_t{cx} + dx, ny = int64_t{cy} + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            const size_t i = static_cast<size_t>(ny) * w + static_cast<size_t>(nx);
            if (seen[i] || atlas.alpha(nx, ny) == 0) continue;
            // Marked when pushed, not when popped: otherwise several neighbours could push the
            // same pixel before it is handled.
            seen[i] = 1;
            stack.push_back({static_cast<uint32_t>(nx), static_cast<uint32_t>(ny)});
          }
      }
      boxes.push_back(b);
    }
  return boxes;
}

// Counts distinct four-byte pixels, so one RGB at two alphas is two colours. Pixels with alpha 0
// are left out, whatever colour they hide. The count stops at 4, which is all that usable asks
// for.
size_t colour_count(const RgbaImage& sprite) {
  std::set<uint32_t> colours;
  for (uint32_t y = 0; y < sprite.height; ++y)
    for (uint32_t x = 0; x < sprite.width; ++x) {
      uint32_t c;
      std::memcpy(&c, sprite.pixel(x, y), 4);
      if (sprite.alpha(x, y) != 0) colours.insert(c);
      if (colours.size() >= 4) return colours.size();
    }
  return colours.size();
}

RgbaImage trimmed(const RgbaImage& image) {
  // The bounds start inverted: a 32-pixel tile with nothing visible keeps x0 = 32 above x1 = 0,
  // which the test below turns into an empty image.
  uint32_t x0 = image.width, y0 = image.height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      if (image.alpha(x, y) != 0) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = y;
  if (x0 > x1) return RgbaImage{};
  return image.crop(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// A colour step a viewer sees at a glance (summed over the premultiplied
// channels), and how many column and row boundaries must show one: fewer,
// and the sprite's own grid cannot be seen along that axis (a dark tile of
// near-black shades, a single stripe), so the case would measure the
// sprite, not the finder.
constexpr int kVisibleStep = 48;
constexpr uint32_t kVisibleBoundaries = 3;

// Weighting by alpha makes two fully transparent pixels equal whatever RGB they hold. Opaque black
// against opaque (20, 20, 20) gives 60, which passes kVisibleStep; against (15, 15, 15) it gives
// 45, which does not.
int premultiplied_step(const uint8_t* a, const uint8_t* b) {
  int sum = std::abs(int{a[3]} - int{b[3]});
  for (int c = 0; c < 3; ++c) sum += std::abs(a[c] * a[3] / 255 - b[c] * b[3] / 255);
  return sum;
}

}  // namespace

// A boundary counts once as soon as one pixel pair across it is a visible step, so the inner loops
// stop there. The axes are counted apart: many column steps cannot make up for missing row steps.
bool grid_visible(const RgbaImage& s) {
  uint32_t columns = 0, rows = 0;
  for (uint32_t x = 1; x < s.width; ++x) {
    bool seen = false;
    for (uint32_t y = 0; y < s.height && !seen; ++y)
      seen = premultiplied_step(s.pixel(x - 1, y), s.pixel(x, y)) >= kVisibleStep;
    columns += seen;
  }
  for (uint32_t y = 1; y < s.height; ++y) {
    bool seen = false;
    for (uint32_t x = 0; x < s.width && !seen; ++x)
      seen = premultiplied_step(s.pixel(x, y - 1), s.pixel(x, y)) >= kVisibleStep;
    rows += seen;
  }
  return columns >= kVisibleBoundaries && rows >= kVisibleBoundaries;
}

namespace {

bool usable(const RgbaImage& s) {
  return s.width >= kMinSide && s.height >= kMinSide && s.width <= kMaxSide && s.height <= kMaxSide &&
         colour_count(s) >= 4 && !already_doubled(s) && grid_visible(s);
}

bool columns_equal(const RgbaImage& s, uint32_t a, uint32_t b) {
  for (uint32_t y = 0; y < s.height; ++y)
    if (std::memcmp(s.pixel(a, y), s.pixel(b, y), 4) != 0) return false;
  return true;
}

// A row is contiguous in memory, so one memcmp covers it, while columns_equal has to step through
// the rows. Both compare raw bytes, including the RGB of transparent pixels.
bool rows_equal(const RgbaImage& s, uint32_t a, uint32_t b) {
  return std::memcmp(s.pixel(0, a), s.pixel(0, b), size_t{s.width} * 4) == 0;
}

}  // namespace

// Phase 1 covers doubling that starts one pixel in: at width 8 it pairs columns 1-2, 3-4 and 5-6
// and leaves 0 and 7 unpaired. One doubled axis is enough. A side too short to form a pair counts
// as doubled, which usable avoids by testing kMinSide first.
bool already_doubled(const RgbaImage& sprite) {
  for (uint32_t phase = 0; phase < 2; ++phase) {
    bool cols = true, rows = true;
    for (uint32_t x = phase; x + 1 < sprite.width && cols; x += 2) cols = columns_equal(sprite, x, x + 1);
    for (uint32_t y = phase; y + 1 < sprite.height && rows; y += 2) rows = rows_equal(sprite, y, y + 1);
    if (cols || rows) return true;
  }
  return false;
}

std::vector<RgbaImage> cut_sprites(const RgbaImage& atlas) {
  std::vector<RgbaImage> out;
  for (const Box& b : components(atlas)) {
    const uint32_t w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
    if (w <= kMaxSide && h <= kMaxSide) {
      RgbaImage s = atlas.crop(b.x0, b.y0, w, h);
      if (usable(s)) out.push_back(std::move(s));
      continue;
    }
    // A sheet of touching or opaque tiles: cut it on the tile grid.
    for (uint32_t y = b.y0; y + kTile <= b.y1 + 1; y += kTile)
      for (uint32_t x = b.x0; x + kTile <= b.x1 + 1; x += kTile) {
        // Tiles are laid from the box's corner, not the atlas's, and only whole ones are cut: a
        // box 100 pixels wide gives tiles at offsets 0, 32 and 64 and drops the last 4 columns.
        RgbaImage s = trimmed(atlas.crop(x, y, kTile, kTile));
        if (s.width && usable(s)) out.push_back(std::move(s));
      }
  }
  return out;
}

}  // namespace kelvo::accuracy
