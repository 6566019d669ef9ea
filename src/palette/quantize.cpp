// Choosing a palette: a variance cut in L*a*b* (boxes of colours split at
// the cut that lowers the summed squared error most, as Wu's quantiser does,
// but on the exact colours rather than a coarse histogram), refined by a few
// weighted k-means passes. The automatic count splits the box whose farthest
// colour lies furthest out until every colour is within the bound, then joins
// clusters that stay within it together. bench/accuracy/palette measures the choice.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "palette/palette.h"
#include "palette/palette_internal.h"

namespace kelvo {

namespace {

// Distinct colours beyond this are binned before choosing (see lab_points).
constexpr size_t kMaxPoints = 4096;
// k-means passes after the cut; they stop early once no colour changes cluster.
constexpr int kRefinePasses = 8;

double axis_value(const LabPoint& p, int axis) { return axis == 0 ? p.l : axis == 1 ? p.a : p.b; }

struct Box {
  uint32_t begin = 0, end = 0;
  double w = 0, sl = 0, sa = 0, sb = 0, sq = 0;
  double error = 0;  // what decides which box is split next
  LabPoint mean() const { return {sl / w, sa / w, sb / w, w}; }
  double sse() const { return sq - (sl * sl + sa * sa + sb * sb) / w; }
};

class VarianceCut {
 public:
  explicit VarianceCut(const std::vector<LabPoint>& points) : points_(points), order_(points.size()) {
    std::iota(order_.begin(), order_.end(), 0u);
    boxes_.push_back(make_box(0, static_cast<uint32_t>(points.size())));
  }

  const std::vector<Box>& boxes() const { return boxes_; }
  const std::vector<uint32_t>& order() const { return order_; }

  // Splits box `i` at its best cut; false when all its colours are one.
  bool split(size_t i) {
    const Box box = boxes_[i];
    double best_gain = -1;
    int best_axis = -1;
    uint32_t best_cut = 0;
    for (int axis = 0; axis < 3; ++axis) {
      sort_box(box, axis);
      double w = 0, sl = 0, sa = 0, sb = 0;
      for (uint32_t k = box.begin + 1; k < box.end; ++k) {
        const LabPoint& p = points_[order_[k - 1]];
        w += p.weight;
        sl += p.l * p.weight;
        sa += p.a * p.weight;
        sb += p.b * p.weight;
        if (axis_value(p, axis) == axis_value(points_[order_[k]], axis)) continue;
        const double rw = box.w - w, rl = box.sl - sl, ra = box.sa - sa, rb = box.sb - sb;
        const double gain = (sl * sl + sa * sa + sb * sb) / w + (rl * rl + ra * ra + rb * rb) / rw;
        if (gain > best_gain) {
          best_gain = gain;
          best_axis = axis;
          best_cut = k;
        }
      }
    }
    if (best_axis < 0) {
      boxes_[i].error = 0;  // nothing left to split
      return false;
    }
    sort_box(box, best_axis);
    boxes_[i] = make_box(box.begin, best_cut);
    boxes_.push_back(make_box(best_cut, box.end));
    return true;
  }

  void use_max_error() {
    max_error_ = true;
    for (Box& b : boxes_) b.error = max_squared_error(b);
  }

 private:
  void sort_box(const Box& box, int axis) {
    std::sort(order_.begin() + box.begin, order_.begin() + box.end, [&](uint32_t x, uint32_t y) {
      const double vx = axis_value(points_[x], axis), vy = axis_value(points_[y], axis);
      return vx < vy || (vx == vy && x < y);
    });
  }

  Box make_box(uint32_t begin, uint32_t end) {
    // Sums in ascending point order, whatever order the box was sorted in.
    std::sort(order_.begin() + begin, order_.begin() + end);
    Box b;
    b.begin = begin;
    b.end = end;
    for (uint32_t k = begin; k < end; ++k) {
      const LabPoint& p = points_[order_[k]];
      b.w += p.weight;
      b.sl += p.l * p.weight;
      b.sa += p.a * p.weight;
      b.sb += p.b * p.weight;
      b.sq += (p.l * p.l + p.a * p.a + p.b * p.b) * p.weight;
    }
    b.error = max_error_ ? max_squared_error(b) : std::max(0.0, b.sse());
    return b;
  }

