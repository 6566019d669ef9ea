// Palette quality on real sprites and the automatic count on generated ones.
//
//   kelvo-palette-quality ATLAS.png...     (bench/accuracy/palette/run finds Debian's tile atlases)
//
// Quality: sprites cut from the atlases (as the grid finder's accuracy
// corpus cuts them), ±4 noise added per channel, quantised to N = 4, 8, 16,
// 32 colours by Kelvo's palette (variance cut in L*a*b* with k-means passes,
// and the cut alone), a reference Wu quantiser (33³ RGB histogram) and plain
// k-means in RGB; the mean CIEDE2000 from each sprite's pixels to their
// quantised colours, averaged over the sprites. The sprites are split in two
// by a fixed shuffle; both halves are reported.
//
// Automatic count: generated sprites of k colours (at least 15 apart in
// L*a*b*) with ±4 noise; the share for which auto_palette returns exactly k,
// on the seeds the bound was tuned on and on held-out seeds and sizes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codec/image_io.h"
#include "palette/palette.h"
#include "palette_sprites.h"
#include "references.h"
#include "sprites.h"

namespace {

using namespace kelvo;

double mean_delta_e(const RgbaImage& original, const RgbaImage& mapped) {
  double sum = 0;
  size_t n = 0;
  const uint8_t *p = original.data(), *q = mapped.data();
  for (size_t i = 0; i < static_cast<size_t>(original.width) * original.height; ++i, p += 4, q += 4) {
    if (!p[3]) continue;
    sum += delta_e_2000(srgb_to_lab({p[0], p[1], p[2]}), srgb_to_lab({q[0], q[1], q[2]}));
    ++n;
  }
  return n ? sum / n : 0;
}

struct Method {
  const char* name;
  RgbaImage (*run)(const RgbaImage&, uint32_t);
};

RgbaImage ours(const RgbaImage& s, uint32_t n) {
  RgbaImage out = s;
  map_to_palette(out, quantize_palette(s, n));
  return out;
}
RgbaImage wu(const RgbaImage& s, uint32_t n) {
  RgbaImage out = s;
  bench::map_rgb(out, bench::wu_rgb_palette(s, n));
  return out;
}
RgbaImage kmeans(const RgbaImage& s, uint32_t n) {
  RgbaImage out = s;
  bench::map_rgb(out, bench::kmeans_rgb_palette(s, n, 7));
  return out;
}

void quality(const std::vector<RgbaImage>& sprites, const char* label) {
  const Method methods[] = {
      {"Kelvo (cut + k-means, Lab)", ours}, {"reference Wu (RGB)", wu}, {"k-means (RGB)", kmeans}};
  const uint32_t counts[] = {4, 8, 16, 32};
  std::printf("\n%s: %zu sprites, mean CIEDE2000 to the noisy sprite\n\n", label, sprites.size());
  std::printf(
      "| N | Kelvo | reference Wu | k-means RGB | Kelvo vs Wu | Kelvo vs k-means "
      "|\n|---:|---:|---:|---:|---:|---:|\n");
  for (uint32_t n : counts) {
    double score[3] = {0, 0, 0};
    for (size_t m = 0; m < 3; ++m) {
      for (const RgbaImage& s : sprites) score[m] += mean_delta_e(s, methods[m].run(s, n));
      score[m] /= sprites.size();
    }
    std::printf("| %u | %.3f | %.3f | %.3f | %+.1f %% | %+.1f %% |\n", n, score[0], score[1], score[2],
                100.0 * (score[0] - score[1]) / score[1], 100.0 * (score[0] - score[2]) / score[2]);
  }
}

void timing(const std::vector<RgbaImage>& sprites) {
  const auto start = std::chrono::steady_clock::now();
  size_t runs = 0;
  for (const RgbaImage& s : sprites) {
    (void)quantize_palette(s, 16);
    ++runs;
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("\nquantising one sprite to 16 colours: %.3f ms on average\n", ms / runs);
}

struct AutoScore {
  int right = 0, total = 0, over = 0, under = 0;
};

AutoScore auto_count(uint64_t first_seed, int cases, uint32_t min_size, uint32_t max_size, float bound,
                     float separation = 15.0f) {
  AutoScore score;
  const uint32_t ks[] = {2, 3, 4, 6, 8, 12, 16, 24, 32};
  std::mt19937_64 sizes(first_seed);
  for (int c = 0; c < cases; ++c) {
    const uint32_t k = ks[c % std::size(ks)];
    const uint32_t side = std::uniform_int_distribution<uint32_t>(min_size, max_size)(sizes);
    // Room for k colours' own patches.
    const uint32_t w = std::max(side, 3 * static_cast<uint32_t>(std::ceil(std::sqrt(double(k)))) + 4);
    const auto sprite = testing::make_palette_sprite({.width = w,
                                                      .height = w,
                                                      .colors = k,
                                                      .min_separation = separation,
                                                      .noise = 4,
                                                      .seed = first_seed + static_cast<uint64_t>(c)});
    const size_t found = auto_palette(sprite.image, bound).size();
    ++score.total;
    if (found == k) ++score.right;
    if (found > k) ++score.over;
    if (found < k) ++score.under;
  }
  return score;
}

void print_auto(const char* label, const AutoScore& s) {
  std::printf("| %s | %d | %.1f %% | %d | %d |\n", label, s.total, 100.0 * s.right / s.total, s.over,
              s.under);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<RgbaImage> pool;
  for (int i = 1; i < argc; ++i) {
    auto atlas = load_image(argv[i]);
    if (!atlas.ok()) continue;
    for (RgbaImage& s : accuracy::cut_sprites(*atlas)) pool.push_back(std::move(s));
  }
  std::mt19937_64 rng(2026);
  std::shuffle(pool.begin(), pool.end(), rng);
  if (pool.size() > 600) pool.resize(600);
  for (size_t i = 0; i < pool.size(); ++i) testing::add_noise(pool[i], 4, 900 + i);
  if (!pool.empty()) {
    const size_t half = pool.size() / 2;
    const std::vector<RgbaImage> first(pool.begin(), pool.begin() + half),
        second(pool.begin() + half, pool.end());
    quality(first, "Sprites, first half");
    quality(second, "Sprites, second half (held out)");
    timing(pool);
  } else {
    std::printf("no atlases given: quality skipped\n");
  }

  std::printf("\nAutomatic count, bound %.1f: exactly k on sprites of k colours (2-32) with ±4 noise\n\n",
              kDefaultAutoDeltaE);
  std::printf("| set | cases | exact | more | fewer |\n|---|---:|---:|---:|---:|\n");
  print_auto("tuning (seeds 1-450, 16-48 px)", auto_count(1, 450, 16, 48, kDefaultAutoDeltaE));
  for (float bound : {6.0f, 7.0f, 8.0f, 10.0f}) {
    char label[64];
    std::snprintf(label, sizeof label, "tuning, bound %.1f", bound);
    print_auto(label, auto_count(1, 450, 16, 48, bound));
  }
  print_auto("held out (seeds 50001-50450, 16-48 px)", auto_count(50001, 450, 16, 48, kDefaultAutoDeltaE));
  print_auto("held out (seeds 90001-90450, 48-96 px)", auto_count(90001, 450, 48, 96, kDefaultAutoDeltaE));
  print_auto("held out, colours only 10 apart", auto_count(70001, 450, 16, 96, kDefaultAutoDeltaE, 10.0f));
  print_auto("held out, colours only 8 apart", auto_count(80001, 450, 16, 96, kDefaultAutoDeltaE, 8.0f));
  return 0;
}
