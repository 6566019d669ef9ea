// kelvo-accuracy: how often the grid finder and the fixed scale rule get
// enlarged real sprites right.
//
//   kelvo-accuracy generate DIR [--per-cell N] [--seed S] [--split tune|held-out] ATLAS.png...
//     cuts sprites from the atlases and writes enlarged cases with their
//     ground truth (DIR/truth.json, one image and one native image per case);
//     a fixed quarter of the sprites (chosen by their pixels, not by order)
//     is kept out of the tuning split and is all the held-out split uses;
//   kelvo-accuracy evaluate DIR [--table FILE] [--quick] [--verbose] [--every]
//     runs both finders on every case and prints the accuracy table (--quick:
//     the grid finder alone; --verbose: a line per miss; --every: per case).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/image_io.h"
#include "downscaler/downscaler.h"
#include "enlarge.h"
#include "fileio/fileio.h"
#include "grid/grid.h"
#include "json/json.h"
#include "sprites.h"

namespace kelvo::accuracy {

using testing::Family;

namespace {

// A band's name is also its key: generate writes it to truth.json and evaluate looks its rows up
// by it. After a rename, cases of an older corpus still count in the totals but lose their own
// table rows.
struct Band {
  const char* name;
  double lo, hi;  // integer cells lo..hi; negative lo: fractional (-1) or per axis (-2)
};
// In the last two entries lo is a marker that draw_cells tests by equality and hi is not read, so
// a new band of integer cells needs lo and hi as real cell sizes.
constexpr Band kBands[] = {{"2", 2, 2},       {"3-5", 3, 5},         {"6-10", 6, 10},    {"11-20", 11, 20},
                           {"21-64", 21, 64}, {"fractional", -1, 0}, {"per-axis", -2, 0}};

// The largest image side a case may have; keeps the corpus quick to evaluate.
constexpr double kMaxSide = 1280.0;

// Because this does not return, callers can check a result and use its value on the next line
// without an else branch. It leaves through std::exit, so locals of the calling functions are not
// destroyed.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "kelvo-accuracy: %s\n", message.c_str());
  std::exit(2);
}

// Draws on a log scale, so that small cells come up as often as large ones in proportion, and
// redraws whatever lies within 2 % of a whole number. 10.15 is 0.15 from 10, under its limit of
// 0.203, and is drawn again; 10.3 is 0.3 away and stays. The gap is wider than the 0.5 % that
// same_cell allows, so a finder that answers with the nearest integer is not counted as right.
double fractional_cell(std::mt19937_64& rng, double lo, double hi) {
  std::uniform_real_distribution<double> log_cell(std::log(lo), std::log(hi));
  for (;;) {
    const double c = std::exp(log_cell(rng));
    if (std::abs(c - std::round(c)) >= 0.02 * c) return std::round(c * 1000.0) / 1000.0;
  }
}

// Returns cell width and height. Only the per-axis band gives two different values; the other
// bands use one draw for both axes.
std::pair<double, double> draw_cells(const Band& band, std::mt19937_64& rng) {
  auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  if (band.lo == -1) {
    const double c = fractional_cell(rng, 2.2, 40.0);
    return {c, c};
  }
  if (band.lo == -2) {
    // The axes must differ by at least a tenth of the larger one, or the case would hardly differ
    // from a square one: 20 and 19 are drawn again (1 is under 2), 20 and 17 are kept.
    for (;;) {
      // Each axis decides for itself, with even odds, between an integer and a fractional cell, so
      // one case can mix the two.
      auto one = [&] { return integer(0, 1) ? double(integer(2, 24)) : fractional_cell(rng, 2.2, 24.0); };
      const double a = one(), b = one();
      if (std::abs(a - b) >= 0.1 * std::max(a, b)) return {a, b};
    }
  }
  const double c = integer(static_cast<int>(band.lo), static_cast<int>(band.hi));
  return {c, c};
}

// A sprite that fits the largest side at these cells: a random one that fits,
// or a random window of one cut down to fit.
RgbaImage pick_sprite(const std::vector<RgbaImage>& pool, double cell_w, double cell_h,
                      const testing::Damage& d, std::mt19937_64& rng) {
  // Padding is counted in image pixels and margins in native cells, hence padding is taken off
  // before the division and margins after it. With no padding, cells of 20 and margins of 2 and 2,
  // the limit is 1280 / 20 - 4 = 60 native pixels.
  const double max_w = (kMaxSide - d.pad_left - d.pad_right) / cell_w - d.margin_left - d.margin_right;
  const double max_h = (kMaxSide - d.pad_top - d.pad_bottom) / cell_h - d.margin_top - d.margin_bottom;
  std::uniform_int_distribution<size_t> any(0, pool.size() - 1);
  // Bounded, since with large cells the pool may hold no sprite that is small enough; the window
  // search below then takes over.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const RgbaImage& s = pool[any(rng)];
    if (s.width <= max_w && s.height <= max_h) return s.crop(0, 0, s.width, s.height);
  }
  // Declared outside the loop so that the last window is still returned when none of the 200
  // passes grid_visible.
  RgbaImage window;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const RgbaImage& s = pool[any(rng)];
    // The window takes all the room there is, up to the sprite's own size. With cells of 64 and
    // margins of 2 and 2 the room is 1280 / 64 - 4 = 16, so a sprite 48 wide gives a window 16
    // wide, placed at random. The floor of 8 can exceed the room; fit_margins makes up for that
    // afterwards.
    const uint32_t w = std::clamp<uint32_t>(static_cast<uint32_t>(max_w), 8, s.width);
    const uint32_t h = std::clamp<uint32_t>(static_cast<uint32_t>(max_h), 8, s.height);
    const uint32_t x = std::uniform_int_distribution<uint32_t>(0, s.width - w)(rng);
    const uint32_t y = std::uniform_int_distribution<uint32_t>(0, s.height - h)(rng);
    window = s.crop(x, y, w, h);
    if (grid_visible(window)) break;
  }
  return window;
}

