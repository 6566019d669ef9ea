// Accuracy of cleaning sets of frames: sets made from real sprites cut from
// Debian's tile packages (four frames of one character: the sprite with a
// few pixels changed per frame, as a walk cycle moves its legs), each frame
// enlarged with the set's one cell size at its own crop phase, with its own
// blur or noise. A set is right when every frame comes out the same size and
// one shift maps every frame onto its true frame (exactly for clean art,
// within 16 per channel on 98 % of pixels otherwise). Cleaning the frames one
// by one (the grid finder alone, frames put at the top left of the largest)
// is the baseline.
//
// Slicing: sheets of 2-16 of those sprites, each enlarged with the sheet's
// cell (clean or soft), laid out in rows a cell or more apart on a
// transparent or a flat white backdrop, as generators draw sheets. A sheet
// is right when `slice_components` (with kelvo-cli's default gap) finds as
// many sprites as were drawn.
//
// Usage: kelvo-set-accuracy [--sets N] [--seed S] ATLAS.png...
// KELVO_SET_DEBUG=1 names the failing cases; KELVO_SET_DUMP=DIR writes the
// sheets that were sliced wrong there.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../sprites.h"
#include "codec/image_io.h"
#include "enlarge.h"
#include "frames/frames.h"
#include "grid/grid.h"
#include "image/composite.h"
#include "support/walk_cycle.h"

namespace kelvo {
namespace {

using testing::Family;

size_t mismatches(const RgbaImage& got, const RgbaImage& truth, int dx, int dy, int tolerance,
                  size_t& compared) {
  size_t bad = 0;
  for (uint32_t y = 0; y < got.height; ++y)
    for (uint32_t x = 0; x < got.width; ++x) {
      const int tx = static_cast<int>(x) + dx, ty = static_cast<int>(y) + dy;
      if (tx < 0 || ty < 0 || tx >= static_cast<int>(truth.width) || ty >= static_cast<int>(truth.height))
        continue;
      const uint8_t* g = got.data() + (size_t{y} * got.width + x) * 4;
      const uint8_t* t = truth.data() + (size_t(ty) * truth.width + tx) * 4;
      if (t[3] == 0 || g[3] == 0) continue;
      ++compared;
      for (int k = 0; k < 4; ++k)
        if (std::abs(g[k] - t[k]) > tolerance) {
          ++bad;
          break;
        }
    }
  return bad;
}

size_t opaque_pixels(const RgbaImage& image) {
  size_t n = 0;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) n += image.alpha(x, y) != 0;
  return n;
}

// The shift that maps a frame best onto its truth (fewest pixels off by
// more than the tolerance), or nothing when the frame covers less than half
// of its truth's visible pixels there (counted against the visible pixels,
// not the box: a thin diagonal staff covers a fifth of its box).
std::optional<std::pair<int, int>> best_shift(const RgbaImage& got, const RgbaImage& truth, int tolerance,
                                              double& share) {
  std::optional<std::pair<int, int>> best;
  share = 2;
  const size_t visible = opaque_pixels(truth);
  for (int dy = -6; dy <= 6; ++dy)
    for (int dx = -6; dx <= 6; ++dx) {
      size_t compared = 0;
      const size_t bad = mismatches(got, truth, dx, dy, tolerance, compared);
      if (compared * 2 < visible) continue;
      const double s = double(bad) / compared;
      if (s < share) share = s, best = std::pair{dx, dy};
    }
  return best;
}

// One size for all frames, and one shift that puts every frame best on its
// truth: clean art exactly, damaged art where it matches best (its colours
// are judged by the grid finder's own table, not here).
bool set_right(const std::vector<RgbaImage>& got, const std::vector<RgbaImage>& truth, bool clean) {
  const bool debug = std::getenv("KELVO_SET_DEBUG");
  for (const RgbaImage& g : got)
    if (g.width != got[0].width || g.height != got[0].height) {
      if (debug) std::fprintf(stderr, "sizes differ\n");
      return false;
    }
  std::optional<std::pair<int, int>> shared;
  for (size_t f = 0; f < got.size(); ++f) {
    double share = 0;
    const auto shift = best_shift(got[f], truth[f], clean ? 0 : 16, share);
    if (!shift || (clean && share > 0) || (shared && *shared != *shift)) {
      if (debug) std::fprintf(stderr, "frame %zu: no shared shift (share %.3f)\n", f, share);
      return false;
    }
    shared = shift;
  }
  return true;
}

std::vector<RgbaImage> one_by_one(const std::vector<RgbaImage>& enlarged) {
  std::vector<RgbaImage> out;
  uint32_t w = 0, h = 0;
  for (const RgbaImage& e : enlarged) {
    out.push_back(sample_grid(e, find_grid(e)));
    w = std::max(w, out.back().width), h = std::max(h, out.back().height);
  }
  for (RgbaImage& o : out) {
    RgbaImage canvas = RgbaImage::blank(w, h);
    for (uint32_t y = 0; y < o.height; ++y)
      std::memcpy(canvas.pixel(0, y), o.pixel(0, y), size_t{o.width} * 4);
    o = std::move(canvas);
  }
  return out;
}

// A sheet of `sprites` enlarged by `cell` and laid out in rows, `space`
// pixels apart, on transparency or on opaque white.
RgbaImage sheet_of(const std::vector<const RgbaImage*>& sprites, double cell, Family family, bool white,
                   std::mt19937_64& rng) {
  std::vector<RgbaImage> enlarged;
  for (const RgbaImage* sprite : sprites) {
    testing::Damage d = testing::random_damage(family, cell, cell, rng);
    d.margin_left = d.margin_top = d.margin_right = d.margin_bottom = 0;
    d.pad_left = d.pad_top = d.pad_right = d.pad_bottom = 0;
    d.crop_left = d.crop_top = d.crop_right = d.crop_bottom = 0;
    enlarged.push_back(testing::enlarge(*sprite, cell, cell, d, rng()).image);
  }
  const uint32_t space = static_cast<uint32_t>(cell * std::uniform_int_distribution<int>(1, 3)(rng)) + 2;
  const size_t columns = static_cast<size_t>(std::ceil(std::sqrt(double(sprites.size()))));
  uint32_t cell_w = 0, cell_h = 0;
  for (const RgbaImage& e : enlarged) cell_w = std::max(cell_w, e.width), cell_h = std::max(cell_h, e.height);
  const size_t rows = (sprites.size() + columns - 1) / columns;
  RgbaImage sheet = RgbaImage::blank(static_cast<uint32_t>(columns * (cell_w + space) + space),
                                     static_cast<uint32_t>(rows * (cell_h + space) + space));
  if (white) std::memset(sheet.data(), 255, sheet.byte_size());
  for (size_t i = 0; i < enlarged.size(); ++i)
    composite_over(sheet, enlarged[i], space + (i % columns) * (cell_w + space),
                   space + (i / columns) * (cell_h + space));
  return sheet;
}

}  // namespace
}  // namespace kelvo

