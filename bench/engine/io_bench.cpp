// Decode, encode and PNG-bytes-to-JSON against the bare codec calls.
//
// Goals: load_image of a PNG at most 0.45 × a bare libpng decode of the same
// bytes, encode_png at most 0.6 × libpng's level-1 adaptive encode with
// output no larger, at 1024² and 4096², RGB and RGBA.
#include <png.h>

#include <cstring>
#include <map>
#include <mutex>

#include "bench_support.h"
#include "codec/image_io.h"
#include "json/json.h"

namespace kelvo::bench {
namespace {

// The enlarged art with every pixel opaque, for RGB files.
RgbaImage opaque(const RgbaImage& image) {
  RgbaImage out = image;
  for (size_t i = 3; i < out.byte_size(); i += 4) out.data()[i] = 255;
  return out;
}

const RgbaImage& subject_image(uint32_t size, int channels) {
  static std::map<uint32_t, RgbaImage> opaque_cache;
  static std::mutex mutex;
  if (channels == 4) return art(size, 4);
  std::lock_guard lock(mutex);
  auto it = opaque_cache.find(size);
  if (it == opaque_cache.end()) it = opaque_cache.emplace(size, opaque(art(size, 4))).first;
  return it->second;
}

void append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// The file as other tools write it: libpng, default compression, colour type
// RGB (alpha dropped) or RGBA.
std::vector<uint8_t> tool_png(const RgbaImage& image, int channels) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append, nullptr);
  png_set_IHDR(png, info, image.width, image.height, 8,
               channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (channels == 3) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the fourth byte
  for (uint32_t y = 0; y < image.height; ++y) png_write_row(png, image.pixel(0, y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct ToolFile {
  std::vector<uint8_t> bytes;
  std::string path;
};

const ToolFile& tool_file(uint32_t size, int channels) {
  static std::map<std::pair<uint32_t, int>, ToolFile> cache;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  auto it = cache.find({size, channels});
  if (it != cache.end()) return it->second;
  ToolFile file;
  file.bytes = tool_png(subject_image(size, channels), channels);
  file.path = scratch_dir() + "/tool_" + std::to_string(size) + "_" + std::to_string(channels) + ".png";
  FILE* f = std::fopen(file.path.c_str(), "wb");
  std::fwrite(file.bytes.data(), 1, file.bytes.size(), f);
  std::fclose(f);
  return cache.emplace(std::make_pair(size, channels), std::move(file)).first->second;
}

// load_image (file → RGBA) against a bare libpng decode of the same bytes
// already in memory: the ratio includes reading the file.
void BM_LoadPng(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  const ToolFile& file = tool_file(size, channels);
  double subject = 0, floor = 0;
  for (auto _ : state) {
    subject += seconds([&] { benchmark::DoNotOptimize(load_image(file.path)); });
    floor += seconds([&] { benchmark::DoNotOptimize(raw_png_decode(file.bytes)); });
  }
  report_ratio(state, subject, floor, "libpng_decode");
}

void BM_EncodePng(benchmark::State& state) {
  const RgbaImage& image =
      subject_image(static_cast<uint32_t>(state.range(0)), static_cast<int>(state.range(1)));
  double subject = 0, floor = 0;
  size_t kelvo_bytes = 0, libpng_bytes = 0;
  for (auto _ : state) {
    subject += seconds([&] { kelvo_bytes = encode_png(image)->size(); });
    floor += seconds([&] { libpng_bytes = raw_png_encode(image).size(); });
  }
  report_ratio(state, subject, floor, "libpng_encode");
  state.counters["kelvo_bytes"] = static_cast<double>(kelvo_bytes);
  state.counters["libpng_bytes"] = static_cast<double>(libpng_bytes);
  state.counters["size_ratio"] = static_cast<double>(kelvo_bytes) / static_cast<double>(libpng_bytes);
}

void BM_PngBytesToJson(benchmark::State& state) {
  const auto& png = art_png(static_cast<uint32_t>(state.range(0)), 4);
  size_t written = 0;
  for (auto _ : state) {
    std::string text = byte_array_json(png);
    written += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(written));
}

// Arguments: image size, channels of the PNG (3 = RGB, 4 = RGBA).
BENCHMARK(BM_LoadPng)
    ->ArgsProduct({{1024, 4096}, {3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->MinWarmUpTime(0.5);
BENCHMARK(BM_EncodePng)
    ->ArgsProduct({{1024, 4096}, {3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->MinWarmUpTime(0.5);
BENCHMARK(BM_PngBytesToJson)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::bench