  double max_squared_error(const Box& b) const {
    const LabPoint m = b.mean();
    double worst = 0;
    for (uint32_t k = b.begin; k < b.end; ++k)
      worst = std::max(worst, squared_distance(points_[order_[k]], m));
    return worst;
  }

  const std::vector<LabPoint>& points_;
  std::vector<uint32_t> order_;
  std::vector<Box> boxes_;
  bool max_error_ = false;
};

// The box with the largest error above `floor` (the first among equals), or none.
std::optional<size_t> worst_box(const std::vector<Box>& boxes, double floor) {
  std::optional<size_t> worst;
  for (size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i].error > floor && (!worst || boxes[i].error > boxes[*worst].error)) worst = i;
  return worst;
}

struct Clusters {
  std::vector<LabPoint> centres;  // weight = total weight of the members
  std::vector<bool> fixed;        // pinned centres never move
  std::vector<uint32_t> member_of;
};

// Assigns every point to its nearest centre (ties to the lower index);
// returns how many changed cluster.
size_t assign(const std::vector<LabPoint>& points, Clusters& c) {
  const size_t n = c.centres.size();
  // Half the distance from each centre to its nearest other: a point closer
  // than that to its own centre cannot be nearer another one.
  std::vector<double> half(n, std::numeric_limits<double>::infinity());
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      if (i != j) half[i] = std::min(half[i], squared_distance(c.centres[i], c.centres[j]) / 4.0);
  size_t changed = 0;
  for (size_t p = 0; p < points.size(); ++p) {
    uint32_t best = c.member_of[p];
    double best_d = squared_distance(points[p], c.centres[best]);
    if (best_d < half[best]) continue;
    for (uint32_t k = 0; k < n; ++k) {
      const double d = squared_distance(points[p], c.centres[k]);
      if (d < best_d || (d == best_d && k < best)) {
        best_d = d;
        best = k;
      }
    }
    if (best != c.member_of[p]) {
      c.member_of[p] = best;
      ++changed;
    }
  }
  return changed;
}

void recompute_centres(const std::vector<LabPoint>& points, Clusters& c) {
  const size_t n = c.centres.size();
  std::vector<LabPoint> sums(n, LabPoint{0, 0, 0, 0});
  for (size_t p = 0; p < points.size(); ++p) {
    LabPoint& s = sums[c.member_of[p]];
    const LabPoint& q = points[p];
    s.l += q.l * q.weight;
    s.a += q.a * q.weight;
    s.b += q.b * q.weight;
    s.weight += q.weight;
  }
  for (size_t k = 0; k < n; ++k) {
    if (!c.fixed[k] && sums[k].weight > 0)
      c.centres[k] = {sums[k].l / sums[k].weight, sums[k].a / sums[k].weight, sums[k].b / sums[k].weight, 0};
    c.centres[k].weight = sums[k].weight;
  }
}

Clusters clusters_of(const VarianceCut& cut, const std::vector<Rgb>& pinned, size_t points) {
  Clusters c;
  c.member_of.assign(points, 0);
  for (size_t i = 0; i < cut.boxes().size(); ++i) {
    const Box& b = cut.boxes()[i];
    c.centres.push_back(b.mean());
    c.fixed.push_back(false);
    for (uint32_t k = b.begin; k < b.end; ++k) c.member_of[cut.order()[k]] = static_cast<uint32_t>(i);
  }
  for (const Rgb& p : pinned) {
    const LabColor lab = srgb_to_lab(p);
    c.centres.push_back({lab.l, lab.a, lab.b, 0});
    c.fixed.push_back(true);
  }
  return c;
}

void refine(const std::vector<LabPoint>& points, Clusters& c, int passes) {
  for (int pass = 0; pass < passes; ++pass) {
    const bool moved = assign(points, c) > 0;
    recompute_centres(points, c);
    if (!moved && pass > 0) break;
  }
  assign(points, c);
  recompute_centres(points, c);
}

// The palette of the clusters, most weight first (pinned colours as given),
// one entry per distinct RGB.
std::vector<Rgb> palette_of(const Clusters& c, const std::vector<Rgb>& pinned) {
  struct Entry {
    uint32_t rgb;
    double weight;
  };
  std::vector<Entry> entries;
  const size_t free_count = c.centres.size() - pinned.size();
  for (size_t k = 0; k < c.centres.size(); ++k) {
    const LabPoint& m = c.centres[k];
    if (k < free_count && m.weight <= 0) continue;  // a centre left without colours
    const Rgb rgb =
        k < free_count
            ? lab_to_srgb({static_cast<float>(m.l), static_cast<float>(m.a), static_cast<float>(m.b)})
            : pinned[k - free_count];
    entries.push_back({pack_rgb(rgb.data()), m.weight});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.rgb < y.rgb; });
  std::vector<Entry> merged;
  for (const Entry& e : entries) {
    if (!merged.empty() && merged.back().rgb == e.rgb)
      merged.back().weight += e.weight;
    else
      merged.push_back(e);
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const Entry& x, const Entry& y) { return x.weight > y.weight; });
  std::vector<Rgb> out;
  for (const Entry& e : merged) out.push_back(unpack_rgb(e.rgb));
  return out;
}