// Margins shrink until the case fits the largest side.
void fit_margins(testing::Damage& d, const RgbaImage& sprite, double cell_w, double cell_h) {
  // Takes one cell from the larger side, from the first on a tie, and does not go below 1: 5 and 3
  // become 4 and 3, then 3 and 3, then 2 and 3.
  auto shrink = [](uint32_t& a, uint32_t& b) {
    if (a >= b && a > 1)
      --a;
    else if (b > 1)
      --b;
  };
  // Has work to do when the floor of 8 in pick_sprite overran the room. With cells of 64 and
  // margins of 8 and 8, a window 8 wide makes (8 + 16) * 64 = 1536; four steps bring the margins
  // to 6 and 6 and the side to 1280. The count of 40 ends the loop when both margins are already
  // at their minimum.
  for (int i = 0; i < 40 && (sprite.width + d.margin_left + d.margin_right) * cell_w > kMaxSide; ++i)
    shrink(d.margin_left, d.margin_right);
  for (int i = 0; i < 40 && (sprite.height + d.margin_top + d.margin_bottom) * cell_h > kMaxSide; ++i)
    shrink(d.margin_top, d.margin_bottom);
}

void write_png_or_die(const RgbaImage& image, const std::string& path) {
  if (auto s = write_image(image, path); !s.ok()) die(s.error().display());
}

// Which split a sprite belongs to, from its pixels (FNV-1a), so that the
// split stays the same whatever order or number of atlases.
bool held_out(const RgbaImage& sprite) {
  // Hashes the bytes row by row, so the same picture found in two atlases lands in the same split.
  // A change to the constants, the scan order or the modulus moves sprites between the splits, and
  // sprites used for tuning could turn up among the held-out ones.
  uint64_t h = 1469598103934665603ull;
  for (uint32_t y = 0; y < sprite.height; ++y)
    for (uint32_t x = 0; x < sprite.width; ++x)
      for (int c = 0; c < 4; ++c) h = (h ^ sprite.pixel(x, y)[c]) * 1099511628211ull;
  return h % 4 == 0;
}

