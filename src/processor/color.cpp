// Alpha normalisation, sRGB <-> CIE L*a*b* (D65, single precision) and the
// greedy first-fit colour merge.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <span>
#include <unordered_map>

#include "image/helper_thread.h"
#include "processor/color_table_internal.h"
#include "processor/lab_list_internal.h"
#include "processor/processor.h"
#include "processor/reference_internal.h"

namespace kelvo {

void normalize_alpha(RgbaImage& image, const AlphaSettings& settings) {
  const auto [low_cutoff, high_min, high_max] = settings;
  // One lookup table of the 256 alpha values keeps the pass branch-free.
  uint8_t map[256];
  for (int a = 0; a < 256; ++a) {
    if (a < low_cutoff)
      map[a] = 0;
    else if (a >= high_min && a <= high_max)
      map[a] = 255;
    else
      map[a] = static_cast<uint8_t>(a);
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

// lab_distance(p, q) <= threshold, deciding clear cases on the squared
// distance and only the borderline ones through the square root.
bool within(const Lab& p, const Lab& q, float threshold) {
  const float dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
  const float squared = dl * dl + da * da + db * db;
  const float limit = threshold * threshold;
  if (squared > limit * 1.0001f + 1e-30f) return false;
  if (squared < limit * 0.9999f) return true;
  return std::sqrt(squared) <= threshold;
}

// A colour's weight added to a cluster's sums and centroid.
void accumulate(LabCluster& cluster, uint32_t count, const Lab& lab) {
  const float c = static_cast<float>(count);
  cluster.weighted_sums.l += lab.l * c;
  cluster.weighted_sums.a += lab.a * c;
  cluster.weighted_sums.b += lab.b * c;
  cluster.total_count += count;
  const float total = static_cast<float>(cluster.total_count);
  cluster.centroid = {cluster.weighted_sums.l / total, cluster.weighted_sums.a / total,
                      cluster.weighted_sums.b / total};
}

void join(LabCluster& cluster, uint32_t color, uint32_t count, const Lab& lab) {
  cluster.members.emplace_back(color, count);
  accumulate(cluster, count, lab);
}

// A new cluster of one colour, its member list left empty.
LabCluster seeded(uint32_t count, const Lab& lab) {
  LabCluster cluster;
  cluster.centroid = lab;
  const float c = static_cast<float>(count);
  cluster.weighted_sums = {lab.l * c, lab.a * c, lab.b * c};
  cluster.total_count = count;
  return cluster;
}

LabCluster found(uint32_t color, uint32_t count, const Lab& lab) {
  LabCluster cluster = seeded(count, lab);
  cluster.members.emplace_back(color, count);
  return cluster;
}

// Sorts keys in ascending order by an LSD radix sort: AI-upscaled images
// carry hundreds of thousands of colours.
void radix_sort(std::vector<uint64_t>& keys) {
  std::vector<uint64_t> scratch(keys.size());
  constexpr int kBits = 14;
  for (int shift = 0; shift < 56; shift += kBits) {
    std::vector<size_t> offsets((size_t{1} << kBits) + 1, 0);
    for (uint64_t k : keys) ++offsets[((k >> shift) & ((1u << kBits) - 1)) + 1];
    // A digit all keys share leaves the order as it is: the high digits of
    // the counts, on noisy images where nearly every colour is rare.
    if (std::find(offsets.begin(), offsets.end(), keys.size()) != offsets.end()) continue;
    for (size_t d = 1; d < offsets.size(); ++d) offsets[d] += offsets[d - 1];
    for (uint64_t k : keys) scratch[offsets[(k >> shift) & ((1u << kBits) - 1)]++] = k;
    keys.swap(scratch);
  }
}

// The sort keys of the colours in a range of the table's slots: one 56-bit
// key per colour, the complement of its count above its RGB, so that
// ascending keys put larger counts first and equal counts in ascending RGB.
std::vector<uint64_t> keys_in(const ColorTable& table, size_t begin, size_t end) {
  std::vector<uint64_t> keys;
  keys.reserve(table.size());
  table.for_each_in(begin, end,
                    [&](uint32_t rgb, uint32_t count) { keys.push_back((uint64_t{~count} << 24) | rgb); });
  return keys;
}

// Below this many colours sorting them costs less than starting a thread.
constexpr size_t kSortWorthAThread = 16384;

// Colours by count, largest first; equal counts in ascending RGB order. On
// many colours, two threads each sort the colours of half the table's slots
// and the two sorted halves are merged.
std::vector<std::pair<uint32_t, uint32_t>> colours_by_count(const ColorTable& table) {
  std::vector<uint64_t> halves[2];
  if (table.size() < kSortWorthAThread) {
    halves[0] = keys_in(table, 0, table.slot_count());
    radix_sort(halves[0]);
  } else {
    const size_t middle = table.slot_count() / 2;
    std::atomic<int> next{0};
    run_with_helper([&] {
      for (int h; (h = next.fetch_add(1)) < 2;) {
        halves[h] = h == 0 ? keys_in(table, 0, middle) : keys_in(table, middle, table.slot_count());
        radix_sort(halves[h]);
      }
    });
  }
  std::vector<uint64_t> keys(halves[0].size() + halves[1].size());
  std::merge(halves[0].begin(), halves[0].end(), halves[1].begin(), halves[1].end(), keys.begin());
  std::vector<std::pair<uint32_t, uint32_t>> list(keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    list[i] = {static_cast<uint32_t>(keys[i] & 0xffffff), ~static_cast<uint32_t>(keys[i] >> 24)};
  return list;
}

Lab lab_of(uint32_t color) {
  return rgb_to_lab(static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8),
                    static_cast<uint8_t>(color));
}

std::vector<LabCluster> cluster_literal(const std::vector<std::pair<uint32_t, uint32_t>>& list,
                                        float threshold) {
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

// The grid's lists of cluster indices, one per cell, each kept in ascending
// order. Most cells of the grid stay empty and the rest hold a few entries,
// so a list is a span of one shared arena: growing a list takes a span twice
// as long from the arena's end, and the spans are freed together when the
// merge ends (a vector per cell spent more time in malloc and free than the
// search spent reading the lists).
class CellLists {
 public:
  explicit CellLists(size_t cells) : lists_(cells) {}

  std::span<const uint32_t> at(size_t cell) const { return {lists_[cell].items, lists_[cell].size}; }

  void push_back(size_t cell, uint32_t value) {
    List& list = lists_[cell];
    if (list.size == list.capacity) grow(list);
    list.items[list.size++] = value;
  }

  // Inserts `value` at its place in the ascending list.
  void insert(size_t cell, uint32_t value) {
    List& list = lists_[cell];
    if (list.size == list.capacity) grow(list);
    uint32_t* end = list.items + list.size;
    uint32_t* at = std::lower_bound(list.items, end, value);
    std::copy_backward(at, end, end + 1);
    *at = value;
    ++list.size;
  }

  // Removes `value`, which the list holds.
  void erase(size_t cell, uint32_t value) {
    List& list = lists_[cell];
    uint32_t* end = list.items + list.size;
    uint32_t* at = std::lower_bound(list.items, end, value);
    std::copy(at + 1, end, at);
    --list.size;
  }

 private:
  struct List {
    uint32_t* items = nullptr;
    uint32_t size = 0, capacity = 0;
  };
  // Arena blocks start small, for the few colours of most sprites, and
  // double up to kMaxBlock entries.
  static constexpr size_t kFirstBlock = 1024, kMaxBlock = size_t{1} << 16;

  void grow(List& list) {
    const uint32_t capacity = list.capacity == 0 ? 4 : list.capacity * 2;
    uint32_t* items = allocate(capacity);
    std::copy(list.items, list.items + list.size, items);
    list.items = items;
    list.capacity = capacity;
  }
  uint32_t* allocate(size_t n) {
    if (blocks_.empty() || used_ + n > block_size_) {
      block_size_ = std::max(blocks_.empty() ? kFirstBlock : std::min(2 * block_size_, kMaxBlock), n);
      blocks_.push_back(std::make_unique<uint32_t[]>(block_size_));
      used_ = 0;
    }
    uint32_t* out = blocks_.back().get() + used_;
    used_ += n;
    return out;
  }

  std::vector<List> lists_;
  std::vector<std::unique_ptr<uint32_t[]>> blocks_;
  size_t block_size_ = 0, used_ = 0;
};

// First fit through a grid of cubes over L*a*b*. Each cluster is listed in
// every cell that the cube of half-width threshold around its centroid
// touches, so every centroid within the threshold of a colour is listed in the
// colour's own cell: a search reads that one list, kept in creation order, and
// its first fit is the first fit of a scan over all clusters in creation
// order. Centroids move as colours join, but few move far enough to change
// the cells they touch, so the lists change far less often than they are read.
// The grid spans the L*a*b* box of the sRGB colours, where every colour and
// every centroid (a weighted mean of colours) lies; an index is clamped to the
// box, which keeps it monotone and so keeps the search exact for values that
// rounding lands just outside.
class ClusterGrid {
 public:
  ClusterGrid(float threshold, size_t colours) : reach_(threshold * 1.001f) {
    const float max_cells = std::clamp(static_cast<float>(colours) * kCellsPerColour, kMinCells, kMaxCells);
    float volume = 1.0f;
    for (int axis = 0; axis < 3; ++axis) volume *= kHigh[axis] - kLow[axis];
    const float cell = std::max({threshold * kCellPerThreshold, std::cbrt(volume / max_cells), 1e-6f});
    for (int axis = 0; axis < 3; ++axis) {
      inverse_[axis] = 1.0f / cell;
      count_[axis] = static_cast<int>(std::floor((kHigh[axis] - kLow[axis]) * inverse_[axis])) + 1;
    }
    lists_ = CellLists(static_cast<size_t>(count_[0]) * count_[1] * count_[2]);
  }

  // Index of the first-created cluster within the threshold, or -1.
  int64_t first_fit(const Lab& lab, const std::vector<Lab>& centroids, float threshold) const {
    for (uint32_t i : lists_.at(cell_of(lab)))
      if (within(centroids[i], lab, threshold)) return i;
    return -1;
  }

  // Clusters are added in creation order, `cluster` being the next index: it
  // goes at the end of every list it joins.
  void add(uint32_t cluster, const Lab& centroid) {
    const Box box = box_of(centroid);
    for_each_cell(box, [&](size_t at) { lists_.push_back(at, cluster); });
    listed_.push_back(Listing{box, safe_span(box)});
  }

  void move(uint32_t cluster, const Lab& to) {
    Listing& listing = listed_[cluster];
    if (listing.safe.holds(to)) return;
    // Near a wall of its span the centroid's cells are worked out exactly:
    // still listed wherever it must be, it stays where it is.
    const Box box = box_of(to);
    if (listing.box.holds(box)) return;
    for_each_cell(listing.box, [&](size_t at) { lists_.erase(at, cluster); });
    for_each_cell(box, [&](size_t at) { lists_.insert(at, cluster); });
    listing = Listing{box, safe_span(box)};
  }

 private:
  // The cells a centroid's cube touches: first and last index on each axis.
  struct Box {
    int low[3], high[3];
    bool holds(const Box& inner) const {
      for (int axis = 0; axis < 3; ++axis)
        if (inner.low[axis] < low[axis] || inner.high[axis] > high[axis]) return false;
      return true;
    }
  };
  // Where a centroid may move without its cube leaving the cells it is listed
  // in: then no colour that fits it lies in a cell that does not list it.
  struct Span {
    float low[3], high[3];
    bool holds(const Lab& c) const {
      return c.l >= low[0] && c.l <= high[0] && c.a >= low[1] && c.a <= high[1] && c.b >= low[2] &&
             c.b <= high[2];
    }
  };
  struct Listing {
    Box box;
    Span safe;
  };

  // Cells as wide as the threshold: a centroid is listed in at most
  // 3 × 3 × 3 cells, and a search's list holds the centroids of a cube three
  // cells wide. Wider cells list each centroid in fewer cells but make every
  // search read more centroids, and there are many more searches than moves.
  static constexpr float kCellPerThreshold = 1.0f;
  // About 2 MB of empty lists at most.
  static constexpr float kMaxCells = 131072.0f;
  // Fewer cells for fewer colours: the cells of a sprite's few hundred
  // colours would be nearly all empty, and each costs memory to set up.
  static constexpr float kMinCells = 4096.0f, kCellsPerColour = 2.0f;
  // The L*a*b* box of the sRGB colours (D65), rounded outwards.
  static constexpr float kLow[3] = {0.0f, -87.0f, -108.0f};
  static constexpr float kHigh[3] = {100.5f, 99.0f, 95.0f};

  // floor(x) clamped to [0, count - 1]: below 1 (NaN included) it is 0, and
  // from there on truncation is the floor, so no floor call is needed
  // (a library call per axis where the target has no rounding instruction).
  int index(int axis, float v) const {
    const float x = (v - kLow[axis]) * inverse_[axis];
    if (!(x >= 1.0f)) return 0;
    return x >= static_cast<float>(count_[axis] - 1) ? count_[axis] - 1 : static_cast<int>(x);
  }
  size_t cell(int l, int a, int b) const {
    return (static_cast<size_t>(l) * count_[1] + static_cast<size_t>(a)) * count_[2] + static_cast<size_t>(b);
  }
  size_t cell_of(const Lab& c) const { return cell(index(0, c.l), index(1, c.a), index(2, c.b)); }
  Box box_of(const Lab& c) const {
    return Box{{index(0, c.l - reach_), index(1, c.a - reach_), index(2, c.b - reach_)},
               {index(0, c.l + reach_), index(1, c.a + reach_), index(2, c.b + reach_)}};
  }
  // The span of centroids whose cube stays inside the box's cells, kept a
  // thousandth of a cell away from each inner wall so that the rounding of an
  // index cannot place a colour past it; an outer wall of the grid takes
  // every value beyond it (indices are clamped).
  Span safe_span(const Box& box) const {
    Span span;
    for (int axis = 0; axis < 3; ++axis) {
      const float width = 1.0f / inverse_[axis], margin = width * 0.001f;
      span.low[axis] = box.low[axis] == 0
                           ? -INFINITY
                           : kLow[axis] + static_cast<float>(box.low[axis]) * width + reach_ + margin;
      span.high[axis] = box.high[axis] == count_[axis] - 1
                            ? INFINITY
                            : kLow[axis] + static_cast<float>(box.high[axis] + 1) * width - reach_ - margin;
    }
    return span;
  }
  template <class Visit>
  void for_each_cell(const Box& box, Visit visit) const {
    for (int l = box.low[0]; l <= box.high[0]; ++l)
      for (int a = box.low[1]; a <= box.high[1]; ++a)
        for (int b = box.low[2]; b <= box.high[2]; ++b) visit(cell(l, a, b));
  }

  float reach_;
  float inverse_[3];
  int count_[3];
  CellLists lists_{0};
  std::vector<Listing> listed_;  // the cells each centroid is listed in now
};

// Each colour's cluster, by its index in creation order.
using Assignment = std::vector<uint32_t>;

// The indexed first fit. Clusters come back without member lists: a member
// list per cluster costs an allocation for nearly every colour of a noisy
// image, so each colour's cluster is kept in `of`, beside the list.
std::vector<LabCluster> cluster_indexed_with(const ColourList& list, ListLabs& labs, float threshold,
                                             Assignment& of) {
  std::vector<LabCluster> clusters;
  of.assign(list.size(), 0);
  // Negative and NaN thresholds join nothing; an infinite one joins everything
  // to the first cluster.
  if (!(threshold >= 0.0f)) {
    for (size_t i = 0; i < list.size(); ++i) {
      clusters.push_back(seeded(list[i].second, labs.at(i)));
      of[i] = static_cast<uint32_t>(i);
    }
    return clusters;
  }
  if (std::isinf(threshold)) {
    for (size_t i = 0; i < list.size(); ++i) {
      const Lab& lab = labs.at(i);
      if (i == 0)
        clusters.push_back(seeded(list[i].second, lab));
      else
        accumulate(clusters[0], list[i].second, lab);
    }
    return clusters;
  }
  ClusterGrid grid(threshold, list.size());
  std::vector<Lab> centroids;  // beside the clusters, compact for the search
  for (size_t i = 0; i < list.size(); ++i) {
    const uint32_t count = list[i].second;
    const Lab lab = labs.at(i);
    const int64_t fit = grid.first_fit(lab, centroids, threshold);
    if (fit >= 0) {
      accumulate(clusters[fit], count, lab);
      centroids[fit] = clusters[fit].centroid;
      grid.move(static_cast<uint32_t>(fit), clusters[fit].centroid);
      of[i] = static_cast<uint32_t>(fit);
    } else {
      of[i] = static_cast<uint32_t>(clusters.size());
      clusters.push_back(seeded(count, lab));
      centroids.push_back(lab);
      grid.add(static_cast<uint32_t>(clusters.size() - 1), lab);
    }
  }
  return clusters;
}

// The conversions to L*a*b* run ahead on a second core while the search,
// which must take the colours one by one in order, reads them.
std::vector<LabCluster> cluster_indexed(const ColourList& list, float threshold, Assignment& of) {
  std::vector<LabCluster> clusters;
  with_labs_ahead(list, [&](ListLabs& labs) { clusters = cluster_indexed_with(list, labs, threshold, of); });
  return clusters;
}

// The member lists cluster_indexed leaves out, in joining (list) order.
void fill_members(std::vector<LabCluster>& clusters, const std::vector<std::pair<uint32_t, uint32_t>>& list,
                  const Assignment& of) {
  for (size_t i = 0; i < list.size(); ++i) clusters[of[i]].members.push_back(list[i]);
}

MergeResult merge_with(RgbaImage& image, float threshold, bool literal) {
  if (image.width == 0 || image.height == 0) return {};
  ColorTable table = count_opaque_colours(image);
  if (table.size() == 0) return {};
  const auto list = colours_by_count(table);
  Assignment of;
  const std::vector<LabCluster> clusters =
      literal ? cluster_literal(list, threshold) : cluster_indexed(list, threshold, of);

  std::vector<uint32_t> representatives;
  representatives.reserve(clusters.size());
  for (const LabCluster& c : clusters) {
    const auto rgb = lab_to_rgb(c.centroid.l, c.centroid.a, c.centroid.b);
    const uint32_t packed = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
    representatives.push_back(packed);
    for (const auto& [color, count] : c.members) table.set(color, packed);
  }
  for (size_t i = 0; i < of.size(); ++i) table.set(list[i].first, representatives[of[i]]);
  repaint_opaque(image, table);

  std::vector<uint32_t> distinct = representatives;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  return MergeResult{static_cast<uint32_t>(list.size()), static_cast<uint32_t>(distinct.size()),
                     static_cast<uint32_t>(clusters.size())};
}

}  // namespace

MergeResult merge_colors(RgbaImage& image, const MergeSettings& settings) {
  return merge_with(image, settings.threshold, false);
}

MergeResult merge_colors_literal(RgbaImage& image, float threshold) {
  return merge_with(image, threshold, true);
}

std::vector<LabCluster> merge_clusters(const RgbaImage& image, float threshold, bool literal) {
  if (image.width == 0 || image.height == 0) return {};
  const ColorTable table = count_opaque_colours(image);
  const auto list = colours_by_count(table);
  if (literal) return cluster_literal(list, threshold);
  Assignment of;
  std::vector<LabCluster> clusters = cluster_indexed(list, threshold, of);
  fill_members(clusters, list, of);
  return clusters;
}

}  // namespace kelvo
