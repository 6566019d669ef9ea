// Decode, encode and PNG-bytes-to-JSON against the bare codec calls.
#include "bench_support.h"
#include "codec/image_io.h"
#include "json/json.h"

namespace kelvo::bench {
namespace {

// load_image (file → RGBA) against a bare libpng decode of the same bytes
// already in memory: the ratio includes reading the file.
void BM_LoadImage(benchmark::State& state) {
  // The first argument is the image's size, the second its enlargement scale.
  const uint32_t size = static_cast<uint32_t>(state.range(0)), scale = static_cast<uint32_t>(state.range(1));
  const std::string& path = art_file(size, scale);
  const auto& png = art_png(size, scale);
  double subject = 0, floor = 0;
  for (auto _ : state) {
    // Subject and floor alternate within one iteration, so a change in machine speed during the
    // run affects both sides of the ratio about equally.
    subject += seconds([&] { benchmark::DoNotOptimize(load_image(path)); });
    floor += seconds([&] { benchmark::DoNotOptimize(raw_png_decode(png)); });
  }
  report_ratio(state, subject, floor, "libpng_decode");
}

void BM_EncodePng(benchmark::State& state) {
  const RgbaImage& image = art(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  double subject = 0, floor = 0;
  for (auto _ : state) {
    // Both encoders get the same pixels, and neither timing includes making the image.
    subject += seconds([&] { benchmark::DoNotOptimize(encode_png(image)); });
    floor += seconds([&] { benchmark::DoNotOptimize(raw_png_encode(image)); });
  }
  report_ratio(state, subject, floor, "libpng_encode");
}

void BM_PngBytesToJson(benchmark::State& state) {
  const auto& png = art_png(static_cast<uint32_t>(state.range(0)), 4);
  // Summed over all iterations, because the library divides the total by the elapsed time. The
  // throughput therefore counts JSON text produced, not PNG bytes read.
  size_t written = 0;
  for (auto _ : state) {
    std::string text = byte_array_json(png);
    written += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(written));
}

// The product gives four runs, pairing each size with each scale, such as 4096 with 8.
BENCHMARK(BM_LoadImage)
    ->ArgsProduct({{1024, 4096}, {4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->MinWarmUpTime(0.5);
BENCHMARK(BM_EncodePng)
    ->ArgsProduct({{1024, 4096}, {4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->MinWarmUpTime(0.5);
BENCHMARK(BM_PngBytesToJson)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::bench