// per_cell counts cases for each pair of band and family; another 2 * per_cell images that are not
// enlarged follow. Returns 0, while failures to write end the process through die.
int generate(const std::string& dir, int per_cell, uint64_t seed, bool held_out_split,
             const std::vector<std::string>& atlases) {
  std::vector<RgbaImage> pool;
  for (const std::string& path : atlases) {
    auto atlas = load_image(path);
    // An atlas that does not load is skipped without a message; only an empty pool stops the run.
    if (!atlas.ok()) continue;
    for (RgbaImage& s : cut_sprites(*atlas))
      if (held_out(s) == held_out_split) pool.push_back(std::move(s));
  }
  if (pool.empty()) die("no sprites found in the atlases given");
  std::fprintf(stderr, "%zu sprites (%s split) from %zu atlases\n", pool.size(),
               held_out_split ? "held-out" : "tuning", atlases.size());
  if (auto s = create_folders(join_path(dir, "cases")); !s.ok()) die(s.error().display());

  // One generator feeds the whole corpus in sequence, so an added, removed or reordered draw
  // changes every case after it, even with the same seed.
  std::mt19937_64 rng(seed);
  Json truth = Json::array();
  int index = 0;
  // Reads index by reference and so names the current case: index 7 with ".png" gives
  // cases/00007.png. The path is relative to dir, which lets the corpus folder be moved.
  auto name = [&](const char* ext) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "cases/%05d%s", index, ext);
    return std::string(buf);
  };
  for (const Band& band : kBands)
    for (Family family : testing::kFamilies)
      for (int k = 0; k < per_cell; ++k, ++index) {
        // The order matters: the damage depends on the cells, the sprite's size limit on both, and
        // the final margins on the sprite that was picked.
        auto [cw, ch] = draw_cells(band, rng);
        testing::Damage d = testing::random_damage(family, cw, ch, rng);
        RgbaImage sprite = pick_sprite(pool, cw, ch, d, rng);
        fit_margins(d, sprite, cw, ch);
        // Kept before the field is cleared, because it decides the file format below: zero means
        // PNG, anything else a JPEG of that quality.
        const int quality = d.jpeg_quality;
        d.jpeg_quality = 0;  // written as a real JPEG file below
        testing::EnlargedCase c = testing::enlarge(sprite, cw, ch, d, rng());
        const std::string file = name(quality ? ".jpg" : ".png");
        if (quality) {
          const auto bytes = testing::encode_jpeg(c.image, quality);
          if (auto s = write_file_atomic(join_path(dir, file), bytes.data(), bytes.size()); !s.ok())
            die(s.error().display());
        } else {
          write_png_or_die(c.image, join_path(dir, file));
        }
        write_png_or_die(c.native, join_path(dir, name(".native.png")));
        // The care image is optional. A width of zero means there is none, and the entry then
        // holds an empty name, which evaluate reads as no care image.
        if (c.care.width) write_png_or_die(c.care, join_path(dir, name(".care.png")));
        // evaluate reads these keys by name, so both sides must change together. Only "file",
        // "family", "band" and "upscaled" are also present in the entries for images that are not
        // enlarged.
        truth.push_back({{"care", c.care.width ? name(".care.png") : ""},
                         {"file", file},
                         {"native", name(".native.png")},
                         {"family", testing::family_name(family)},
                         {"band", band.name},
                         {"cell_width", cw},
                         {"cell_height", ch},
                         {"offset_x", c.offset_x},
                         {"offset_y", c.offset_y},
                         {"upscaled", true}});
      }

  // Images that are not enlarged at all.
  std::uniform_int_distribution<uint32_t> side(96, 640);
  // index runs on from the enlarged cases, so file names stay unique within the corpus.
  for (int k = 0; k < per_cell * 2; ++k, ++index) {
    const char* kind = k % 3 == 0 ? "native sprite" : k % 3 == 1 ? "photo-like" : "screenshot-like";
    RgbaImage image;
    if (k % 3 == 0) {
      // Only multiples of 3 get here, and they alternate between even and odd: k = 0 and 6 take
      // Backdrop, 3 and 9 take Clean. A cell of 1 by 1 keeps the sprite at its native size.
      testing::Damage d = testing::random_damage(k % 2 ? Family::Clean : Family::Backdrop, 1, 1, rng);
      d.crop_left = d.crop_top = d.crop_right = d.crop_bottom = 0;
      image = testing::enlarge(pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)], 1, 1, d,
                               rng())
                  .image;
    } else if (k % 3 == 1) {
      image = testing::make_photo_like(side(rng), side(rng), rng());
    } else {
      image = testing::make_screenshot_like(side(rng), side(rng), rng());
    }
    const std::string file = name(".png");
    write_png_or_die(image, join_path(dir, file));
    truth.push_back({{"file", file}, {"family", kind}, {"band", "-"}, {"upscaled", false}});
  }
  // Written last, so a run that dies on the way does not leave a new truth.json listing images
  // that were never written.
  if (auto s = write_file_atomic(join_path(dir, "truth.json"), dump_pretty(truth)); !s.ok())
    die(s.error().display());
  std::fprintf(stderr, "%d cases written to %s\n", index, dir.c_str());
  return 0;
}

