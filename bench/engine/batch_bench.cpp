// Bulk runs: per-file cost against decoding, encoding and copying the same
// files, and peak memory for short and long runs.
#include <filesystem>
#include <fstream>

#include "app/batch.h"
#include "bench_support.h"
#include "codec/image_io.h"
#include "fileio/fileio.h"
#include "workspace/workspace.h"

namespace kelvo::bench {
namespace {

namespace fs = std::filesystem;

// A workspace with `count` copies of one enlarged image.
std::vector<std::string> make_workspace(const std::string& root, uint32_t count, uint32_t size) {
  fs::remove_all(root);
  fs::create_directories(root + "/.kelvo/cache");
  const auto& png = art_png(size, 4);
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < count; ++i) {
    paths.push_back(root + "/img" + std::to_string(i) + ".png");
    (void)write_file_atomic(paths.back(), png.data(), png.size());
  }
  return paths;
}

BatchRequest every_step(const std::vector<std::string>& paths, const std::string& root) {
  BatchRequest r;
  r.paths = paths;
  r.workspace = root;
  r.downscale = true;
  r.settings.background = BackgroundSettings{10};
  r.settings.alpha = AlphaSettings{200, 200, 255};
  r.settings.merge = MergeSettings{3.0f};
  r.settings.outline = OutlineSettings{{17, 6, 2, 255}, Connectivity::Four, 1, 0};
  return r;
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_BulkRun(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0)), size = static_cast<uint32_t>(state.range(1));
  const std::string root = scratch_dir() + "/bulk";
  double subject = 0, floor = 0;
  long peak = 0;
  {
    // One small run first, so that what a process does once (codec and
    // scale-search set-up) is not charged to the files of the short runs.
    const auto warm = make_workspace(root, 2, size);
    std::atomic<bool> cancel{false};
    NullSink sink;
    (void)run_batch(every_step(warm, root), cancel, sink);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto paths = make_workspace(root, count, size);
    // Distinct content per file, so every file gets a backup of its own.
    for (uint32_t i = 0; i < count; ++i) std::ofstream(paths[i], std::ios::app) << i;
    std::atomic<bool> cancel{false};
    NullSink sink;
    reset_peak_rss();
    const long before = status_kib("VmRSS:");
    state.ResumeTiming();
    subject += seconds([&] { (void)run_batch(every_step(paths, root), cancel, sink); });
    peak = std::max(peak, status_kib("VmHWM:") - before);
    state.PauseTiming();
    paths = make_workspace(root, count, size);
    state.ResumeTiming();
    floor += seconds([&] {
      for (const std::string& p : paths) {
        (void)copy_file_atomic(p, p + ".backup");
        auto img = load_image(p);
        (void)write_image(*img, p);
      }
    });
  }
  report_ratio(state, subject, floor, "decode_encode_copy");
  state.counters["per_file_ms"] = subject / static_cast<double>(state.iterations()) / count * 1e3;
  state.counters["peak_growth_MiB"] = static_cast<double>(peak) / 1024.0;
}

BENCHMARK(BM_BulkRun)->Args({200, 512})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BulkRun)->Args({10, 256})->Args({1000, 256})->Unit(benchmark::kMillisecond)->Iterations(1);
// Tiny files, where the manifest's cost per file shows: per_file_ms should
// stay flat (within 1.5×) from 100 to 10 000 files.
BENCHMARK(BM_BulkRun)
    ->Args({100, 16})
    ->Args({1000, 16})
    ->Args({10000, 16})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace kelvo::bench
