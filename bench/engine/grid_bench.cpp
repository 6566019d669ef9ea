// The grid finder against the decode of the same PNG file, single-threaded:
// finding the grid should cost at most half of loading the image.
#include "bench_support.h"
#include "codec/image_io.h"
#include "grid/grid.h"

namespace kelvo::bench {
namespace {

void BM_FindGrid(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0)), scale = static_cast<uint32_t>(state.range(1));
  const std::string& path = art_file(size, scale);
  const RgbaImage image = *load_image(path);
  double find = 0, decode = 0;
  for (auto _ : state) {
    find += seconds([&] { benchmark::DoNotOptimize(find_grid(image)); });
    decode += seconds([&] { benchmark::DoNotOptimize(load_image(path)); });
  }
  report_ratio(state, find, decode, "decode");
  state.counters["cell"] = find_grid(image).cell_width;
}

// Finding the grid and sampling the native image.
void BM_FindAndSampleGrid(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0)), scale = static_cast<uint32_t>(state.range(1));
  const std::string& path = art_file(size, scale);
  const RgbaImage image = *load_image(path);
  double subject = 0, decode = 0;
  for (auto _ : state) {
    subject += seconds([&] { benchmark::DoNotOptimize(sample_grid(image, find_grid(image))); });
    decode += seconds([&] { benchmark::DoNotOptimize(load_image(path)); });
  }
  report_ratio(state, subject, decode, "decode");
}

BENCHMARK(BM_FindGrid)
    ->ArgsProduct({{512, 1024, 2048}, {2, 5, 12, 40}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->MinWarmUpTime(0.2);
BENCHMARK(BM_FindAndSampleGrid)
    ->ArgsProduct({{1024}, {2, 12}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->MinWarmUpTime(0.2);

}  // namespace
}  // namespace kelvo::bench
