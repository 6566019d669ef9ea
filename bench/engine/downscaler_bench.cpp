// Scale detection and file-to-file downscaling against decode (+ encode).
#include "app/image_files.h"
#include "bench_support.h"
#include "codec/image_io.h"
#include "downscaler/downscaler.h"

namespace kelvo::bench {
namespace {

// detect_scale minus its decode, against the decode of the same PNG.
void BM_DetectScale(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0)), scale = static_cast<uint32_t>(state.range(1));
  // Drawing, encoding and writing the file happen here, before the loop, so they stay out of the
  // timings.
  const std::string& path = art_file(size, scale);
  double detect = 0, decode = 0;
  for (auto _ : state) {
    detect += seconds([&] { benchmark::DoNotOptimize(detect_scale_file(path)); });
    decode += seconds([&] { benchmark::DoNotOptimize(load_image(path)); });
  }
  // Detection from a file includes loading it, so the decode is subtracted: 9 ms against 6 ms
  // reports 3 ms and a ratio of 0.5. Both are timed in each iteration, so slow drift of the
  // machine affects them alike.
  report_ratio(state, detect - decode, decode, "decode");
  // One more call outside the timed loop, to show the scale found beside the scale asked for.
  state.counters["detected"] = (*detect_scale_file(path)).detected_scale;
}

void BM_DownscaleImage(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0)), scale = static_cast<uint32_t>(state.range(1));
  const std::string& path = art_file(size, scale);
  const std::string out = scratch_dir() + "/down_" + std::to_string(size) + ".png";
  double subject = 0, floor = 0;
  for (auto _ : state) {
    subject += seconds([&] {
      benchmark::DoNotOptimize(downscale_image_file(path, out, DownscalerSettings{true, false, 1}));
    });
    // The floor writes the image back at full size, and to the same path as the subject, so both
    // replace an output file.
    floor += seconds([&] {
      auto img = load_image(path);
      benchmark::DoNotOptimize(write_image(*img, out));
    });
  }
  report_ratio(state, subject, floor, "decode_encode");
}

BENCHMARK(BM_DetectScale)
    ->ArgsProduct({{512, 1024, 2048, 4096}, {3, 7, 12, 20}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->MinWarmUpTime(0.5);
BENCHMARK(BM_DownscaleImage)
    ->ArgsProduct({{512, 1024, 2048, 4096}, {4, 11}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->MinWarmUpTime(0.5);

}  // namespace
}  // namespace kelvo::bench
