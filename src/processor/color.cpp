// Alpha normalisation, sRGB <-> CIE L*a*b* (D65, single precision) and the
// greedy first-fit colour merge.
#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "processor/color_table.h"
#include "processor/processor.h"

namespace kelvo {

void normalize_alpha(RgbaImage& image, uint8_t low_cutoff, uint8_t high_min, uint8_t high_max) {
  // One lookup table of the 256 alpha values keeps the pass branch-free.
  uint8_t map[256];
  for (int a = 0; a < 256; ++a) {
    if (a < low_cutoff) map[a] = 0;
    else if (a >= high_min && a <= high_max) map[a] = 255;
    else map[a] = static_cast<uint8_t>(a);
  }
  uint8_t* p = image.data();
  const size_t n = static_cast<size_t>(image.width) * image.height;
  for (size_t i = 0; i < n; ++i) p[i * 4 + 3] = map[p[i * 4 + 3]];
}

namespace {

float srgb_to_linear(uint8_t c) {
  const float v = static_cast<float>(c) / 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// The linearisation depends on one channel value only: computed once per value.
struct LinearTable {
  std::array<float, 256> v;
  LinearTable() {
    for (int i = 0; i < 256; ++i) v[i] = srgb_to_linear(static_cast<uint8_t>(i));
  }
};
const LinearTable kLinear;

float lab_f(float t) { return t > 0.008856f ? std::pow(t, 0.33333334f) : 7.787f * t + 0.13793103f; }

float lab_f_inverse(float f) {
  const float cube = f * f * f;
  return cube > 0.008856f ? cube : (f - 0.13793103f) / 7.787f;
}

uint8_t encode_channel(float linear) {
  const float v = std::clamp(linear, 0.0f, 1.0f);
  const float encoded = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
  return static_cast<uint8_t>(std::clamp(std::round(encoded * 255.0f), 0.0f, 255.0f));
}

}  // namespace

Lab rgb_to_lab(uint8_t r8, uint8_t g8, uint8_t b8) {
  const float r = kLinear.v[r8], g = kLinear.v[g8], b = kLinear.v[b8];
  const float x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f;
  const float y = 0.2126729f * r + 0.7151522f * g + 0.072175f * b;
  const float z = (0.0193339f * r + 0.119192f * g + 0.9503041f * b) / 1.08883f;
  const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return Lab{std::max(116.0f * fy - 16.0f, 0.0f), 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

std::array<uint8_t, 3> lab_to_rgb(float l, float a, float b) {
  const float fy = (l + 16.0f) / 116.0f;
  const float fx = fy + a / 500.0f;
  const float fz = fy - b / 200.0f;
  const float x = lab_f_inverse(fx) * 0.95047f;
  const float y = lab_f_inverse(fy);
  const float z = lab_f_inverse(fz) * 1.08883f;
  const float lr = -1.5371385f * y + 3.2404542f * x - 0.4985314f * z;
  const float lg = 1.8760108f * y - 0.969266f * x + 0.041556f * z;
  const float lb = 0.0556434f * x - 0.2040259f * y + 1.0572252f * z;
  return {encode_channel(lr), encode_channel(lg), encode_channel(lb)};
}

namespace {

float lab_distance(const Lab& p, const Lab& q) {
  const float dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
  return std::sqrt(dl * dl + da * da + db * db);
}

void join(LabCluster& cluster, uint32_t color, uint32_t count, const Lab& lab) {
  cluster.members.emplace_back(color, count);
  const float c = static_cast<float>(count);
  cluster.weighted_sums.l += lab.l * c;
  cluster.weighted_sums.a += lab.a * c;
  cluster.weighted_sums.b += lab.b * c;
  cluster.total_count += count;
  const float total = static_cast<float>(cluster.total_count);
  cluster.centroid = {cluster.weighted_sums.l / total, cluster.weighted_sums.a / total,
                      cluster.weighted_sums.b / total};
}

LabCluster found(uint32_t color, uint32_t count, const Lab& lab) {
  LabCluster cluster;
  cluster.members.emplace_back(color, count);
  cluster.centroid = lab;
  const float c = static_cast<float>(count);
  cluster.weighted_sums = {lab.l * c, lab.a * c, lab.b * c};
  cluster.total_count = count;
  return cluster;
}

// Colours by count, largest first; equal counts in ascending RGB order.
std::vector<std::pair<uint32_t, uint32_t>> colours_by_count(const ColorTable& table) {
  std::vector<std::pair<uint32_t, uint32_t>> list = table.entries();
  std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) {
    return x.second != y.second ? x.second > y.second : x.first < y.first;
  });
  return list;
}

Lab lab_of(uint32_t color) {
  return rgb_to_lab(static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8),
                    static_cast<uint8_t>(color));
}

std::vector<LabCluster> cluster_literal(const std::vector<std::pair<uint32_t, uint32_t>>& list, float threshold) {
  std::vector<LabCluster> clusters;
  for (const auto& [color, count] : list) {
    const Lab lab = lab_of(color);
    bool joined = false;
    for (LabCluster& c : clusters) {
      if (lab_distance(c.centroid, lab) <= threshold) {
        join(c, color, count, lab);
        joined = true;
        break;
      }
    }
    if (!joined) clusters.push_back(found(color, count, lab));
  }
  return clusters;
}

// First fit through a grid over L*a*b* whose cells are a little larger than
// the threshold: every centroid within the threshold of a colour lies in the
// colour's cell or one of its 26 neighbours, and the earliest-created of the
// fitting clusters is exactly the one a scan in creation order finds first.
class ClusterGrid {
 public:
  explicit ClusterGrid(float threshold) : cell_(std::max(threshold * 1.001f, 1e-6f)) {}

