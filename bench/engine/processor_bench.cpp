// Colour merge on noisy enlarged art and the full preview chain.
#include <algorithm>
#include <random>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "bench_support.h"
#include "codec/image_io.h"
#include "processor/processor.h"

namespace kelvo::bench {
namespace {

// A 1024² enlargement with extra noise: tens of thousands of distinct colours.
const RgbaImage& noisy_art() {
  // Built on the first call and then shared by reference, so a caller copies it before changing
  // pixels.
  static RgbaImage image = [] {
    RgbaImage img = art(1024, 4);
    // The fixed seed repeats the same noise on each run with a given standard library, which keeps
    // timings comparable.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> jitter(-1, 1);
    uint8_t* p = img.data();
    // Steps one RGBA pixel at a time and shifts its first three bytes, leaving alpha alone. The
    // clamp stops 255 + 1 from wrapping to 0, which would turn slight noise into a stark speck.
    for (size_t i = 0; i < img.byte_size(); i += 4)
      for (int c = 0; c < 3; ++c) p[i + c] = static_cast<uint8_t>(std::clamp(p[i + c] + jitter(rng), 0, 255));
    return img;
  }();
  return image;
}

void BM_MergeColors(benchmark::State& state) {
  const float threshold = static_cast<float>(state.range(0));
  const RgbaImage& source = noisy_art();
  // Encoded once, outside the timed sections, and reused by the runs for every threshold.
  static const std::vector<uint8_t> png = *encode_png(source);
  double merge = 0, decode = 0;
  MergeResult last;
  for (auto _ : state) {
    // The merge rewrites its image in place, so each iteration starts from a fresh copy; otherwise
    // later iterations would merge already merged colours. The copy is made outside the timed call
    // and stays out of the ratio.
    RgbaImage copy = source;
    merge += seconds([&] { last = merge_colors(copy, MergeSettings{threshold}); });
    decode += seconds([&] { benchmark::DoNotOptimize(raw_png_decode(png)); });
  }
  report_ratio(state, merge, decode, "decode");
  state.counters["colors"] = last.unique_colors_before;
  state.counters["clusters"] = last.clusters_created;
}

// generate_preview_command end to end (decode, background, downscale, alpha,
// merge, outline, encode, JSON bytes) against decode + encode of the image.
void BM_GeneratePreview(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  const std::string& path = art_file(size, 4);
  AppState app;
  NullSink sink;
  const CommandTable table = build_command_table();
  Dispatcher dispatcher(table, app, sink);
  Json args = Json::parse(R"({"backgroundSettings":{"tolerance":10},
    "downscaleSettings":{"enabled":true,"auto_trim":true},
    "alphaSettings":{"low_cutoff":200,"high_min":200,"high_max":255},
    "mergeSettings":{"threshold":3.0},
    "outlineSettings":{"color":[17,6,2,255],"connectivity":"four","thickness":1,"edge_transparent_cutoff":0}})");
  args["inputPath"] = path;
  double subject = 0, floor = 0;
  for (auto _ : state) {
    subject += seconds([&] {
      Reply reply;
      dispatcher.dispatch("generate_preview_command", args, {}, [&](Reply r) { reply = std::move(r); });
      // The reply comes through a callback that writes to a local by reference, so the wait must
      // end before that local goes out of scope. It also puts the whole job inside the measured
      // time.
      dispatcher.wait_idle();
      benchmark::DoNotOptimize(reply.text.data());
    });
    floor += seconds([&] {
      auto img = load_image(path);
      benchmark::DoNotOptimize(encode_png(*img));
    });
  }
  report_ratio(state, subject, floor, "decode_encode");
}

BENCHMARK(BM_MergeColors)
    ->Arg(1)
    ->Arg(3)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->MinWarmUpTime(0.5);
BENCHMARK(BM_GeneratePreview)
    ->Arg(1024)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->MinWarmUpTime(0.5);

}  // namespace
}  // namespace kelvo::bench
