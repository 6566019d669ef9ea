// kelvo-backdrop-accuracy: real sprites cut from tile atlases, enlarged and
// placed on flat, graded, checkerboard and noisy backdrops, as PNG and as
// JPEG (quality 70-95), run through the whole chain (backdrop removal at full
// resolution, the native grid chosen on what it left, the trim, the alpha
// snap); scored against the native truth, beside the same chain with the flat
// background step (tolerance 30) as the baseline.
//
//   kelvo-backdrop-accuracy [--per-cell N] [--seed S] [--held-out] [--with-specks]
//                           [--dump DIR [--dump-all]] ATLAS.png...
//   kelvo-backdrop-accuracy --opaque [--dump DIR] ATLAS.png...
//
// The tuning split uses the even-numbered sprites, --held-out the odd ones.
// The truth leaves out detached specks under two native cells, which the step
// removes by default; --with-specks scores against the sprite as drawn.
// --opaque counts the opaque tiles of the atlases (walls, floors: no backdrop)
// that the backdrop step changes at all, native and enlarged ×4.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/backdrop.h"
#include "backdrop_scene.h"
#include "codec/image_io.h"
#include "grid/grid.h"
#include "processor/native_grid.h"
#include "processor/processor.h"
#include "sprites.h"

namespace kelvo {
namespace {

using testing::BackdropStyle;
using testing::SceneRecipe;

constexpr BackdropStyle kStyles[] = {BackdropStyle::Flat, BackdropStyle::Gradient, BackdropStyle::Checker,
                                     BackdropStyle::Noisy};

struct Tally {
  int cases = 0;
  double agree_sum = 0;  // pixel-weighted
  double pixels = 0;
  int clean_edges = 0;  // sprites without a halo pixel
  int size_right = 0;
  void add(const testing::SceneScore& s, const RgbaImage& truth, bool size_ok) {
    ++cases;
    const double n = static_cast<double>(truth.width) * truth.height;
    agree_sum += s.alpha_agreement * n;
    pixels += n;
    clean_edges += s.halo_pixels == 0;
    size_right += size_ok;
  }
  double agreement() const { return pixels ? 100.0 * agree_sum / pixels : 0; }
  double clean() const { return cases ? 100.0 * clean_edges / cases : 0; }
};

std::array<uint8_t, 3> random_color(std::mt19937_64& rng, bool light) {
  std::uniform_int_distribution<int> v(light ? 170 : 0, 255);
  return {static_cast<uint8_t>(v(rng)), static_cast<uint8_t>(v(rng)), static_cast<uint8_t>(v(rng))};
}

SceneRecipe draw_spec(BackdropStyle style, bool jpeg, std::mt19937_64& rng) {
  SceneRecipe s;
  s.style = style;
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto integer = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  s.cell = integer(0, 3) == 0 ? std::round(uniform(3.2, 12.0) * 100) / 100 : integer(3, 14);
  s.margin = integer(2, 5);
  s.blur_sigma = integer(0, 2) == 0 ? 0.0 : uniform(0.4, 1.2);
  s.jpeg_quality = jpeg ? integer(70, 95) : 0;
  s.seed = rng();
  const std::array<uint8_t, 3> whites[] = {
      {255, 255, 255}, {240, 240, 240}, {204, 204, 204}, {128, 128, 128}};
  switch (style) {
    case BackdropStyle::Flat:
      s.color = integer(0, 1) ? whites[integer(0, 3)] : random_color(rng, false);
      break;
    case BackdropStyle::Gradient:
      s.color = random_color(rng, true);
      s.second = random_color(rng, true);
      break;
    case BackdropStyle::Checker:
      s.color = {255, 255, 255};
      s.second =
          integer(0, 1) ? std::array<uint8_t, 3>{204, 204, 204} : std::array<uint8_t, 3>{230, 230, 230};
      s.square = static_cast<uint32_t>(integer(8, 32));
      break;
    case BackdropStyle::Noisy:
      s.color = whites[integer(0, 2)];
      s.noise = integer(6, 20);
      break;
  }
  return s;
}

// The steps every run here shares: the chain's downscale with its default
// trim, and alpha below 200 cleared.
ChainSettings chain_steps() {
  ChainSettings steps;
  steps.downscale = PreviewDownscaleSettings{true, true, {}, {}};
  steps.alpha = AlphaSettings{200, 200, 255};
  return steps;
}

RgbaImage snap(RgbaImage image) {
  normalize_alpha(image, AlphaSettings{200, 200, 255});
  return image;
}

bool has_transparency(const RgbaImage& s) {
  size_t clear = 0;
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) clear += s.alpha(x, y) < 128;
  return clear * 10 >= size_t{s.width} * s.height;
}

std::string visible_size(const RgbaImage& image) {
  uint32_t x0 = image.width, y0 = image.height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      if (image.alpha(x, y) != 0)
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
  return x1 > x0 ? std::to_string(x1 - x0) + "x" + std::to_string(y1 - y0) : "0x0";
}

// --dump DIR writes the cases that miss (--dump-all: every case) for a look.
const char* dump_dir = nullptr;
bool dump_all = false;
// --with-specks scores against the atlas's sprite as drawn, specks and all.
bool speckless_truth = true;

// --opaque: tiles that fill their frame (walls, floors) have no backdrop, so
// a default clean must keep every pixel of them, native and enlarged ×4.
// Each atlas is cut into 32 × 32 tiles; the fully opaque ones are run through
// the backdrop step as the chain runs it (cells measured, then the removal).
int run_opaque(const std::vector<std::string>& atlases) {
  constexpr uint32_t kTile = 32;
  int images = 0, found = 0, changed = 0;
  uint64_t lost = 0;
  for (const std::string& path : atlases) {
    auto atlas = load_image(path);
    if (!atlas.ok()) continue;
    for (uint32_t ty = 0; ty + kTile <= atlas->height; ty += kTile)
      for (uint32_t tx = 0; tx + kTile <= atlas->width; tx += kTile) {
        const RgbaImage tile = atlas->crop(tx, ty, kTile, kTile);
        bool opaque = true;
        for (uint32_t y = 0; y < kTile && opaque; ++y)
          for (uint32_t x = 0; x < kTile && opaque; ++x) opaque = tile.alpha(x, y) == 255;
        if (!opaque) continue;
        for (uint32_t scale : {1u, 4u}) {
          RgbaImage image = RgbaImage::blank(kTile * scale, kTile * scale);
          for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x)
              std::copy_n(tile.pixel(x / scale, y / scale), 4, image.pixel(x, y));
          BackdropSettings settings;
          complete_backdrop_cells(image, settings);
          RgbaImage after = image;
          const BackdropRemoval removal = remove_backdrop(after, settings);
          ++images;
          found += removal.model.kind != BackdropKind::None;
          uint32_t differ = 0;
          for (size_t i = 0; i < image.byte_size(); i += 4)
            differ += !std::equal(image.data() + i, image.data() + i + 4, after.data() + i);
          changed += differ != 0;
          lost += differ;
          if (dump_dir && differ) {
            const std::string stem = std::string(dump_dir) + "/opaque-" + std::to_string(images);
            (void)write_image(image, stem + "-in.png");
            (void)write_image(after, stem + "-removed.png");
            const BackdropModel& m = removal.model;
            std::fprintf(stderr,
                         "%s: kind %d noise %.1f tol %d cov %.2f changed %u pockets %u pieces %u cell %.1f\n",
                         stem.c_str(), static_cast<int>(m.kind), m.noise, m.tolerance, m.coverage, differ,
                         removal.pockets_removed, removal.pieces_removed, settings.cell_width.value_or(-1));
          }
        }
      }
  }
  std::printf(
      "| opaque tiles (native and x4) | a backdrop found | changed by the removal | pixels changed |\n");
  std::printf("|---:|---:|---:|---:|\n| %d | %d | %d | %llu |\n", images, found, changed,
              static_cast<unsigned long long>(lost));
  return 0;
}

