// Un-blending of the halo: an enlarged sprite's soft or compressed edge mixes
// its colours with the backdrop's, and after the backdrop is gone those mixed
// pixels would ring the sprite in the backdrop's colour. Each opaque pixel
// near transparency is read as coverage·F + (1 − coverage)·B, with B the
// model's colour at that spot and F the colour found deeper inside the
// sprite; it becomes F at alpha coverage, and the alpha snap later decides.
#include <algorithm>
#include <cmath>
#include <vector>

#include "processor/backdrop.h"

namespace kelvo {

namespace {

// Below this distance between foreground and backdrop no coverage can be
// told apart from noise, and the pixel is left as it is.
constexpr float kMinContrast = 24.0f;
// A pixel this far off the line from B to F is a colour of its own (a dark
// outline beside a light fill), not a blend, as a share of |F − B|.
constexpr float kOffLineShare = 0.35f;
// Coverage this close to full keeps the pixel's own colour and texture.
constexpr float kFullCoverage = 0.95f;

constexpr uint32_t kUnreached = UINT32_MAX;

// Residue of the backdrop: a pixel touching transparency, or a band pixel with
// nothing deeper behind it (a sliver thinner than a cell), that lies this
// close to the backdrop (a multiple of the tolerance, with a floor for the
// ringing JPEG leaves beside a hard edge even on a flat, quiet backdrop) is
// cleared. It has no foreground to un-blend towards, and left opaque it would
// ring the sprite in the backdrop's colour and widen its trimmed frame.
constexpr float kSliverTolerances = 3.0f;
constexpr float kSliverFloor = 30.0f;

// JPEG's colour bleed beside a hard edge spans up to a block of its halved
// colour resolution (4:2:0), so with a band of one pixel (cells of 2 or 3)
// layers of residue stay once the outer one is cleared, and become a row of
// their own cell. Up to this many more layers just past the band go, each
// when it now touches transparency, lies as close to the backdrop as residue
// does, and has the sprite's own contrasting colour within that reach: a pale
// part of the drawing has pale pixels behind it and stays.
// Those layers are judged by what the outer layer's rule gives a quiet
// backdrop, and only on a quiet one: on a grainy backdrop residue cannot be
// told from a sprite's own soft outline, which would go a layer at a time.
constexpr uint32_t kResidueLayers = 2;
constexpr float kResidueLayerLimit = 48.0f;
constexpr float kGrainyNoise = 4.0f;

uint32_t clear_residue_behind_band(RgbaImage& image, const BackdropModel& model,
                                   const std::vector<uint32_t>& depth, uint32_t band, float limit) {
  const uint32_t w = image.width, h = image.height;
  uint8_t* data = image.data();
  auto opaque = [&](uint32_t x, uint32_t y) { return data[(static_cast<size_t>(y) * w + x) * 4 + 3] != 0; };
  auto residue_like = [&](uint32_t x, uint32_t y) {
    return backdrop_distance(model, x, y, data + (static_cast<size_t>(y) * w + x) * 4) <= limit;
  };
  auto contrast_within = [&](uint32_t x, uint32_t y, uint32_t reach) {
    for (uint32_t ny = y > reach ? y - reach : 0; ny <= std::min(y + reach, h - 1); ++ny)
      for (uint32_t nx = x > reach ? x - reach : 0; nx <= std::min(x + reach, w - 1); ++nx)
        if (opaque(nx, ny) && !residue_like(nx, ny)) return true;
    return false;
  };
  uint32_t cleared = 0;
  std::vector<uint32_t> layer;
  for (uint32_t round = 0; round < kResidueLayers; ++round) {
    layer.clear();
    for (uint32_t i = 0; i < w * h; ++i) {
      const uint32_t x = i % w, y = i / w;
      if (depth[i] <= band || !opaque(x, y) || !residue_like(x, y)) continue;
      const bool touches_clear = (x > 0 && !opaque(x - 1, y) && depth[i - 1] != 0) ||
                                 (x + 1 < w && !opaque(x + 1, y) && depth[i + 1] != 0) ||
                                 (y > 0 && !opaque(x, y - 1) && depth[i - w] != 0) ||
                                 (y + 1 < h && !opaque(x, y + 1) && depth[i + w] != 0);
      if (touches_clear && contrast_within(x, y, kResidueLayers - round)) layer.push_back(i);
    }
    if (layer.empty()) break;
    for (uint32_t i : layer) std::fill_n(data + static_cast<size_t>(i) * 4, 4, uint8_t{0});
    cleared += static_cast<uint32_t>(layer.size());
  }
  return cleared;
}

}  // namespace

uint32_t unblend_edges(RgbaImage& image, const BackdropModel& model, uint32_t band, float tolerance) {
  if (band == 0 || model.kind == BackdropKind::None || image.width == 0 || image.height == 0) return 0;
  const uint32_t w = image.width, h = image.height;
  const size_t n = static_cast<size_t>(w) * h;
  uint8_t* data = image.data();

  // Depth of each visible pixel: 4-connected steps to the nearest transparent
  // pixel, counted up to band + 1 (the image's own border is not transparency).
  std::vector<uint32_t> depth(n, kUnreached);
  std::vector<uint32_t> frontier, next;
  for (uint32_t i = 0; i < n; ++i)
    if (data[static_cast<size_t>(i) * 4 + 3] == 0) {
      depth[i] = 0;
      frontier.push_back(i);
    }
  for (uint32_t d = 1; d <= band + 1 && !frontier.empty(); ++d) {
    next.clear();
    for (uint32_t i : frontier) {
      const uint32_t x = i % w, y = i / w;
      auto visit = [&](uint32_t j) {
        if (depth[j] == kUnreached) {
          depth[j] = d;
          next.push_back(j);
        }
      };
      if (x > 0) visit(i - 1);
      if (x + 1 < w) visit(i + 1);
      if (y > 0) visit(i - w);
      if (y + 1 < h) visit(i + w);
    }
    std::swap(frontier, next);
  }

  // Foreground colour per band pixel, carried outwards from depth band + 1
  // (or from a ridge of a part thinner than the band): the mean of the
  // deeper neighbours' foregrounds.
  std::vector<std::array<float, 3>> fg(n);
  std::vector<uint8_t> has_fg(n, 0), sliver(n, 0);
  auto deeper = [&](uint32_t i, auto fn) {
    const uint32_t x = i % w, y = i / w;
    if (x > 0 && depth[i - 1] == depth[i] + 1) fn(i - 1);
    if (x + 1 < w && depth[i + 1] == depth[i] + 1) fn(i + 1);
    if (y > 0 && depth[i - w] == depth[i] + 1) fn(i - w);
    if (y + 1 < h && depth[i + w] == depth[i] + 1) fn(i + w);
  };
  for (uint32_t d = band + 1; d >= 1; --d) {
    for (uint32_t i = 0; i < n; ++i) {
      if (depth[i] != d) continue;
      std::array<float, 3> sum{};
      int count = 0;
      if (d <= band)
        deeper(i, [&](uint32_t j) {
          if (!has_fg[j]) return;
          for (int c = 0; c < 3; ++c) sum[c] += fg[j][c];
          ++count;
        });
      if (count > 0) {
        for (int c = 0; c < 3; ++c) fg[i][c] = sum[c] / static_cast<float>(count);
      } else {
        const uint8_t* p = data + static_cast<size_t>(i) * 4;
        fg[i] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
        sliver[i] = d <= band;
      }
      has_fg[i] = 1;
    }
  }

  const float sliver_limit = std::max(kSliverFloor, kSliverTolerances * tolerance);
  uint32_t changed = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (depth[i] == 0 || depth[i] > band) continue;
    uint8_t* p = data + static_cast<size_t>(i) * 4;
    const bool outermost_or_sliver = sliver[i] || depth[i] == 1;
    if (outermost_or_sliver && backdrop_distance(model, i % w, i / w, p) <= sliver_limit) {
      std::fill_n(p, 4, uint8_t{0});
      ++changed;
      continue;
    }
    if (sliver[i]) continue;
    const std::array<float, 3> b = backdrop_color_at(model, i % w, i / w);
    const std::array<float, 3>& f = fg[i];
    float fb2 = 0, dot = 0;
    std::array<float, 3> fb{}, pb{};
    for (int c = 0; c < 3; ++c) {
      fb[c] = f[c] - b[c];
      pb[c] = static_cast<float>(p[c]) - b[c];
      fb2 += fb[c] * fb[c];
      dot += fb[c] * pb[c];
    }
    if (fb2 < kMinContrast * kMinContrast) continue;
    const float coverage = std::clamp(dot / fb2, 0.0f, 1.0f);
    if (coverage >= kFullCoverage) continue;
    float off2 = 0;
    for (int c = 0; c < 3; ++c) {
      const float r = pb[c] - coverage * fb[c];
      off2 += r * r;
    }
    if (off2 > kOffLineShare * kOffLineShare * fb2) continue;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::lround(std::clamp(f[c], 0.0f, 255.0f)));
    p[3] = static_cast<uint8_t>(std::lround(coverage * static_cast<float>(p[3])));
    if (p[3] == 0) p[0] = p[1] = p[2] = 0;
    ++changed;
  }
  if (model.noise < kGrainyNoise)
    changed +=
        clear_residue_behind_band(image, model, depth, band, std::min(sliver_limit, kResidueLayerLimit));
  return changed;
}

}  // namespace kelvo
