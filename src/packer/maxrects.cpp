// The MaxRects free-space list: scoring, splitting and pruning.
#include "packer/maxrects.h"

#include <algorithm>
#include <limits>

namespace kelvo {

namespace {

using Score = std::pair<int64_t, int64_t>;  // lower is better; second breaks ties
// The starting best in place_rect. A candidate must score strictly below it, so a score of kNoFit
// is never chosen.
constexpr Score kNoFit{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()};

uint64_t right(const PackRect& r) { return uint64_t{r.x} + r.w; }
uint64_t bottom(const PackRect& r) { return uint64_t{r.y} + r.h; }

// Shared edges count as inside, so two equal rectangles contain each other. The pruning in take
// needs its index test for that reason.
bool contains(const PackRect& outer, const PackRect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && right(inner) <= right(outer) &&
         bottom(inner) <= bottom(outer);
}

// The comparisons are strict: rectangles that only share an edge do not overlap, so a free
// rectangle beside a placed one is left whole.
bool overlaps(const PackRect& a, const PackRect& b) {
  return a.x < right(b) && b.x < right(a) && a.y < bottom(b) && b.y < bottom(a);
}

// Length along which two intervals touch or overlap.
int64_t shared_length(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) {
  const uint64_t lo = std::max(a0, b0), hi = std::min(a1, b1);
  return hi > lo ? int64_t(hi - lo) : 0;
}

// How much of the rectangle's outline touches the bin's edges or placed rectangles.
int64_t contact(const FreeSpace& bin, const PackRect& r) {
  int64_t total = 0;
  // Opposite edges are tested separately, so a rectangle as wide as the bin earns its height
  // twice.
  if (r.x == 0) total += r.h;
  if (r.y == 0) total += r.w;
  if (right(r) == bin.width) total += r.h;
  if (bottom(r) == bin.height) total += r.w;
  for (const PackRect& u : bin.used) {
    if (right(u) == r.x || right(r) == u.x) total += shared_length(r.y, bottom(r), u.y, bottom(u));
    if (bottom(u) == r.y || bottom(r) == u.y) total += shared_length(r.x, right(r), u.x, right(u));
  }
  return total;
}

Score score(const FreeSpace& bin, const PackRect& f, uint32_t w, uint32_t h, Placement how) {
  // place_rect has already rejected free rectangles that are too small, so neither difference is
  // negative. A 4 x 5 box in a 10 x 6 free rectangle gives dx 6 and dy 1: BestShortSide scores {1,
  // 6}, BestLongSide {6, 1} and BestArea {40, 1}.
  const int64_t dx = int64_t{f.w} - w, dy = int64_t{f.h} - h;
  const int64_t short_side = std::min(dx, dy), long_side = std::max(dx, dy);
  switch (how) {
    case Placement::BestShortSide: return {short_side, long_side};
    case Placement::BestLongSide: return {long_side, short_side};
    case Placement::BestArea: return {int64_t{f.w} * f.h - int64_t{w} * h, short_side};
    case Placement::BottomLeft: return {int64_t{f.y} + h, f.x};
    // Negated because more contact is better while the lowest score wins.
    case Placement::ContactPoint: return {-contact(bin, PackRect{f.x, f.y, w, h}), int64_t{f.y} + h};
  }
  return kNoFit;
}

// The parts of `f` left around `r` (which overlaps it): up to four maximal strips.
void split(const PackRect& f, const PackRect& r, std::vector<PackRect>& out) {
  // Side strips keep the full height of `f`, and the strips above and below its full width, so
  // they overlap at the corners. Taking 4 x 3 from the origin of a 10 x 10 rectangle leaves {4, 0,
  // 6, 10} and {0, 3, 10, 7}.
  if (r.x > f.x) out.push_back({f.x, f.y, r.x - f.x, f.h});
  if (right(r) < right(f)) out.push_back({uint32_t(right(r)), f.y, uint32_t(right(f) - right(r)), f.h});
  if (r.y > f.y) out.push_back({f.x, f.y, f.w, r.y - f.y});
  if (bottom(r) < bottom(f)) out.push_back({f.x, uint32_t(bottom(r)), f.w, uint32_t(bottom(f) - bottom(r))});
}

void take(FreeSpace& bin, const PackRect& r) {
  std::vector<PackRect>& pieces = bin.scratch;
  pieces.clear();
  size_t kept = 0;
  for (const PackRect& f : bin.free) {
    if (overlaps(f, r)) {
      split(f, r, pieces);
    } else {
      // Compacts in place: `kept` never passes the element being read, so no unread rectangle is
      // overwritten.
      bin.free[kept++] = f;
    }
  }
  bin.free.resize(kept);
  // Rectangles that survive were maximal before, so only the new pieces can
  // be inside another rectangle or hold one of the old ones.
  size_t fresh = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const PackRect p = pieces[i];
    bool inside = std::any_of(bin.free.begin(), bin.free.begin() + kept,
                              [&](const PackRect& k) { return contains(k, p); });
    for (size_t j = 0; j < pieces.size() && !inside; ++j) {
      // Of two equal pieces the first is kept.
      if (j != i && contains(pieces[j], p) && (!contains(p, pieces[j]) || j < i)) inside = true;
    }
    // This may overwrite a dropped piece, which loses nothing: whatever held that piece also holds
    // everything inside it.
    if (!inside) pieces[fresh++] = p;
  }
  pieces.resize(fresh);
  // Has to follow the pruning of the pieces. A piece equal to an old rectangle is gone by now, so
  // the two cannot remove each other.
  std::erase_if(bin.free, [&](const PackRect& k) {
    return std::any_of(pieces.begin(), pieces.end(), [&](const PackRect& p) { return contains(p, k); });
  });
  bin.free.insert(bin.free.end(), pieces.begin(), pieces.end());
  bin.used.push_back(r);
}

}  // namespace

FreeSpace empty_bin(uint32_t width, uint32_t height) {
  FreeSpace bin;
  bin.width = width;
  bin.height = height;
  // A bin with a zero side gets no free rectangle, so nothing can be placed in it.
  if (width > 0 && height > 0) bin.free.push_back({0, 0, width, height});
  return bin;
}

std::optional<Placed> place_rect(FreeSpace& bin, uint32_t w, uint32_t h, Placement how, bool allow_rotation) {
  Score best = kNoFit;
  std::optional<Placed> choice;
  auto consider = [&](const PackRect& f, uint32_t cw, uint32_t ch, bool rotated) {
    if (cw > f.w || ch > f.h) return;
    const Score s = score(bin, f, cw, ch, how);
    // Strictly lower, so on a tie the earlier free rectangle wins, and the upright position wins
    // over the rotated one.
    if (s < best) {
      best = s;
      choice = Placed{PackRect{f.x, f.y, cw, ch}, rotated};
    }
  };
  for (const PackRect& f : bin.free) {
    consider(f, w, h, false);
    if (allow_rotation && w != h) consider(f, h, w, true);
  }
  // Waits until the loop is over because take rewrites the free list being walked. The choice
  // holds its own copy of the rectangle.
  if (choice) take(bin, choice->rect);
  return choice;
}

}  // namespace kelvo
