// Outline drawing along the inside of the silhouette, and detection of an
// outline that is already there. Detection on an image that still has its
// backdrop looks at the sprite without it: otherwise the backdrop's colour
// (or the halo it leaves in the sprite's edge) would be taken for an outline.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "processor/backdrop.h"
#include "processor/neighbors_internal.h"
#include "processor/processor.h"

namespace kelvo {

void add_outline(RgbaImage& image, const OutlineSettings& settings) {
  if (settings.thickness == 0 || image.width == 0 || image.height == 0) return;
  const uint32_t w = image.width, h = image.height;
  // Every test reads alpha as it was before painting; nothing is painted until
  // the rings are complete, so the image itself serves as that grid.
  auto solid = [&](uint32_t x, uint32_t y) { return image.alpha(x, y) > settings.edge_transparent_cutoff; };

  std::vector<uint8_t> marked(static_cast<size_t>(w) * h, 0);
  std::vector<uint32_t> frontier;  // pixel indices y * w + x
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (!solid(x, y)) continue;
      bool edge = false;
      for_each_neighbor(x, y, w, h, settings.connectivity,
                        [&](uint32_t nx, uint32_t ny) { edge = edge || !solid(nx, ny); });
      if (edge) {
        marked[static_cast<size_t>(y) * w + x] = 1;
        frontier.push_back(y * w + x);
      }
    }
  }
  std::vector<uint32_t> next;
  for (uint32_t ring = 1; ring < settings.thickness && !frontier.empty(); ++ring) {
    next.clear();
    for (uint32_t index : frontier) {
      for_each_neighbor(index % w, index / w, w, h, settings.connectivity, [&](uint32_t nx, uint32_t ny) {
        const size_t n = static_cast<size_t>(ny) * w + nx;
        if (!marked[n] && solid(nx, ny)) {
          marked[n] = 1;
          next.push_back(static_cast<uint32_t>(n));
        }
      });
    }
    std::swap(frontier, next);
  }
  uint8_t* p = image.data();
  for (size_t i = 0; i < marked.size(); ++i)
    if (marked[i]) std::copy(settings.color.begin(), settings.color.end(), p + i * 4);
}

namespace {

// The edge colours of an image whose transparency is alpha 0; with a model,
// edge pixels whose colour the model explains where they stand are not
// counted, as they belong to the backdrop and not to the sprite.
OutlineDetectionResult detect_outline_in(const RgbaImage& image, const BackdropModel* backdrop) {
  const uint32_t w = image.width, h = image.height;
  if (w == 0 || h == 0) return {};
  auto transparent_or_outside = [&](int64_t x, int64_t y) {
    return x < 0 || y < 0 || x >= w || y >= h ||
           image.alpha(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) == 0;
  };
  std::unordered_map<uint32_t, uint32_t> counts;  // RGBA → edge pixels
  uint32_t edges = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = image.pixel(x, y);
      if (p[3] == 0) continue;
      if (!(transparent_or_outside(int64_t{x} - 1, y) || transparent_or_outside(int64_t{x} + 1, y) ||
            transparent_or_outside(x, int64_t{y} - 1) || transparent_or_outside(x, int64_t{y} + 1)))
        continue;
      if (backdrop && backdrop_distance(*backdrop, x, y, p) <= static_cast<float>(backdrop->tolerance))
        continue;
      ++counts[(uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]];
      ++edges;
    }
  }
  if (edges == 0) return {};
  uint32_t dominant = 0, dominant_count = 0;
  for (const auto& [rgba, count] : counts)
    if (count > dominant_count || (count == dominant_count && rgba < dominant)) {
      dominant = rgba;
      dominant_count = count;
    }
  auto lab_of = [](uint32_t rgba) {
    return rgb_to_lab(static_cast<uint8_t>(rgba >> 24), static_cast<uint8_t>(rgba >> 16),
                      static_cast<uint8_t>(rgba >> 8));
  };
  // One conversion per distinct edge colour, not per pixel.
  const Lab reference = lab_of(dominant);
  uint32_t similar = 0;
  for (const auto& [rgba, count] : counts) {
    const Lab lab = lab_of(rgba);
    const float dl = lab.l - reference.l, da = lab.a - reference.a, db = lab.b - reference.b;
    if (std::sqrt(dl * dl + da * da + db * db) <= 5.0f) similar += count;
  }
  const float n = static_cast<float>(edges);
  OutlineDetectionResult r;
  r.confidence = std::max(static_cast<float>(dominant_count) / n, static_cast<float>(similar) / n);
  r.has_outline = r.confidence >= 0.8f;
  if (r.has_outline)
    r.outline_color =
        std::array<uint8_t, 4>{static_cast<uint8_t>(dominant >> 24), static_cast<uint8_t>(dominant >> 16),
                               static_cast<uint8_t>(dominant >> 8), static_cast<uint8_t>(dominant)};
  r.edge_pixel_count = edges;
  return r;
}

}  // namespace

OutlineDetectionResult detect_outline(const RgbaImage& image) {
  // An image with a backdrop is looked at as the chain would leave it: the
  // backdrop removed, blended edge pixels un-blended, the mostly transparent
  // ones gone and the rest counted as opaque (the alpha snap's view).
  const BackdropModel model = estimate_backdrop(image);
  if (model.kind == BackdropKind::None) return detect_outline_in(image, nullptr);
  RgbaImage sprite = image;
  remove_backdrop(sprite, BackdropSettings{});
  uint8_t* p = sprite.data();
  for (size_t i = 0, n = static_cast<size_t>(sprite.width) * sprite.height; i < n; ++i)
    p[i * 4 + 3] = p[i * 4 + 3] < 128 ? 0 : 255;
  return detect_outline_in(sprite, &model);
}

}  // namespace kelvo