// Every distinct colour plus the pinned ones not among them, when that is few enough.
std::optional<std::vector<Rgb>> exact_palette(const std::vector<CountedColor>& colors,
                                              const std::vector<Rgb>& pinned, uint32_t limit) {
  if (colors.size() > limit) return std::nullopt;
  std::vector<CountedColor> sorted = colors;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& x, const auto& y) { return x.count > y.count; });
  std::vector<Rgb> out;
  for (const auto& c : sorted) out.push_back(unpack_rgb(c.rgb));
  for (const Rgb& p : pinned)
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  if (out.size() > limit) return std::nullopt;
  return out;
}

// Joins pairs of clusters whose joint members all stay within `bound` of
// their joint mean, closest result first, until no pair qualifies.
void join_within(const std::vector<LabPoint>& points, Clusters& c, double bound) {
  const double limit = bound * bound;
  for (;;) {
    const size_t n = c.centres.size();
    std::vector<std::vector<uint32_t>> members(n);
    for (uint32_t p = 0; p < points.size(); ++p) members[c.member_of[p]].push_back(p);
    double best = limit;
    std::optional<std::pair<size_t, size_t>> pair;
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) {
        if (c.fixed[i] || c.fixed[j]) continue;
        // A joint mean lies between the two; the farther one is at least half their distance off.
        if (squared_distance(c.centres[i], c.centres[j]) / 4.0 > best) continue;
        const double w = c.centres[i].weight + c.centres[j].weight;
        if (w <= 0) continue;
        const LabPoint m{(c.centres[i].l * c.centres[i].weight + c.centres[j].l * c.centres[j].weight) / w,
                         (c.centres[i].a * c.centres[i].weight + c.centres[j].a * c.centres[j].weight) / w,
                         (c.centres[i].b * c.centres[i].weight + c.centres[j].b * c.centres[j].weight) / w,
                         w};
        double worst = 0;
        for (size_t side : {i, j}) {
          for (uint32_t p : members[side]) {
            worst = std::max(worst, squared_distance(points[p], m));
            if (worst > best) break;
          }
        }
        if (worst <= best && (!pair || worst < best)) {
          best = worst;
          pair = {i, j};
        }
      }
    }
    if (!pair) return;
    auto [i, j] = *pair;
    const double w = c.centres[i].weight + c.centres[j].weight;
    c.centres[i] = {(c.centres[i].l * c.centres[i].weight + c.centres[j].l * c.centres[j].weight) / w,
                    (c.centres[i].a * c.centres[i].weight + c.centres[j].a * c.centres[j].weight) / w,
                    (c.centres[i].b * c.centres[i].weight + c.centres[j].b * c.centres[j].weight) / w, w};
    c.centres.erase(c.centres.begin() + static_cast<std::ptrdiff_t>(j));
    c.fixed.erase(c.fixed.begin() + static_cast<std::ptrdiff_t>(j));
    for (uint32_t& m : c.member_of) {
      if (m == j)
        m = static_cast<uint32_t>(i);
      else if (m > j)
        --m;
    }
  }
}

double max_squared_error(const std::vector<LabPoint>& points, const Clusters& c) {
  double worst = 0;
  for (size_t p = 0; p < points.size(); ++p)
    worst = std::max(worst, squared_distance(points[p], c.centres[c.member_of[p]]));
  return worst;
}

}  // namespace

