// The search for the smallest sheet: every sort order and placement score
// over a range of bin widths, each packed by MaxRects into a bin as tall as
// the page allows, keeping the sheet of least area. What does not fit one
// page is spread greedily over full pages first, the rest searched again.
//
// Coordinates inside a bin are "inner": every box is grown by twice the
// extrusion plus the padding, and the bin by the padding less both borders,
// so the padding after the last sprite of a row or column falls on the border
// instead of widening the sheet.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "packer/atlas.h"

namespace kelvo {

namespace {

// Limits on the work of one search, in boxes placed. Fixed counts rather than
// a clock, so the same sprites give the same sheet on any machine.
constexpr uint64_t kPlacementBudget = 40000;
constexpr size_t kMaxWidthsTried = 24;
// The contact score looks at every placed box, so it is left out for large sets.
constexpr size_t kContactPointLimit = 600;

struct Box {
  uint64_t w = 0, h = 0;  // inner size
  size_t index = 0;       // into the caller's boxes
};

struct Limits {
  uint64_t pad = 0, border = 0, extrude = 0;
  uint64_t max_w = 0, max_h = 0;  // outer size of the largest page
  uint64_t bin_w = 0, bin_h = 0;  // its inner size
  bool pot = false, square = false, rotate = false;
};

struct Trial {
  std::vector<BoxPlace> places;  // indexed like the boxes given to the trial
  std::vector<bool> placed;
  uint64_t width = 0, height = 0;  // outer size of the sheet
  uint64_t area() const { return width * height; }
};

uint64_t next_power_of_two(uint64_t v) {
  uint64_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

uint64_t last_power_of_two(uint64_t v) {
  uint64_t p = 1;
  while (p * 2 <= v) p <<= 1;
  return p;
}

// The page's outer size for boxes reaching (extent_w, extent_h) in inner coordinates.
std::pair<uint64_t, uint64_t> outer_size(const Limits& l, uint64_t extent_w, uint64_t extent_h) {
  uint64_t w = extent_w - l.pad + 2 * l.border, h = extent_h - l.pad + 2 * l.border;
  if (l.pot) w = next_power_of_two(w), h = next_power_of_two(h);
  if (l.square) w = h = std::max(w, h);
  return {w, h};
}

enum class Order { Area, LongSide, Height, Width, Perimeter };
constexpr Order kAllOrders[] = {Order::Area, Order::LongSide, Order::Height, Order::Width, Order::Perimeter};

std::vector<Box> sorted(std::vector<Box> boxes, Order order) {
  auto key = [order](const Box& b) -> std::pair<uint64_t, uint64_t> {
    switch (order) {
      case Order::Area: return {b.w * b.h, std::max(b.w, b.h)};
      case Order::LongSide: return {std::max(b.w, b.h), b.w * b.h};
      case Order::Height: return {b.h, b.w};
      case Order::Width: return {b.w, b.h};
      case Order::Perimeter: return {b.w + b.h, b.w * b.h};
    }
    return {0, 0};
  };
  // Largest first; equal keys in input order, so the result never depends on the sort's internals.
  std::stable_sort(boxes.begin(), boxes.end(), [&](const Box& a, const Box& b) { return key(a) > key(b); });
  return boxes;
}

// Packs the boxes in this order into a bin_w x bin_h bin. With `all`, the
// trial fails as soon as one box does not fit; otherwise boxes that do not
// fit are left for another page.
// A trial whose sheet can no longer be smaller than `to_beat` (its extent so
// far already covers that area) is given up early.
std::optional<Trial> pack_trial(const std::vector<Box>& boxes, const Limits& l, uint64_t bin_w,
                                uint64_t bin_h, Placement how, bool all, uint64_t to_beat = UINT64_MAX) {
  FreeSpace bin = empty_bin(uint32_t(bin_w), uint32_t(bin_h));
  Trial t;
  t.places.resize(boxes.size());
  t.placed.assign(boxes.size(), false);
  uint64_t extent_w = 0, extent_h = 0;
  for (size_t k = 0; k < boxes.size(); ++k) {
    const Box& b = boxes[k];
    auto at = place_rect(bin, uint32_t(b.w), uint32_t(b.h), how, l.rotate);
    if (!at) {
      if (all) return std::nullopt;
      continue;
    }
    extent_w = std::max(extent_w, uint64_t{at->rect.x} + at->rect.w);
    extent_h = std::max(extent_h, uint64_t{at->rect.y} + at->rect.h);
    if (all) {
      const auto [w, h] = outer_size(l, extent_w, extent_h);
      if (w * h > to_beat) return std::nullopt;
    }
    t.places[k] = BoxPlace{0, uint32_t(at->rect.x + l.border + l.extrude),
                           uint32_t(at->rect.y + l.border + l.extrude), at->rotated};
    t.placed[k] = true;
  }
  if (extent_w == 0) return std::nullopt;
  std::tie(t.width, t.height) = outer_size(l, extent_w, extent_h);
  return t;
}

// Bin widths to try, from the narrowest that holds the widest box to the
// page's width, spread geometrically around the square of the boxes' area.
std::vector<uint64_t> candidate_widths(const std::vector<Box>& boxes, const Limits& l, size_t count) {
  uint64_t area = 0, widest = 0;
  for (const Box& b : boxes) {
    area += b.w * b.h;
    widest = std::max(widest, l.rotate ? std::min(b.w, b.h) : b.w);
  }
  std::vector<uint64_t> widths;
  auto add = [&](uint64_t w) {
    w = std::clamp(w, widest, l.bin_w);
    if (std::find(widths.begin(), widths.end(), w) == widths.end()) widths.push_back(w);
  };
  if (l.pot) {
    // Only whole powers of two can be the sheet's width; the bin is that less the borders.
    for (uint64_t p = 1; p <= l.max_w; p <<= 1) {
      if (p + l.pad < 2 * l.border) continue;
      const uint64_t inner = p + l.pad - 2 * l.border;
      if (inner >= widest && inner <= l.bin_w) add(inner);
    }
    return widths;
  }
  // Nearest the square first: the first good sheet lets later trials stop early.
  const double side = std::sqrt(double(area));
  for (size_t k = 0; widths.size() < count && k < count * 4; ++k) {
    // 0, +1, -1, +2, -2 ... steps of 4 % around the square's side, from 0.5 to 2 times it.
    const int step = (k % 2 == 1) ? int(k / 2 + 1) : -int(k / 2);
    const double w = side * std::pow(1.04, step);
    if (w < side * 0.5 || w > side * 2.0) continue;
    add(uint64_t(std::ceil(w)));
  }
  add(widest);
  add(l.bin_w);
  return widths;
}

std::vector<Placement> placements_for(size_t count) {
  std::vector<Placement> out;
  for (Placement p : kAllPlacements)
    if (p != Placement::ContactPoint || count <= kContactPointLimit) out.push_back(p);
  return out;
}

// A trial's places, indexed by the sorted boxes, indexed like `boxes` instead.
Trial in_caller_order(const Trial& t, const std::vector<Box>& in_order, const std::vector<Box>& boxes) {
  std::unordered_map<size_t, size_t> position;
  for (size_t k = 0; k < boxes.size(); ++k) position[boxes[k].index] = k;
  Trial out;
  out.width = t.width;
  out.height = t.height;
  out.places.resize(boxes.size());
  out.placed.assign(boxes.size(), false);
  for (size_t k = 0; k < in_order.size(); ++k) {
    out.places[position[in_order[k].index]] = t.places[k];
    out.placed[position[in_order[k].index]] = t.placed[k];
  }
  return out;
}

bool better(const Trial& a, const Trial& b) {
  if (a.area() != b.area()) return a.area() < b.area();
  return std::max(a.width, a.height) < std::max(b.width, b.height);  // the squarer sheet
}

// The smallest single page holding every box, or nothing when they need more than one.
std::optional<Trial> search_one_page(const std::vector<Box>& boxes, const Limits& l) {
  const std::vector<Placement> placements = placements_for(boxes.size());
  const size_t per_width = placements.size() * std::size(kAllOrders);
  const uint64_t affordable = kPlacementBudget / std::max<uint64_t>(1, boxes.size() * per_width);
  const size_t width_count = std::clamp<uint64_t>(affordable, 2, kMaxWidthsTried);
  std::optional<Trial> best;
  std::vector<Box> best_order;
  for (Order order : kAllOrders) {
    const std::vector<Box> in_order = sorted(boxes, order);
    for (uint64_t width : candidate_widths(boxes, l, width_count)) {
      for (Placement how : placements) {
        auto t = pack_trial(in_order, l, width, l.bin_h, how, true, best ? best->area() : UINT64_MAX);
        if (t && (!best || better(*t, *best))) {
          best = std::move(t);
          best_order = in_order;
        }
      }
    }
  }
  if (!best) return std::nullopt;
  return in_caller_order(*best, best_order, boxes);
}

// One full page of the largest page's size, filled with as many boxes as the
// best placement score fits; returns which boxes it took.
Trial fill_page(const std::vector<Box>& boxes, const Limits& l) {
  const std::vector<Box> in_order = sorted(boxes, Order::Area);
  std::optional<Trial> best;
  uint64_t best_area = 0;
  for (Placement how : placements_for(boxes.size())) {
    auto t = pack_trial(in_order, l, l.bin_w, l.bin_h, how, false);
    if (!t) continue;
    uint64_t area = 0;
    for (size_t k = 0; k < in_order.size(); ++k)
      if (t->placed[k]) area += in_order[k].w * in_order[k].h;
    if (!best || area > best_area) best = std::move(t), best_area = area;
  }
  // Every box fits an empty page (checked before), so the largest is always placed.
  return in_caller_order(*best, in_order, boxes);
}

std::string number(uint64_t v) { return std::to_string(v); }

}  // namespace

Status check_atlas_settings(const AtlasSettings& s) {
  if (s.max_width == 0 || s.max_height == 0)
    return KelvoError::invalid_parameter("The maximum sheet size must be at least 1 x 1");
  const uint64_t margin = 2 * uint64_t{s.border} + 2 * uint64_t{s.extrude} + 1;
  if (margin > s.max_width || margin > s.max_height)
    return KelvoError::invalid_parameter(
        (s.extrude == 0 ? "A border of " + number(s.border) + " leaves"
                        : "A border of " + number(s.border) + " and extrusion of " + number(s.extrude) + " leave") +
        " no room on a sheet of at most " + number(s.max_width) + " x " + number(s.max_height));
  if (s.padding >= s.max_width || s.padding >= s.max_height)
    return KelvoError::invalid_parameter("A padding of " + number(s.padding) +
                                         " is as large as the sheet may be (" + number(s.max_width) + " x " +
                                         number(s.max_height) + ")");
  return ok_status();
}

Result<AtlasPlan> plan_atlas(const std::vector<AtlasBox>& input, const AtlasSettings& s) {
  KELVO_CHECK(check_atlas_settings(s));
  Limits l;
  l.pad = s.padding;
  l.border = s.border;
  l.extrude = s.extrude;
  l.pot = s.power_of_two;
  l.square = s.square;
  l.rotate = s.allow_rotation;
  uint64_t max_w = s.max_width, max_h = s.max_height;
  if (l.square) max_w = max_h = std::min(max_w, max_h);
  if (l.pot) max_w = last_power_of_two(max_w), max_h = last_power_of_two(max_h);
  if (2 * l.border + 2 * l.extrude + 1 > std::min(max_w, max_h))
    return KelvoError::invalid_parameter("A border of " + number(l.border) +
                                         " leaves no room on a sheet of at most " + number(max_w) + " x " +
                                         number(max_h));
  l.max_w = max_w;
  l.max_h = max_h;
  l.bin_w = max_w - 2 * l.border + l.pad;
  l.bin_h = max_h - 2 * l.border + l.pad;
  // Bins are addressed in 32 bits; a page larger than that could never be allocated anyway.
  l.bin_w = std::min<uint64_t>(l.bin_w, UINT32_MAX);
  l.bin_h = std::min<uint64_t>(l.bin_h, UINT32_MAX);

  std::vector<Box> boxes;
  for (size_t i = 0; i < input.size(); ++i) {
    const uint64_t w = uint64_t{input[i].width} + 2 * l.extrude + l.pad;
    const uint64_t h = uint64_t{input[i].height} + 2 * l.extrude + l.pad;
    const bool fits = (w <= l.bin_w && h <= l.bin_h) || (l.rotate && h <= l.bin_w && w <= l.bin_h);
    if (!fits)
      return KelvoError::invalid_parameter("Sprite " + input[i].name + " (" + number(input[i].width) + " x " +
                                           number(input[i].height) + ") does not fit a sheet of at most " +
                                           number(max_w) + " x " + number(max_h));
    boxes.push_back(Box{w, h, i});
  }

  AtlasPlan plan;
  plan.places.resize(input.size());
  std::vector<Box> left = boxes;
  while (!left.empty()) {
    std::optional<Trial> page = search_one_page(left, l);
    const bool last = page.has_value();
    if (!last) page = fill_page(left, l);
    // Checked in 64 bits before anything narrows to 32: a page past the
    // memory limit is refused here, so every position below fits.
    if (auto refusal = check_decode_limit(page->width, page->height)) return KelvoError::invalid_parameter(*refusal);
    const uint32_t number_of_page = uint32_t(plan.pages.size());
    plan.pages.emplace_back(uint32_t(page->width), uint32_t(page->height));
    std::vector<Box> rest;
    for (size_t k = 0; k < left.size(); ++k) {
      if (page->placed[k]) {
        plan.places[left[k].index] = page->places[k];
        plan.places[left[k].index].page = number_of_page;
      } else {
        rest.push_back(left[k]);
      }
    }
    left = std::move(rest);
  }
  return plan;
}

}  // namespace kelvo
