/*
 * Two RGB colour quantisers and the mapping that goes with them. wu_rgb_palette bins the visible
 * pixels into a histogram, turns it into cumulative sums and then splits boxes of colour space
 * with cut_box; once the sums are in place, a box total costs eight lookups. kmeans_rgb_palette
 * works on the distinct colours, weighted by pixel count. Pixels with alpha 0 are ignored
 * throughout, and both quantisers need colors to be at least 1.
 */
#include "references.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace kelvo::bench {

namespace {

// 32 bins per channel, stored at 1 to 32 (255 >> 3 is 31, kept at 32), plus plane 0, which stays
// zero so that a box starting at 0 needs no special case.
constexpr int kSide = 33;
inline int at(int r, int g, int b) { return (r * kSide + g) * kSide + b; }

struct Moments {
  std::vector<double> wt, mr, mg, mb, m2;
  Moments() : wt(kSide * kSide * kSide), mr(wt.size()), mg(wt.size()), mb(wt.size()), m2(wt.size()) {}
};

// Lower bounds are excluded and upper bounds included: r0 = 0, r1 = 32 covers bins 1 to 32. vol
// counts histogram cells, not pixels.
struct WuBox {
  int r0, r1, g0, g1, b0, b1;
  int vol;
};

// Sum of m over the box by inclusion and exclusion on its eight corners; m must already be
// cumulative.
double vol(const WuBox& c, const std::vector<double>& m) {
  return m[at(c.r1, c.g1, c.b1)] - m[at(c.r1, c.g1, c.b0)] - m[at(c.r1, c.g0, c.b1)] +
         m[at(c.r1, c.g0, c.b0)] - m[at(c.r0, c.g1, c.b1)] + m[at(c.r0, c.g1, c.b0)] +
         m[at(c.r0, c.g0, c.b1)] - m[at(c.r0, c.g0, c.b0)];
}

// The four terms of vol on the box's lower face along dir (0 red, 1 green, otherwise blue). They
// stay fixed while a cut moves, so maximize computes them once.
double bottom(const WuBox& c, int dir, const std::vector<double>& m) {
  switch (dir) {
    case 0:
      return -m[at(c.r0, c.g1, c.b1)] + m[at(c.r0, c.g1, c.b0)] + m[at(c.r0, c.g0, c.b1)] -
             m[at(c.r0, c.g0, c.b0)];
    case 1:
      return -m[at(c.r1, c.g0, c.b1)] + m[at(c.r1, c.g0, c.b0)] + m[at(c.r0, c.g0, c.b1)] -
             m[at(c.r0, c.g0, c.b0)];
    default:
      return -m[at(c.r1, c.g1, c.b0)] + m[at(c.r1, c.g0, c.b0)] + m[at(c.r0, c.g1, c.b0)] -
             m[at(c.r0, c.g0, c.b0)];
  }
}

// The other four terms of vol, with the upper face moved to pos. bottom plus top is the sum over
// the part of the box up to and including pos.
double top(const WuBox& c, int dir, int pos, const std::vector<double>& m) {
  switch (dir) {
    case 0:
      return m[at(pos, c.g1, c.b1)] - m[at(pos, c.g1, c.b0)] - m[at(pos, c.g0, c.b1)] +
             m[at(pos, c.g0, c.b0)];
    case 1:
      return m[at(c.r1, pos, c.b1)] - m[at(c.r1, pos, c.b0)] - m[at(c.r0, pos, c.b1)] +
             m[at(c.r0, pos, c.b0)];
    default:
      return m[at(c.r1, c.g1, pos)] - m[at(c.r1, c.g0, pos)] - m[at(c.r0, c.g1, pos)] +
             m[at(c.r0, c.g0, pos)];
  }
}

// Total squared distance of the pixels from their mean, not divided by the count. Two pixels with
// red 10 and 20 and no other colour give 500 - 30 * 30 / 2 = 50.
double variance(const WuBox& c, const Moments& m) {
  const double dr = vol(c, m.mr), dg = vol(c, m.mg), db = vol(c, m.mb);
  const double w = vol(c, m.wt);
  if (w <= 0) return 0;
  return vol(c, m.m2) - (dr * dr + dg * dg + db * db) / w;
}

// The sum of squares is the same for every cut, so the least error lies where the two sides'
// squared sums over weight total the most. Cuts that leave a side without pixels are passed over;
// if none remains, cut is -1 and the result 0.
double maximize(const WuBox& c, int dir, int first, int last, int* cut, double wr, double wg, double wb,
                double ww, const Moments& m) {
  const double base_r = bottom(c, dir, m.mr), base_g = bottom(c, dir, m.mg), base_b = bottom(c, dir, m.mb),
               base_w = bottom(c, dir, m.wt);
  double best = 0;
  *cut = -1;
  for (int i = first; i < last; ++i) {
    double hr = base_r + top(c, dir, i, m.mr), hg = base_g + top(c, dir, i, m.mg),
           hb = base_b + top(c, dir, i, m.mb), hw = base_w + top(c, dir, i, m.wt);
    if (hw == 0) continue;
    double temp = (hr * hr + hg * hg + hb * hb) / hw;
    hr = wr - hr, hg = wg - hg, hb = wb - hb, hw = ww - hw;
    if (hw == 0) continue;
    temp += (hr * hr + hg * hg + hb * hb) / hw;
    if (temp > best) {
      best = temp;
      *cut = i;
    }
  }
  return best;
}

bool cut_box(WuBox& a, WuBox& b, const Moments& m) {
  const double wr = vol(a, m.mr), wg = vol(a, m.mg), wb = vol(a, m.mb), ww = vol(a, m.wt);
  int cr, cg, cb;
  const double maxr = maximize(a, 0, a.r0 + 1, a.r1, &cr, wr, wg, wb, ww, m);
  const double maxg = maximize(a, 1, a.g0 + 1, a.g1, &cg, wr, wg, wb, ww, m);
  const double maxb = maximize(a, 2, a.b0 + 1, a.b1, &cb, wr, wg, wb, ww, m);
  int dir;
  if (maxr >= maxg && maxr >= maxb) {
    dir = 0;
    // Red wins ties, so if it has no cut here, all three maxima are 0 and no axis can be cut. In
    // the other branches the winner is above 0 and its cut valid.
    if (cr < 0) return false;
  } else if (maxg >= maxr && maxg >= maxb) {
    dir = 1;
  } else {
    dir = 2;
  }
  // b must take a's upper corner before a is shortened below.
  b.r1 = a.r1, b.g1 = a.g1, b.b1 = a.b1;
  if (dir == 0) {
    b.r0 = a.r1 = cr, b.g0 = a.g0, b.b0 = a.b0;
  } else if (dir == 1) {
    b.g0 = a.g1 = cg, b.r0 = a.r0, b.b0 = a.b0;
  } else {
    b.b0 = a.b1 = cb, b.r0 = a.r0, b.g0 = a.g0;
  }
  a.vol = (a.r1 - a.r0) * (a.g1 - a.g0) * (a.b1 - a.b0);
  b.vol = (b.r1 - b.r0) * (b.g1 - b.g0) * (b.b1 - b.b0);
  return true;
}

}  // namespace