namespace {

// Counted colours in ascending RGB order, equal colours summed.
std::vector<CountedColor> counted_of(const std::vector<PaletteEntry>& entries) {
  std::vector<CountedColor> out;
  for (const auto& e : entries)
    if (e.count > 0) out.push_back({pack_rgb(e.color.data()), e.count});
  std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.rgb < y.rgb; });
  std::vector<CountedColor> merged;
  for (const auto& c : out) {
    if (!merged.empty() && merged.back().rgb == c.rgb)
      merged.back().count += c.count;
    else
      merged.push_back(c);
  }
  return merged;
}

std::vector<Rgb> quantize_counted(const std::vector<CountedColor>& counted, uint32_t colors,
                                  const std::vector<Rgb>& pinned_in) {
  colors = std::clamp(colors, kMinQuantizeColors, kMaxPaletteColors);
  std::vector<Rgb> pinned = pinned_in;
  if (pinned.size() >= colors) pinned.resize(colors - 1);
  if (counted.empty()) return pinned;
  if (auto exact = exact_palette(counted, pinned, colors)) return *exact;

  const std::vector<LabPoint> points = lab_points(counted, kMaxPoints);
  VarianceCut cut(points);
  const size_t wanted = colors - pinned.size();
  while (cut.boxes().size() < wanted) {
    const auto box = worst_box(cut.boxes(), 0.0);
    if (!box) break;
    cut.split(*box);
  }
  Clusters c = clusters_of(cut, pinned, points.size());
  refine(points, c, kRefinePasses);
  return palette_of(c, pinned);
}

std::vector<Rgb> auto_counted(const std::vector<CountedColor>& counted, float max_delta_e) {
  if (counted.empty()) return {};
  const double bound = std::max(0.0f, max_delta_e);
  const std::vector<LabPoint> points = lab_points(counted, kMaxPoints);
  VarianceCut cut(points);
  cut.use_max_error();
  while (cut.boxes().size() < kMaxPaletteColors) {
    const auto box = worst_box(cut.boxes(), bound * bound);
    if (!box) break;
    cut.split(*box);
  }
  Clusters c = clusters_of(cut, {}, points.size());
  // k-means keeps the count; it is taken only when it keeps the bound too.
  Clusters refined = c;
  refine(points, refined, kRefinePasses);
  if (max_squared_error(points, refined) <= bound * bound)
    c = std::move(refined);
  else
    recompute_centres(points, c);
  join_within(points, c, bound);
  return palette_of(c, {});
}

}  // namespace

std::vector<CountedColor> colors_for_choosing(const std::vector<const RgbaImage*>& images) {
  bool overflowed = false;
  std::vector<CountedColor> exact = count_colors(images, 0xffffff, size_t{1} << 20, &overflowed);
  if (!overflowed) return exact;
  return count_colors(images, 0xfcfcfc);
}

std::vector<Rgb> quantize_palette(const std::vector<const RgbaImage*>& images, uint32_t colors,
                                  const std::vector<Rgb>& pinned) {
  return quantize_counted(colors_for_choosing(images), colors, pinned);
}

std::vector<Rgb> quantize_palette(const RgbaImage& image, uint32_t colors, const std::vector<Rgb>& pinned) {
  return quantize_palette(std::vector<const RgbaImage*>{&image}, colors, pinned);
}

std::vector<Rgb> quantize_palette(const std::vector<PaletteEntry>& colors, uint32_t count,
                                  const std::vector<Rgb>& pinned) {
  return quantize_counted(counted_of(colors), count, pinned);
}

std::vector<Rgb> auto_palette(const std::vector<const RgbaImage*>& images, float max_delta_e) {
  return auto_counted(colors_for_choosing(images), max_delta_e);
}

std::vector<Rgb> auto_palette(const RgbaImage& image, float max_delta_e) {
  return auto_palette(std::vector<const RgbaImage*>{&image}, max_delta_e);
}

std::vector<Rgb> auto_palette(const std::vector<PaletteEntry>& colors, float max_delta_e) {
  return auto_counted(counted_of(colors), max_delta_e);
}

}  // namespace kelvo
