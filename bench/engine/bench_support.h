// Shared pieces of the benchmarks: synthetic enlarged pixel art, bare codec
// calls that serve as the floor, and timing that reports ratios measured
// inside one run (absolute times move ±10-30 % between runs on these machines).
#pragma once

#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/event_sink.h"
#include "image/image.h"

namespace kelvo::bench {

// libpng read callback over bytes already in memory, for the bare-libpng floors.
struct MemoryReader {
  const std::vector<uint8_t>* bytes;
  size_t offset;
};
void read_memory(png_structp png, png_bytep out, png_size_t n);

// Enlarged art of about size × size pixels at the given scale, random phase,
// soft edges and ±3 noise.
const RgbaImage& art(uint32_t size, uint32_t scale);
const std::vector<uint8_t>& art_png(uint32_t size, uint32_t scale);
// The PNG written to a temporary file (kept for the whole run).
const std::string& art_file(uint32_t size, uint32_t scale);

// The floor: a bare libpng decode of PNG bytes to RGBA (RGB files get an
// opaque alpha, as load_image gives) and a bare level-1 adaptive-filter
// encode, with nothing of Kelvo around them.
RgbaImage raw_png_decode(const std::vector<uint8_t>& png);
std::vector<uint8_t> raw_png_encode(const RgbaImage& image);

// Seconds spent in `f`.
template <class F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Adds per-iteration milliseconds of the subject and the floor and their ratio.
void report_ratio(benchmark::State& state, double subject_total, double floor_total, const char* floor_name);

// Drops every event.
class NullSink : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

// A scratch folder under /tmp, removed at exit.
std::string scratch_dir();

}  // namespace kelvo::bench