  // Index of the first-created cluster within the threshold, or -1.
  int64_t first_fit(const Lab& lab, const std::vector<LabCluster>& clusters, float threshold) const {
    const auto [cl, ca, cb] = cell_of(lab);
    int64_t best = -1;
    for (int64_t dl = -1; dl <= 1; ++dl)
      for (int64_t da = -1; da <= 1; ++da)
        for (int64_t db = -1; db <= 1; ++db) {
          auto it = cells_.find(key(cl + dl, ca + da, cb + db));
          if (it == cells_.end()) continue;
          for (uint32_t index : it->second) {
            if (best >= 0 && index >= best) continue;
            if (lab_distance(clusters[index].centroid, lab) <= threshold) best = index;
          }
        }
    return best;
  }

  void add(uint32_t index, const Lab& centroid) { cells_[key(cell_of(centroid))].push_back(index); }

  void move(uint32_t index, const Lab& from, const Lab& to) {
    const int64_t old_key = key(cell_of(from)), new_key = key(cell_of(to));
    if (old_key == new_key) return;
    auto& old_list = cells_[old_key];
    old_list.erase(std::find(old_list.begin(), old_list.end(), index));
    cells_[new_key].push_back(index);
  }

 private:
  using Cell = std::array<int64_t, 3>;
  Cell cell_of(const Lab& lab) const {
    // Clamped so that absurd values cannot overflow; a shared cell only costs extra tests.
    auto index = [this](float v) {
      return static_cast<int64_t>(std::clamp(std::floor(v / cell_), -1.0e9f, 1.0e9f));
    };
    return {index(lab.l), index(lab.a), index(lab.b)};
  }
  static int64_t key(const Cell& c) { return key(c[0], c[1], c[2]); }
  static int64_t key(int64_t l, int64_t a, int64_t b) {
    constexpr int64_t kBias = int64_t{1} << 20, kMask = (int64_t{1} << 21) - 1;
    return ((l + kBias) & kMask) << 42 | ((a + kBias) & kMask) << 21 | ((b + kBias) & kMask);
  }

  float cell_;
  std::unordered_map<int64_t, std::vector<uint32_t>> cells_;
};

std::vector<LabCluster> cluster_indexed(const std::vector<std::pair<uint32_t, uint32_t>>& list, float threshold) {
  std::vector<LabCluster> clusters;
  // Negative and NaN thresholds join nothing; an infinite one joins everything
  // to the first cluster, which the scan finds at once.
  if (std::isinf(threshold) && threshold > 0.0f) return cluster_literal(list, threshold);
  if (!(threshold >= 0.0f)) {
    for (const auto& [color, count] : list) clusters.push_back(found(color, count, lab_of(color)));
    return clusters;
  }
  ClusterGrid grid(threshold);
  for (const auto& [color, count] : list) {
    const Lab lab = lab_of(color);
    const int64_t fit = grid.first_fit(lab, clusters, threshold);
    if (fit >= 0) {
      const Lab before = clusters[fit].centroid;
      join(clusters[fit], color, count, lab);
      grid.move(static_cast<uint32_t>(fit), before, clusters[fit].centroid);
    } else {
      clusters.push_back(found(color, count, lab));
      grid.add(static_cast<uint32_t>(clusters.size() - 1), lab);
    }
  }
  return clusters;
}

MergeResult merge_with(RgbaImage& image, float threshold, bool literal) {
  if (image.width == 0 || image.height == 0) return {};
  ColorTable table = count_opaque_colours(image);
  if (table.size() == 0) return {};
  const auto list = colours_by_count(table);
  const std::vector<LabCluster> clusters = literal ? cluster_literal(list, threshold) : cluster_indexed(list, threshold);

  std::vector<uint32_t> representatives;
  representatives.reserve(clusters.size());
  for (const LabCluster& c : clusters) {
    const auto rgb = lab_to_rgb(c.centroid.l, c.centroid.a, c.centroid.b);
    const uint32_t packed = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
    representatives.push_back(packed);
    for (const auto& [color, count] : c.members) table.set(color, packed);
  }
  repaint_opaque(image, table);

  std::vector<uint32_t> distinct = representatives;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  return MergeResult{static_cast<uint32_t>(list.size()), static_cast<uint32_t>(distinct.size()),
                     static_cast<uint32_t>(clusters.size())};
}

}  // namespace

MergeResult merge_colors_impl(RgbaImage& image, float threshold) { return merge_with(image, threshold, false); }

MergeResult merge_colors_literal(RgbaImage& image, float threshold) { return merge_with(image, threshold, true); }

std::vector<LabCluster> merge_clusters(const RgbaImage& image, float threshold, bool literal) {
  if (image.width == 0 || image.height == 0) return {};
  const ColorTable table = count_opaque_colours(image);
  const auto list = colours_by_count(table);
  return literal ? cluster_literal(list, threshold) : cluster_indexed(list, threshold);
}

}  // namespace kelvo