std::vector<Rgb> wu_rgb_palette(const RgbaImage& image, uint32_t colors) {
  Moments m;
  const uint8_t* p = image.data();
  for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i, p += 4) {
    if (p[3] == 0) continue;
    const int k = at((p[0] >> 3) + 1, (p[1] >> 3) + 1, (p[2] >> 3) + 1);
    m.wt[k] += 1;
    m.mr[k] += p[0];
    m.mg[k] += p[1];
    m.mb[k] += p[2];
    m.m2[k] += double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2];
  }
  // Cumulative moments.
  for (auto* v : {&m.wt, &m.mr, &m.mg, &m.mb, &m.m2}) {
    auto& a = *v;
    // Runs in place with rising indices, so the neighbours read are already cumulative.
    for (int r = 1; r < kSide; ++r)
      for (int g = 1; g < kSide; ++g)
        for (int b = 1; b < kSide; ++b)
          a[at(r, g, b)] += a[at(r - 1, g, b)] + a[at(r, g - 1, b)] + a[at(r, g, b - 1)] -
                            a[at(r - 1, g - 1, b)] - a[at(r - 1, g, b - 1)] - a[at(r, g - 1, b - 1)] +
                            a[at(r - 1, g - 1, b - 1)];
  }
  std::vector<WuBox> boxes(colors);
  std::vector<double> vv(colors, 0);
  boxes[0] = {0, 32, 0, 32, 0, 32, 0};
  uint32_t n = 1;
  for (uint32_t next = 0, i = 1; i < colors; ++i) {
    if (cut_box(boxes[next], boxes[i], m)) {
      // A single cell cannot be split, so its variance counts as 0 and it is not picked again.
      vv[next] = boxes[next].vol > 1 ? variance(boxes[next], m) : 0;
      vv[i] = boxes[i].vol > 1 ? variance(boxes[i], m) : 0;
      n = i + 1;
    } else {
      // A box can have variance and still no cut, when its pixels share one cell and differ only
      // in their low three bits. Zeroing it takes it out of the choice, and --i lets another box
      // fill the same slot.
      vv[next] = 0;
      --i;
    }
    next = 0;
    double best = vv[0];
    for (uint32_t k = 1; k <= i; ++k)
      if (vv[k] > best) best = vv[k], next = k;
    if (best <= 0) {
      n = i + 1;
      break;
    }
  }
  std::vector<Rgb> out;
  for (uint32_t k = 0; k < n; ++k) {
    const double w = vol(boxes[k], m.wt);
    if (w <= 0) continue;
    out.push_back({static_cast<uint8_t>(std::lround(vol(boxes[k], m.mr) / w)),
                   static_cast<uint8_t>(std::lround(vol(boxes[k], m.mg) / w)),
                   static_cast<uint8_t>(std::lround(vol(boxes[k], m.mb) / w))});
  }
  return out;
}

