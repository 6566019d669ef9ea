// The packer's speed on real tiles of 8-64 px: 500 sprites in at most 50 ms,
// 5 000 in at most 2 s (trimming, duplicate search, layout and painting).
#include <benchmark/benchmark.h>

#include "packer/atlas.h"
#include "tile_sets.h"

namespace kelvo {
namespace {

void BM_PackAtlas(benchmark::State& state) {
  static const std::vector<Sprite> pool = bench::tile_pool();
  if (pool.empty()) {
    state.SkipWithError("no tiles: install crawl-tiles-data and cataclysm-dda-data");
    return;
  }
  const std::vector<Sprite> sprites = bench::many_tiles(pool, size_t(state.range(0)), 1);
  AtlasSettings settings;
  settings.trim = true;
  settings.padding = 2;
  settings.max_width = settings.max_height = 8192;
  for (auto _ : state) {
    auto atlas = pack_atlas(sprites, settings);
    if (!atlas.ok()) state.SkipWithError(atlas.error().display().c_str());
    benchmark::DoNotOptimize(atlas);
  }
  state.counters["sprites"] = double(sprites.size());
}
BENCHMARK(BM_PackAtlas)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo
