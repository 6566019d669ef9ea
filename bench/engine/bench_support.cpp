/*
 * Supplies the benchmarks with images, PNG files and bare libpng calls to compare against. A
 * request runs from art_file through art_png to art, and each layer caches its result by size and
 * scale, so a picture is drawn, encoded and written once and later calls cost a lookup. The
 * raw_png functions work purely in memory and keep nothing between calls. report_ratio turns the
 * summed seconds of a run into counters.
 */
#include "bench_support.h"

#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "codec/image_io.h"
#include "support/pixel_art.h"

namespace kelvo::bench {

namespace {

// Guards the caches of art, art_png and art_file. It is not recursive, so each function calls the
// layer below before it locks; locking first would deadlock. It stays held while an entry is
// built, so two threads never build the same one.
std::mutex g_mutex;

struct Key {
  uint32_t size, scale;
  bool operator<(const Key& o) const { return size != o.size ? size < o.size : scale < o.scale; }
};

// libpng hands over the output in pieces, so each call appends to the vector registered as the io
// pointer.
void write_memory(png_structp png, png_bytep data, png_size_t n) {
  auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  v->insert(v->end(), data, data + n);
}

}  // namespace

// The offset carries the position from one call to the next. The buffer must hold a complete PNG,
// as libpng decides how much to ask for.
void read_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  std::memcpy(out, r->bytes->data() + r->offset, n);
  r->offset += n;
}

const RgbaImage& art(uint32_t size, uint32_t scale) {
  // A std::map never moves its entries on insertion, so the references handed out stay valid as
  // the cache grows.
  static std::map<Key, RgbaImage> cache;
  std::lock_guard lock(g_mutex);
  auto it = cache.find({size, scale});
  if (it != cache.end()) return it->second;
  testing::ArtSpec recipe;
  recipe.scale = scale;
  // One cell less than fits leaves room for the phase shift: 1024 at scale 12 gives 85 - 1 = 84
  // cells. The size must be at least twice the scale for a cell to remain.
  recipe.native_w = size / scale - 1;
  recipe.native_h = size / scale - 1;
  // Phase, colours and seed derive from the arguments alone, so each run draws the same picture.
  // Size 1024 at scale 12 gives phase (4, 1) and 27 colours.
  recipe.phase_x = (size * 7 + scale) % scale;
  recipe.phase_y = (size * 3 + 1) % scale;
  recipe.soft_edges = true;
  recipe.noise = 3;
  recipe.colors = 17 + size % 13;
  recipe.seed = size * 31 + scale;
  return cache.emplace(Key{size, scale}, testing::make_enlarged_art(recipe)).first->second;
}

const std::vector<uint8_t>& art_png(uint32_t size, uint32_t scale) {
  static std::map<Key, std::vector<uint8_t>> cache;
  const RgbaImage& image = art(size, scale);
  std::lock_guard lock(g_mutex);
  auto it = cache.find({size, scale});
  if (it != cache.end()) return it->second;
  return cache.emplace(Key{size, scale}, *encode_png(image)).first->second;
}

std::string scratch_dir() {
  static std::string dir = [] {
    std::string d = "/tmp/kelvo-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(d);
    // The handler rebuilds the path because atexit takes a plain function, which cannot capture,
    // and because dir is already destroyed when it runs: its initialisation ends after this
    // registration.
    std::atexit([] { std::filesystem::remove_all("/tmp/kelvo-bench-" + std::to_string(::getpid())); });
    return d;
  }();
  return dir;
}

const std::string& art_file(uint32_t size, uint32_t scale) {
  static std::map<Key, std::string> cache;
  const auto& png = art_png(size, scale);
  std::lock_guard lock(g_mutex);
  auto it = cache.find({size, scale});
  if (it != cache.end()) return it->second;
  const std::string path =
      scratch_dir() + "/art_" + std::to_string(size) + "_" + std::to_string(scale) + ".png";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(png.data(), 1, png.size(), f);
  std::fclose(f);
  return cache.emplace(Key{size, scale}, path).first->second;
}

RgbaImage raw_png_decode(const std::vector<uint8_t>& bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{&bytes, 0};
  png_set_read_fn(png, &reader, read_memory);
  png_read_info(png, info);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);  // RGB files get an opaque alpha, as load_image gives
  // Applies the added alpha to the row layout before any row is read. No other conversion is set,
  // so the input has to be 8-bit RGB or RGBA to fill four bytes a pixel.
  png_read_update_info(png, info);
  const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  RgbaImage image = RgbaImage::uninitialized(w, h);
  std::vector<png_bytep> rows(h);
  // The row pointers lead into the image itself, so libpng decodes in place without a second copy.
  for (uint32_t y = 0; y < h; ++y) rows[y] = image.pixel(0, y);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

std::vector<uint8_t> raw_png_encode(const RgbaImage& image) {
  std::vector<uint8_t> out;
  // A starting guess of a quarter of the raw size, 1 MiB for 1024 × 1024, to limit reallocation
  // inside the timed call.
  out.reserve(image.byte_size() / 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, write_memory, nullptr);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  std::vector<png_bytep> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.pixel(0, y));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void report_ratio(benchmark::State& state, double subject_total, double floor_total, const char* floor_name) {
  const double n = static_cast<double>(state.iterations());
  state.counters["kelvo_ms"] = subject_total / n * 1e3;
  state.counters[std::string(floor_name) + "_ms"] = floor_total / n * 1e3;
  // The iteration count cancels out, so the ratio uses the totals. A floor of zero reports 0
  // rather than dividing by it.
  state.counters["ratio"] = floor_total > 0 ? subject_total / floor_total : 0.0;
}

}  // namespace kelvo::bench
