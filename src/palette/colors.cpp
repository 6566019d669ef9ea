// Counting the colours of images: the distinct colours with their pixel
// counts in RGB order (the shared RGB table, then a radix sort of the
// distinct keys, so the order never depends on the table), their L*a*b*
// points, the extracted palette and the colours of a palette image.
#include <algorithm>
#include <array>

#include "palette/color_table.h"
#include "palette/palette.h"
#include "palette/palette_internal.h"

namespace kelvo {

namespace {

// The colours ascending by RGB: three counting-sort passes of 8 bits, so the
// order is the keys' own, never the table's.
std::vector<CountedColor> sorted_colors(const RgbTable<uint64_t>& table) {
  std::vector<CountedColor> out;
  out.reserve(table.size());
  for (const auto& [rgb, count] : table.entries()) out.push_back({rgb, count});
  std::vector<CountedColor> tmp(out.size());
  for (int shift = 0; shift < 24; shift += 8) {
    std::array<size_t, 257> start{};
    for (const auto& c : out) ++start[((c.rgb >> shift) & 0xff) + 1];
    for (int k = 0; k < 256; ++k) start[k + 1] += start[k];
    for (const auto& c : out) tmp[start[(c.rgb >> shift) & 0xff]++] = c;
    out.swap(tmp);
  }
  return out;
}

}  // namespace

std::vector<CountedColor> count_colors(const std::vector<const RgbaImage*>& images, uint32_t mask,
                                       size_t max_distinct, bool* overflowed) {
  RgbTable<uint64_t> table;
  if (overflowed) *overflowed = false;
  for (const RgbaImage* image : images) {
    if (!count_opaque_colors(*image, table, mask, max_distinct)) {
      if (overflowed) *overflowed = true;
      return {};
    }
  }
  return sorted_colors(table);
}

std::vector<LabPoint> lab_points(const std::vector<CountedColor>& colors, size_t max_points) {
  std::vector<LabPoint> points;
  if (colors.size() <= max_points) {
    points.reserve(colors.size());
    for (const auto& c : colors) {
      const LabColor lab = srgb_to_lab(unpack_rgb(c.rgb));
      points.push_back({lab.l, lab.a, lab.b, static_cast<double>(c.count)});
    }
    return points;
  }
  // Bins of the upper bits of each channel, coarser until few enough.
  for (int shift = 1; shift <= 7; ++shift) {
    const uint32_t keep = (0xffu << shift) & 0xffu;
    const uint32_t mask = (keep << 16) | (keep << 8) | keep;
    std::vector<std::pair<uint32_t, uint32_t>> binned;  // (bin key, colour index), sorted by bin then colour
    binned.reserve(colors.size());
    for (uint32_t i = 0; i < colors.size(); ++i) binned.push_back({colors[i].rgb & mask, i});
    std::stable_sort(binned.begin(), binned.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    size_t bins = 0;
    for (size_t i = 0; i < binned.size(); ++i) bins += (i == 0 || binned[i].first != binned[i - 1].first);
    if (bins > max_points && shift < 7) continue;
    points.clear();
    points.reserve(bins);
    for (size_t i = 0; i < binned.size();) {
      double sl = 0, sa = 0, sb = 0, w = 0;
      size_t j = i;
      for (; j < binned.size() && binned[j].first == binned[i].first; ++j) {
        const CountedColor& c = colors[binned[j].second];
        const LabColor lab = srgb_to_lab(unpack_rgb(c.rgb));
        const double cw = static_cast<double>(c.count);
        sl += lab.l * cw;
        sa += lab.a * cw;
        sb += lab.b * cw;
        w += cw;
      }
      points.push_back({sl / w, sa / w, sb / w, w});
      i = j;
    }
    break;
  }
  return points;
}

std::vector<PaletteEntry> extract_palette(const std::vector<const RgbaImage*>& images) {
  const std::vector<CountedColor> colors = count_colors(images);
  std::vector<PaletteEntry> out;
  out.reserve(colors.size());
  for (const auto& c : colors) out.push_back({unpack_rgb(c.rgb), c.count});
  // Stable on the RGB order: equal counts stay in ascending RGB.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.count > y.count; });
  return out;
}

std::vector<PaletteEntry> extract_palette(const RgbaImage& image) { return extract_palette({&image}); }

Result<std::vector<Rgb>> palette_from_image(const RgbaImage& image) {
  std::vector<Rgb> out;
  std::vector<uint32_t> seen;  // sorted; at most 256 entries
  const uint8_t* p = image.data();
  const size_t n = static_cast<size_t>(image.width) * image.height;
  for (size_t i = 0; i < n; ++i, p += 4) {
    if (p[3] == 0) continue;
    const uint32_t rgb = pack_rgb(p);
    auto at = std::lower_bound(seen.begin(), seen.end(), rgb);
    if (at != seen.end() && *at == rgb) continue;
    if (out.size() == kMaxPaletteColors)
      return KelvoError::invalid_parameter("the palette image holds more than 256 colours");
    seen.insert(at, rgb);
    out.push_back(unpack_rgb(rgb));
  }
  if (out.empty())
    return KelvoError::invalid_parameter("the palette image holds no colours (every pixel is transparent)");
  return out;
}

}  // namespace kelvo
