// The palette's speed: quantising a native image to 16 colours, and mapping an
// enlarged 1024² image (noisy, and clean) onto a fixed 64-colour palette
// against its PNG decode.
#include "bench_support.h"
#include "codec/image_io.h"
#include "palette/palette.h"
#include "support/pixel_art.h"

namespace kelvo::bench {
namespace {

// A native 256 × 256 image: enlarged art sampled back one pixel per block, so
// it keeps the art's colours and noise (about 1-2 thousand distinct colours).
const RgbaImage& native256() {
  static const RgbaImage image = [] {
    const RgbaImage& big = art(1024, 4);
    RgbaImage out = RgbaImage::blank(256, 256);
    for (uint32_t y = 0; y < 256 && y * 4 + 2 < big.height; ++y)
      for (uint32_t x = 0; x < 256 && x * 4 + 2 < big.width; ++x)
        std::memcpy(out.pixel(x, y), big.pixel(x * 4 + 2, y * 4 + 2), 4);
    return out;
  }();
  return image;
}

void BM_QuantizeNative256(benchmark::State& state) {
  const RgbaImage& image = native256();
  const uint32_t colors = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    RgbaImage copy = image;
    map_to_palette(copy, quantize_palette(copy, colors));
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["distinct"] = static_cast<double>(extract_palette(image).size());
}

void BM_AutoPaletteNative256(benchmark::State& state) {
  const RgbaImage& image = native256();
  for (auto _ : state) benchmark::DoNotOptimize(auto_palette(image));
}

// Mapping the decoded file onto a 64-colour palette of its own, against
// decoding the file again.
void map_against_decode(benchmark::State& state, const std::string& path) {
  const RgbaImage image = *load_image(path);
  const std::vector<Rgb> palette = quantize_palette(image, 64);
  double map = 0, decode = 0;
  for (auto _ : state) {
    RgbaImage copy = image;
    map += seconds([&] { map_to_palette(copy, palette); });
    decode += seconds([&] { benchmark::DoNotOptimize(load_image(path)); });
  }
  report_ratio(state, map, decode, "decode");
  state.counters["distinct"] = static_cast<double>(extract_palette(image).size());
}

// Enlarged art with soft edges and ±3 noise: a few hundred thousand colours.
void BM_MapToFixedPalette1024(benchmark::State& state) {
  map_against_decode(state, art_file(1024, static_cast<uint32_t>(state.range(0))));
}

// Clean enlarged art (hard edges, no noise): a few dozen colours in runs.
void BM_MapCleanArtToFixedPalette1024(benchmark::State& state) {
  static const std::string path = [] {
    testing::ArtSpec recipe;
    recipe.scale = 4;
    recipe.native_w = recipe.native_h = 255;
    recipe.colors = 24;
    const std::string file = scratch_dir() + "/clean_art_1024.png";
    (void)write_image(testing::make_enlarged_art(recipe), file);
    return file;
  }();
  map_against_decode(state, path);
}

BENCHMARK(BM_QuantizeNative256)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_AutoPaletteNative256)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MapToFixedPalette1024)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MapCleanArtToFixedPalette1024)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
}  // namespace kelvo::bench