// ---- evaluation ----

bool same_cell(double found, double truth) {
  if (truth == std::round(truth)) return std::abs(found - truth) < 1e-4;
  return std::abs(found - truth) <= 0.005 * truth;
}

// Running sums for one finder over one group of cases. near_share adds up shares from each case
// and becomes a mean only when percent divides it by cases.
struct Tally {
  int cases = 0, exact = 0, pixel_exact = 0;
  double near_share = 0.0;
  int confident = 0, confident_right = 0;  // confidence ≥ 0.5
  int said_not_upscaled = 0;
  double seconds = 0.0;
  void add(bool right, bool pixels, double near, float confidence, bool upscaled, double secs) {
    ++cases;
    exact += right, pixel_exact += pixels, near_share += near;
    // The comma keeps both counts under the if, so confident_right cannot exceed confident, which
    // is its denominator in the report.
    if (confidence >= 0.5f) ++confident, confident_right += right;
    said_not_upscaled += !upscaled;
    seconds += secs;
  }
};

// Each case is added to both sides, so their case counts agree and a row can show either one.
struct Outcome {
  Tally finder, fixed;
};

// Gives "-" for an empty group instead of dividing by zero; 3 of 8 gives 37.5.
std::string percent(int part, int whole) {
  if (whole == 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", 100.0 * part / whole);
  return buf;
}
// Needed beside the int version for near_share, whose fraction would otherwise be cut off: a sum
// of 7.6 over 8 cases gives 95.0.
std::string percent(double part, int whole) {
  if (whole == 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", 100.0 * part / whole);
  return buf;
}

// Runs f once and returns the seconds it took; results leave through what f captures. The steady
// clock is not affected by changes to the system time.
template <class F>
double timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the cases one at a time, adds each to its groups, then builds the report from the sums. A
// file that is missing or unreadable ends the run through die, so no table is printed from part of
// a corpus.
int evaluate(const std::string& dir, const std::string& table_path, bool verbose, bool every, bool quick) {
  auto text = read_text_file(join_path(dir, "truth.json"));
  if (!text.ok()) die(text.error().display());
  const Json truth = Json::parse(*text);

  std::map<std::string, Outcome> by_cell;  // "family|band"
  std::map<std::string, Outcome> by_family, by_band, not_upscaled;
  Outcome all;
  for (const Json& t : truth) {
    const std::string path = join_path(dir, t["file"].get<std::string>());
    auto loaded = load_image(path);
    if (!loaded.ok()) die(loaded.error().display());
    const RgbaImage& image = *loaded;
    const std::string family = t["family"], band = t["band"];

    GridFit fit;
    RgbaImage grid_native;
    // Sampling is timed with the search, as it needs the fit; loading the image stays outside both
    // timings.
    const double grid_secs = timed([&] {
      fit = find_grid(image);
      grid_native = sample_grid(image, fit);
    });
    ScaleDetectionResult fixed_result;
    RgbaImage fixed_native;
    // With quick the lambda does not run and the fixed rule's results keep their defaults. They
    // still pass through the scoring below, so the fixed-rule columns of a quick run should be
    // ignored.
    const double fixed_secs = quick ? 0.0 : timed([&] {
      fixed_result = detect_scale(image.crop(0, 0, image.width, image.height));
      const ScaleDecision d = find_optimal_scale(image);
      // A scale under 2 means nothing to shrink, so the image itself stands as the fixed rule's
      // native result.
      fixed_native = d.scale >= 2 ? downsample_with_phase(image, d.scale, d.phase_x, d.phase_y)
                                  : image.crop(0, 0, image.width, image.height);
    });

    // There is no native truth to compare with here, so being right means only that the verdict
    // was "not enlarged". The continue keeps these cases out of the enlarged totals and the mean
    // times.
    if (!t["upscaled"].get<bool>()) {
      Outcome& o = not_upscaled[family];
      o.finder.add(!fit.is_upscaled, false, 0, fit.confidence, fit.is_upscaled, grid_secs);
      o.fixed.add(!fixed_result.is_ai_upscaled, false, 0, fixed_result.confidence,
                  fixed_result.is_ai_upscaled, fixed_secs);
      if (verbose && fit.is_upscaled)
        std::fprintf(stderr, "%s %s: upscaled %.3f x %.3f conf %.2f\n", path.c_str(), family.c_str(),
                     fit.cell_width, fit.cell_height, fit.confidence);
      continue;
    }
    auto native = load_image(join_path(dir, t["native"].get<std::string>()));
    if (!native.ok()) die(native.error().display());
    const double cw = t["cell_width"], ch = t["cell_height"];
    RgbaImage care;
    if (const std::string care_file = t.value("care", std::string()); !care_file.empty()) {
      auto loaded_care = load_image(join_path(dir, care_file));
      if (!loaded_care.ok()) die(loaded_care.error().display());
      care = std::move(*loaded_care);
    }

    // Both axes must match and the verdict must be "enlarged". The offset is not tested here,
    // though the verbose line prints it.
    const bool grid_right =
        fit.is_upscaled && same_cell(fit.cell_width, cw) && same_cell(fit.cell_height, ch);
    // The fixed rule reports one scale for both axes, so it cannot be right on a per-axis case.
    const bool fixed_right = cw == ch && same_cell(fixed_result.detected_scale, cw);
    const bool grid_pixels = testing::same_art(grid_native, *native, care);
    const bool fixed_pixels = testing::same_art(fixed_native, *native, care);
    // The 16 is repeated in the report's heading text and column title; change them together.
    const double grid_near = testing::share_within(grid_native, *native, 16, care);
    const double fixed_near = testing::share_within(fixed_native, *native, 16, care);
    // verbose passes over near hits: with the right cell, a case that is not pixel-exact but has
    // 0.99 of its pixels within the limit prints nothing, while 0.97 does.
    if (every || (verbose && (!grid_right || (!grid_pixels && grid_near < 0.98))))
      std::fprintf(
          stderr,
          "%s %s %s: truth %.3f x %.3f (%.2f, %.2f) found %.3f x %.3f (%.2f, %.2f) conf %.2f near %.3f%s\n",
          path.c_str(), family.c_str(), band.c_str(), cw, ch, t["offset_x"].get<double>(),
          t["offset_y"].get<double>(), fit.cell_width, fit.cell_height, fit.offset_x, fit.offset_y,
          fit.confidence, grid_near, grid_right ? "" : " wrong cell");
    // Every enlarged case counts once in each of the four groupings, so the rows of one grouping
    // must not be added to those of another.
    for (Outcome* o : {&by_cell[family + "|" + band], &by_family[family], &by_band[band], &all}) {
      o->finder.add(grid_right, grid_pixels, grid_near, fit.confidence, fit.is_upscaled, grid_secs);
      o->fixed.add(fixed_right, fixed_pixels, fixed_near, fixed_result.confidence,
                   fixed_result.is_ai_upscaled, fixed_secs);
    }
  }

  // The report is collected here first, so that the table file gets the same text as stdout.
  std::string out;
  auto line = [&](const std::string& s) { out += s + "\n"; };
  line("Exact cell size, pixel-exact native image and share of native pixels within 16 per channel;");
  line("grid finder / fixed rule, in %.");
  line("");
  line("| family | band | cases | exact cell | pixel-exact | within 16 |");
  line("|---|---|---:|---:|---:|---:|");
  auto row = [&](const std::string& family, const std::string& band, const Outcome& o) {
    const Tally &g = o.finder, &f = o.fixed;
    line("| " + family + " | " + band + " | " + std::to_string(g.cases) + " | " + percent(g.exact, g.cases) +
         " / " + percent(f.exact, f.cases) + " | " + percent(g.pixel_exact, g.cases) + " / " +
         percent(f.pixel_exact, f.cases) + " | " + percent(g.near_share, g.cases) + " / " +
         percent(f.near_share, f.cases) + " |");
  };
  // Walks the constant arrays, not the maps, whose string order would put "11-20" before "2". The
  // count check skips empty groups and keeps operator[] from adding them.
  for (Family fam : testing::kFamilies)
    for (const Band& b : kBands) {
      const std::string key = std::string(testing::family_name(fam)) + "|" + b.name;
      if (by_cell.count(key)) row(testing::family_name(fam), b.name, by_cell[key]);
    }
  for (Family fam : testing::kFamilies)
    if (by_family.count(testing::family_name(fam)))
      row(testing::family_name(fam), "all", by_family[testing::family_name(fam)]);
  for (const Band& b : kBands)
    if (by_band.count(b.name)) row("all", b.name, by_band[b.name]);
  row("**all**", "**all**", all);
  line("");
  line("Confidence: share of cases with confidence ≥ 0.5, and the share of those that are right.");
  line("");
  line("| finder | confident | right when confident |");
  line("|---|---:|---:|");
  // The second figure is a share of the confident cases only: with 80 of 100 confident and 76 of
  // those right, the row reads 80.0 and 95.0.
  line("| grid finder | " + percent(all.finder.confident, all.finder.cases) + " | " +
       percent(all.finder.confident_right, all.finder.confident) + " |");
  line("| fixed rule | " + percent(all.fixed.confident, all.fixed.cases) + " | " +
       percent(all.fixed.confident_right, all.fixed.confident) + " |");
  line("");
  line("Images that are not enlarged: share called not enlarged (grid finder / fixed rule).");
  line("");
  line("| kind | cases | verdict false |");
  line("|---|---:|---:|");
  // Only the two counts that the closing row prints are summed; the other fields stay zero.
  Outcome none;
  for (auto& [kind, o] : not_upscaled) {
    line("| " + kind + " | " + std::to_string(o.finder.cases) + " | " +
         percent(o.finder.said_not_upscaled, o.finder.cases) + " / " +
         percent(o.fixed.said_not_upscaled, o.fixed.cases) + " |");
    none.finder.cases += o.finder.cases, none.finder.said_not_upscaled += o.finder.said_not_upscaled;
    none.fixed.cases += o.fixed.cases, none.fixed.said_not_upscaled += o.fixed.said_not_upscaled;
  }
  line("| **all** | " + std::to_string(none.finder.cases) + " | " +
       percent(none.finder.said_not_upscaled, none.finder.cases) + " / " +
       percent(none.fixed.said_not_upscaled, none.fixed.cases) + " |");
  char timing[160];
  // The max keeps the division valid when the corpus holds no enlarged case.
  std::snprintf(timing, sizeof timing,
                "\nMean time per enlarged case: grid finder with sampling %.1f ms, fixed rule %.1f ms.\n",
                1000.0 * all.finder.seconds / std::max(1, all.finder.cases),
                1000.0 * all.fixed.seconds / std::max(1, all.fixed.cases));
  out += timing;
  std::fputs(out.c_str(), stdout);
  if (!table_path.empty()) {
    if (auto s = write_file_atomic(table_path, out); !s.ok()) die(s.error().display());
  }
  return 0;
}

}  // namespace

}  // namespace kelvo::accuracy

