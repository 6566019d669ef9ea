// Mapping pixels onto a palette (nearest in L*a*b*, optionally with ordered
// dithering) and the chain's palette step.
#include <algorithm>
#include <cmath>
#include <limits>

#include "palette/palette.h"
#include "palette/palette_internal.h"

namespace kelvo {

NearestSearch::NearestSearch(const std::vector<Rgb>& palette) {
  std::vector<std::pair<LabColor, uint32_t>> entries;
  for (uint32_t i = 0; i < palette.size(); ++i) entries.push_back({srgb_to_lab(palette[i]), i});
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& x, const auto& y) { return x.first.l < y.first.l; });
  for (const auto& [lab, i] : entries) {
    l_.push_back(lab.l);
    a_.push_back(lab.a);
    b_.push_back(lab.b);
    index_.push_back(i);
  }
}

uint32_t NearestSearch::nearest(const LabColor& c) const {
  const size_t n = l_.size();
  uint32_t best = 0;
  float best_d = std::numeric_limits<float>::infinity();
  auto consider = [&](size_t k) {
    const float dl = l_[k] - c.l, da = a_[k] - c.a, db = b_[k] - c.b;
    const float d = dl * dl + da * da + db * db;
    // Equal distances go to the earlier palette entry, whatever the search order.
    if (d < best_d || (d == best_d && index_[k] < best)) {
      best_d = d;
      best = index_[k];
    }
  };
  size_t up = static_cast<size_t>(std::lower_bound(l_.begin(), l_.end(), c.l) - l_.begin());
  size_t down = up;  // entries below `down` and from `up` on are still to look at
  bool up_open = up<n, down_open = down> 0;
  while (up_open || down_open) {
    if (up_open) {
      const float dl = l_[up] - c.l;
      if (dl * dl > best_d) {
        up_open = false;
      } else {
        consider(up);
        up_open = ++up < n;
      }
    }
    if (down_open) {
      const float dl = c.l - l_[down - 1];
      if (dl * dl > best_d) {
        down_open = false;
      } else {
        consider(down - 1);
        down_open = --down > 0;
      }
    }
  }
  return best;
}

Rgb nearest_palette_color(const std::vector<Rgb>& palette, Rgb color) {
  return palette[NearestSearch(palette).nearest(srgb_to_lab(color))];
}

namespace {

constexpr int kBayer8[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                               {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                               {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                               {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// The mean distance from each palette colour to its nearest other, in L*a*b*:
// the step a dither has to bridge.
float palette_spacing(const std::vector<Rgb>& palette) {
  if (palette.size() < 2) return 0;
  double sum = 0;
  for (size_t i = 0; i < palette.size(); ++i) {
    const LabColor p = srgb_to_lab(palette[i]);
    double nearest = std::numeric_limits<double>::infinity();
    for (size_t j = 0; j < palette.size(); ++j) {
      if (j == i) continue;
      const LabColor q = srgb_to_lab(palette[j]);
      const double dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
      nearest = std::min(nearest, dl * dl + da * da + db * db);
    }
    sum += std::sqrt(nearest);
  }
  return static_cast<float>(sum / static_cast<double>(palette.size()));
}

}  // namespace

void map_to_palette(RgbaImage& image, const std::vector<Rgb>& palette_in, Dither dither) {
  if (palette_in.empty()) return;
  // A palette holds at most 256 colours (the lookup answers an 8-bit index).
  const std::vector<Rgb> palette(palette_in.begin(),
                                 palette_in.begin() + std::min<size_t>(palette_in.size(), kMaxPaletteColors));
  uint8_t* p = image.data();
  if (dither == Dither::None) {
    PaletteLookup lookup(palette);
    const size_t row_bytes = static_cast<size_t>(image.width) * 4;
    for (uint32_t y = 0; y < image.height; ++y, p += row_bytes) lookup.map_row(p, image.width);
    return;
  }
  // Ordered: the lightness moves by up to half the palette's spacing either
  // way, so neighbouring pixels of an in-between colour pick both sides.
  const float spread = palette_spacing(palette);
  const NearestSearch search(palette);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x, p += 4) {
      if (p[3] == 0) continue;
      LabColor lab = srgb_to_lab({p[0], p[1], p[2]});
      lab.l += (static_cast<float>(kBayer8[y & 7][x & 7]) + 0.5f) / 64.0f * spread - spread / 2.0f;
      const Rgb& c = palette[search.nearest(lab)];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
    }
  }
}

PaletteStepResult apply_palette_step(RgbaImage& image, const PaletteSettings& settings,
                                     std::optional<Rgb> outline_color) {
  PaletteStepResult result;
  if (!settings.palette.empty()) {
    result.palette = settings.palette;
    if (result.palette.size() > kMaxPaletteColors) result.palette.resize(kMaxPaletteColors);
    if (outline_color) result.outline_color = nearest_palette_color(result.palette, *outline_color);
  } else if (settings.automatic) {
    result.palette = auto_palette(image, settings.max_delta_e);
    result.outline_color = outline_color;
  } else {
    std::vector<Rgb> pinned;
    if (outline_color) pinned.push_back(*outline_color);
    result.palette = quantize_palette(image, settings.colors, pinned);
    result.outline_color = outline_color;
  }
  map_to_palette(image, result.palette, settings.dither);
  return result;
}

}  // namespace kelvo