int main(int argc, char** argv) {
  using namespace kelvo;
  int sets = 40;
  uint64_t seed = 2026;
  std::vector<std::string> atlases;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sets" && i + 1 < argc)
      sets = std::atoi(argv[++i]);
    else if (a == "--seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else
      atlases.push_back(a);
  }
  std::vector<RgbaImage> pool;
  for (const std::string& path : atlases) {
    auto atlas = load_image(path);
    if (!atlas.ok()) continue;
    for (RgbaImage& s : accuracy::cut_sprites(atlas.value()))
      if (s.width >= 12 && s.height >= 12) pool.push_back(std::move(s));
  }
  if (pool.empty()) {
    std::fprintf(stderr, "no sprites: give tile atlases\n");
    return 1;
  }
  std::mt19937_64 rng(seed);
  const Family families[] = {Family::Clean, Family::Soft, Family::Noise, Family::Jpeg};
  const double cells[] = {3, 4, 5, 6, 8, 5.5, 7.25, 10, 12};
  std::printf("| family | sets | set: right | one by one: right |\n|---|---|---|---|\n");
  int all = 0, all_set = 0, all_single = 0;
  for (Family family : families) {
    int right_set = 0, right_single = 0;
    for (int s = 0; s < sets; ++s) {
      const RgbaImage& sprite = pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
      const double cell = cells[std::uniform_int_distribution<size_t>(0, std::size(cells) - 1)(rng)];
      const std::vector<RgbaImage> truth = testing::walk_cycle(sprite, 4, rng);
      std::vector<RgbaImage> enlarged, truth_canvas;
      for (size_t f = 0; f < truth.size(); ++f) {
        testing::Damage d = testing::random_damage(family, cell, cell, rng);
        d.margin_left = d.margin_top = d.margin_right = d.margin_bottom = 1;
        enlarged.push_back(testing::enlarge(truth[f], cell, cell, d, rng()).image);
      }
      for (const RgbaImage& t : truth) {  // the truth with the one-cell margin every frame has
        RgbaImage c = RgbaImage::blank(t.width + 2, t.height + 2);
        for (uint32_t y = 0; y < t.height; ++y)
          std::memcpy(c.pixel(1, y + 1), t.data() + size_t{y} * t.width * 4, size_t{t.width} * 4);
        truth_canvas.push_back(std::move(c));
      }
      const SetGrid grid = find_set_grid(enlarged);
      const NativeSet set = downscale_set(enlarged, grid, FrameAnchor::BottomCentre);
      std::vector<RgbaImage> got;
      for (const NativeFrame& f : set.frames) got.push_back(f.image);
      const bool clean = family == Family::Clean;
      const bool set_ok = set_right(got, truth_canvas, clean);
      right_set += set_ok;
      if (std::getenv("KELVO_SET_DEBUG") && !set_ok) {
        std::fprintf(stderr, "set %d (%s, cell %.2f) wrong; frame sizes", s, testing::family_name(family),
                     cell);
        for (const RgbaImage& e : enlarged) std::fprintf(stderr, " %ux%u", e.width, e.height);
        std::fprintf(stderr, "; cell found %.3f x %.3f\n", grid.cell_width, grid.cell_height);
        if (const char* dir = std::getenv("KELVO_SET_DUMP"))
          for (size_t f = 0; f < enlarged.size(); ++f)
            (void)write_image(enlarged[f], std::string(dir) + "/set" + std::to_string(s) + "_" +
                                               testing::family_name(family) + "_" + std::to_string(f) +
                                               ".png");
      }
      right_single += set_right(one_by_one(enlarged), truth_canvas, clean);
    }
    std::printf("| %s | %d | %.1f %% | %.1f %% |\n", testing::family_name(family), sets,
                100.0 * right_set / sets, 100.0 * right_single / sets);
    all += sets, all_set += right_set, all_single += right_single;
  }
  std::printf("| all | %d | %.1f %% | %.1f %% |\n", all, 100.0 * all_set / all, 100.0 * all_single / all);

  std::printf("\n| sheet | sheets | sprite count right |\n|---|---|---|\n");
  int sheets_all = 0, sheets_right = 0;
  for (Family family : {Family::Clean, Family::Soft})
    for (bool white : {false, true}) {
      int right = 0;
      for (int s = 0; s < sets; ++s) {
        const int count = std::uniform_int_distribution<int>(2, 16)(rng);
        std::vector<const RgbaImage*> sprites;
        for (int k = 0; k < count; ++k)
          sprites.push_back(&pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)]);
        const double cell = cells[std::uniform_int_distribution<size_t>(0, std::size(cells) - 1)(rng)];
        const RgbaImage sheet = sheet_of(sprites, cell, family, white, rng);
        const size_t found = slice_components(sheet, 2).size();
        right += found == sprites.size();
        if (std::getenv("KELVO_SET_DEBUG") && found != sprites.size())
          std::fprintf(stderr, "sheet of %d at cell %.2f: %zu found\n", count, cell, found);
        if (const char* dir = std::getenv("KELVO_SET_DUMP"); dir && found != sprites.size())
          (void)write_image(sheet, std::string(dir) + "/sheet" + std::to_string(sheets_all + s) + "_" +
                                       std::to_string(count) + "_" + std::to_string(found) +
                                       (white ? "_white" : "_clear") + ".png");
      }
      std::printf("| %s, %s | %d | %.1f %% |\n", testing::family_name(family),
                  white ? "white" : "transparent", sets, 100.0 * right / sets);
      sheets_all += sets, sheets_right += right;
    }
  std::printf("| all | %d | %.1f %% |\n", sheets_all, 100.0 * sheets_right / sheets_all);
  return 0;
}