int main(int argc, char** argv) {
  using namespace kelvo::accuracy;
  std::vector<std::string> args(argv + 1, argv + argc);
  // The mode and the folder are positional and must come first; options are read from the third
  // argument on.
  if (args.size() < 2)
    die("usage: kelvo-accuracy generate DIR [--per-cell N] [--seed S] [--split tune|held-out] ATLAS... | "
        "evaluate DIR [--table FILE] "
        "[--quick] [--verbose] [--every]");
  const std::string mode = args[0], dir = args[1];
  int per_cell = 30;
  uint64_t seed = 2026;
  std::string table;
  bool verbose = false, every = false, held_out_split = false, quick = false;
  std::vector<std::string> rest;
  // An option that takes a value matches only if another argument follows. Without one it ends up
  // in rest, like any unknown option, where generate takes it for an atlas path and evaluate
  // ignores it.
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--per-cell" && i + 1 < args.size())
      per_cell = std::stoi(args[++i]);
    else if (args[i] == "--seed" && i + 1 < args.size())
      seed = std::stoull(args[++i]);
    else if (args[i] == "--table" && i + 1 < args.size())
      table = args[++i];
    else if (args[i] == "--split" && i + 1 < args.size())
      held_out_split = args[++i] == "held-out";
    else if (args[i] == "--quick")  // the grid finder alone
      quick = true;
    else if (args[i] == "--verbose")
      verbose = true;
    else if (args[i] == "--every")  // a line per enlarged case, right or wrong
      every = true;
    else
      rest.push_back(args[i]);
  }
  if (mode == "generate") return generate(dir, per_cell, seed, held_out_split, rest);
  if (mode == "evaluate") return evaluate(dir, table, verbose, every, quick);
  die("unknown mode " + mode);
}
