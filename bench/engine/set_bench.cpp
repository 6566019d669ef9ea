// Cleaning an animation as a set against decoding it: a 64-frame 512 × 512
// GIF of a sprite enlarged ×8 should be read, put on one grid and canvas and
// written again as a GIF in at most three times its decode.
#include <cstring>

#include "app/frame_set.h"
#include "bench_support.h"
#include "codec/animation.h"
#include "support/pixel_art.h"

namespace kelvo::bench {
namespace {

const std::vector<uint8_t>& walk_gif(uint32_t frames) {
  static std::vector<uint8_t> bytes;
  if (!bytes.empty()) return bytes;
  Animation a;
  a.width = a.height = 512;
  for (uint32_t f = 0; f < frames; ++f) {
    testing::ArtSpec recipe;
    recipe.native_w = recipe.native_h = 62;
    recipe.scale = 8;
    recipe.colors = 24;
    recipe.seed = 1 + f % 4;  // a four-pose cycle
    recipe.phase_x = f % 3, recipe.phase_y = (f / 3) % 3;
    RgbaImage enlarged = testing::make_enlarged_art(recipe);
    RgbaImage frame = RgbaImage::blank(512, 512);
    for (uint32_t y = 0; y < 512 && y < enlarged.height; ++y)
      std::memcpy(frame.pixel(0, y), enlarged.pixel(0, y), std::min<uint32_t>(512, enlarged.width) * 4);
    a.frames.push_back(AnimationFrame{std::move(frame), 100});
  }
  bytes = *encode_gif_animation(a);
  return bytes;
}

void BM_CleanGifAsSet(benchmark::State& state) {
  const auto& gif = walk_gif(static_cast<uint32_t>(state.range(0)));
  double clean = 0, decode = 0;
  ChainSettings steps;
  steps.alpha = AlphaSettings{200, 200, 255};
  for (auto _ : state) {
    decode += seconds([&] { benchmark::DoNotOptimize(decode_gif_animation(gif.data(), gif.size())); });
    clean += seconds([&] {
      Animation a = *decode_gif_animation(gif.data(), gif.size());
      std::vector<RgbaImage> frames;
      for (auto& f : a.frames) frames.push_back(std::move(f.image));
      CleanedSet set = clean_set(std::move(frames), SetOptions{}, steps);
      Animation out;
      out.width = set.width, out.height = set.height;
      for (auto& f : set.frames) out.frames.push_back(AnimationFrame{std::move(f), 100});
      benchmark::DoNotOptimize(encode_gif_animation(out));
    });
  }
  report_ratio(state, clean, decode, "decode");
}

BENCHMARK(BM_CleanGifAsSet)->Arg(64)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace kelvo::bench