int run(int per_cell, uint64_t seed, bool held_out, const std::vector<std::string>& atlases) {
  std::vector<RgbaImage> pool;
  size_t index = 0;
  for (const std::string& path : atlases) {
    auto atlas = load_image(path);
    if (!atlas.ok()) continue;
    for (RgbaImage& s : accuracy::cut_sprites(*atlas)) {
      if (!has_transparency(s) || s.width > 48 || s.height > 48) continue;
      if ((index++ % 2 == 1) == held_out) pool.push_back(std::move(s));
    }
  }
  if (pool.empty()) {
    std::fprintf(stderr, "no sprites with transparency in the atlases given\n");
    return 2;
  }
  std::printf("%zu sprites (%s split), seed %llu, %d per cell\n\n", pool.size(),
              held_out ? "held-out" : "tuning", static_cast<unsigned long long>(seed), per_cell);
  std::printf(
      "| backdrop | format | cases | transparency equal, %% of native pixels | edges without backdrop "
      "colour, %% of sprites | native size right, %% | on the true grid: equal / clean |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|\n");
  std::mt19937_64 rng(seed);
  Tally all_new, all_base, all_truth;
  for (BackdropStyle style : kStyles)
    for (bool jpeg : {false, true}) {
      Tally fresh, base, on_truth;
      for (int k = 0; k < per_cell; ++k) {
        const RgbaImage& sprite = pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
        const SceneRecipe recipe = draw_spec(style, jpeg, rng);
        testing::Scene scene = testing::make_scene(sprite, recipe);
        // The truth is the sprite as the step is asked to deliver it: detached
        // bits under the default size (two native cells) go by design, so a
        // one-pixel speck of the atlas's sprite is not counted as lost.
        if (speckless_truth) remove_small_pieces(scene.native, static_cast<uint32_t>(kDefaultMinPieceCells));
        // The chain as the CLI and bulk runs call it: backdrop removal at full
        // resolution, the native grid chosen on what it left, borders trimmed,
        // the alpha snap.
        BackdropSettings settings;
        complete_backdrop_cells(scene.image, settings);
        ChainSettings chain = chain_steps();
        chain.backdrop = settings;
        const RgbaImage out = process_image(scene.image, chain).image;
        const testing::SceneScore fresh_score = testing::score_trimmed_scene(out, scene, recipe);
        fresh.add(fresh_score, scene.native, !fresh_score.size_mismatch);
        RgbaImage a = scene.image;
        remove_backdrop(a, settings);
        GridFit truth;
        truth.cell_width = truth.cell_height = static_cast<float>(recipe.cell);
        truth.native_width = scene.native.width;
        truth.native_height = scene.native.height;
        truth.is_upscaled = true;
        truth.confidence = 1.0f;
        const RgbaImage on_grid = snap(sample_grid(a, truth));
        const testing::SceneScore truth_score = testing::score_scene(on_grid, scene, recipe);
        on_truth.add(truth_score, scene.native, true);
        if (dump_dir && (dump_all || fresh_score.alpha_agreement < 0.97 || fresh_score.halo_pixels)) {
          const std::string stem = std::string(dump_dir) + "/" + backdrop_style_name(style) +
                                   (jpeg ? "-jpeg-" : "-png-") + std::to_string(k);
          (void)write_image(scene.image, stem + "-in.png");
          (void)write_image(a, stem + "-removed.png");
          (void)write_image(on_grid, stem + "-native.png");
          (void)write_image(out, stem + "-chain.png");
          const BackdropModel m = estimate_backdrop(scene.image);
          const NativeGrid chosen = choose_chain_grid(a, settings, find_grid_past_backdrop(a, m));
          std::fprintf(stderr,
                       "  out %ux%u truth-visible %s | chosen cell %.2f/%.2f off %.1f,%.1f n %ux%u conf %.2f "
                       "src %d (truth n %ux%u)\n",
                       out.width, out.height, visible_size(scene.native).c_str(), chosen.grid.cell_width,
                       chosen.grid.cell_height, chosen.grid.offset_x, chosen.grid.offset_y,
                       chosen.grid.native_width, chosen.grid.native_height, chosen.grid.confidence,
                       static_cast<int>(chosen.source), scene.native.width, scene.native.height);
          std::fprintf(stderr,
                       "%s: chain agree %.3f halo %u size %s | true grid agree %.3f halo %u kind %d noise "
                       "%.1f tol %d cov %.2f sq %.0f cell %.2f/%.2f\n",
                       stem.c_str(), fresh_score.alpha_agreement, fresh_score.halo_pixels,
                       fresh_score.size_mismatch ? "wrong" : "right", truth_score.alpha_agreement,
                       truth_score.halo_pixels, static_cast<int>(m.kind), m.noise, m.tolerance, m.coverage,
                       m.square, recipe.cell, settings.cell_width.value_or(-1));
        }

        ChainSettings flat = chain_steps();
        flat.background = BackgroundSettings{30};
        const testing::SceneScore base_score =
            testing::score_trimmed_scene(process_image(scene.image, flat).image, scene, recipe);
        base.add(base_score, scene.native, !base_score.size_mismatch);
      }
      std::printf("| %s | %s | %d | %.1f / %.1f | %.1f / %.1f | %.1f / %.1f | %.1f / %.1f |\n",
                  backdrop_style_name(style), jpeg ? "JPEG" : "PNG", fresh.cases, fresh.agreement(),
                  base.agreement(), fresh.clean(), base.clean(),
                  100.0 * fresh.size_right / std::max(1, fresh.cases),
                  100.0 * base.size_right / std::max(1, base.cases), on_truth.agreement(), on_truth.clean());
      for (Tally* t : {&all_new, &all_base, &all_truth}) {
        const Tally& src = t == &all_new ? fresh : t == &all_base ? base : on_truth;
        t->cases += src.cases;
        t->agree_sum += src.agree_sum;
        t->pixels += src.pixels;
        t->clean_edges += src.clean_edges;
        t->size_right += src.size_right;
      }
    }
  std::printf("| **all** | | %d | %.1f / %.1f | %.1f / %.1f | %.1f / %.1f | %.1f / %.1f |\n", all_new.cases,
              all_new.agreement(), all_base.agreement(), all_new.clean(), all_base.clean(),
              100.0 * all_new.size_right / std::max(1, all_new.cases),
              100.0 * all_base.size_right / std::max(1, all_base.cases), all_truth.agreement(),
              all_truth.clean());
  std::printf(
      "\nEach cell: backdrop model / flat background step (tolerance 30), each through the whole chain:\n"
      "backdrop removal, the native grid chosen on the image it left, transparent borders trimmed, alpha\n"
      "below 200 cleared; the trimmed sprite is laid on the truth's visible part (a trimmed size other than\n"
      "the truth's counts as a miss). Last column: the backdrop model's result sampled on the true grid\n"
      "(the grid finder's misses left out).\n");
  return 0;
}

}  // namespace
}  // namespace kelvo

int main(int argc, char** argv) {
  int per_cell = 40;
  uint64_t seed = 2026;
  bool held_out = false;
  std::vector<std::string> atlases;
  bool opaque = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--per-cell") && i + 1 < argc)
      per_cell = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--held-out"))
      held_out = true;
    else if (!std::strcmp(argv[i], "--with-specks"))
      kelvo::speckless_truth = false;
    else if (!std::strcmp(argv[i], "--opaque"))
      opaque = true;
    else if (!std::strcmp(argv[i], "--dump-all"))
      kelvo::dump_all = true;
    else if (!std::strcmp(argv[i], "--dump") && i + 1 < argc)
      kelvo::dump_dir = argv[++i];
    else
      atlases.emplace_back(argv[i]);
  }
  if (opaque) return kelvo::run_opaque(atlases);
  return kelvo::run(per_cell, seed, held_out, atlases);
}