std::vector<Rgb> kmeans_rgb_palette(const RgbaImage& image, uint32_t colors, uint64_t seed) {
  std::map<uint32_t, double> counts;
  const uint8_t* p = image.data();
  for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i, p += 4)
    if (p[3]) counts[(uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]] += 1;
  struct Pt {
    double r, g, b, w;
  };
  std::vector<Pt> pts;
  for (auto [k, w] : counts) pts.push_back({double(k >> 16), double((k >> 8) & 255), double(k & 255), w});
  // With few enough distinct colours they are the palette, exactly. An image with no visible pixel
  // also ends here, so the distribution below never gets an empty list of weights.
  if (pts.size() <= colors) {
    std::vector<Rgb> out;
    for (auto& q : pts) out.push_back({uint8_t(q.r), uint8_t(q.g), uint8_t(q.b)});
    return out;
  }
  // Plain k-means: centres start at randomly picked pixels (weighted), then Lloyd passes.
  std::mt19937_64 rng(seed);
  std::vector<double> weights;
  for (auto& q : pts) weights.push_back(q.w);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::vector<Pt> centres;
  // The same colour can be picked twice. Ties below go to the lower index, so the later twin gets
  // no members in the first pass and keeps its place.
  for (uint32_t k = 0; k < colors; ++k) centres.push_back(pts[pick(rng)]);
  std::vector<uint32_t> member(pts.size(), 0);
  for (int pass = 0; pass < 20; ++pass) {
    for (size_t i = 0; i < pts.size(); ++i) {
      double best = 1e30;
      for (uint32_t k = 0; k < colors; ++k) {
        const double d = (pts[i].r - centres[k].r) * (pts[i].r - centres[k].r) +
                         (pts[i].g - centres[k].g) * (pts[i].g - centres[k].g) +
                         (pts[i].b - centres[k].b) * (pts[i].b - centres[k].b);
        if (d < best) best = d, member[i] = k;
      }
    }
    std::vector<Pt> sums(colors, {0, 0, 0, 0});
    for (size_t i = 0; i < pts.size(); ++i) {
      auto& s = sums[member[i]];
      s.r += pts[i].r * pts[i].w, s.g += pts[i].g * pts[i].w, s.b += pts[i].b * pts[i].w, s.w += pts[i].w;
    }
    for (uint32_t k = 0; k < colors; ++k)
      if (sums[k].w > 0)
        centres[k] = {sums[k].r / sums[k].w, sums[k].g / sums[k].w, sums[k].b / sums[k].w, 0};
  }
  std::vector<Rgb> out;
  for (auto& c : centres)
    out.push_back({uint8_t(std::lround(c.r)), uint8_t(std::lround(c.g)), uint8_t(std::lround(c.b))});
  return out;
}

// Alpha is left as it is, and equal distances go to the earlier palette entry.
void map_rgb(RgbaImage& image, const std::vector<Rgb>& palette) {
  uint8_t* p = image.data();
  for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i, p += 4) {
    if (!p[3]) continue;
    int best = 1 << 30;
    Rgb chosen{};
    for (const Rgb& c : palette) {
      const int d =
          (p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) + (p[2] - c[2]) * (p[2] - c[2]);
      if (d < best) best = d, chosen = c;
    }
    p[0] = chosen[0], p[1] = chosen[1], p[2] = chosen[2];
  }
}

}  // namespace kelvo::bench
