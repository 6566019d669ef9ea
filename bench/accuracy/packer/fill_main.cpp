// kelvo-packer-fill: the packer's fill (sum of sprite areas over sheet area)
// on the tile sets at padding 0 and 2, one line per set, and the sets written
// as PNG files so that the free packers (peers/fill.mjs) pack the very same
// sprites. Seed 1 is the set the packer was tuned on; seed 2 is held out.
//
//   kelvo-packer-fill OUT_DIR
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "codec/image_io.h"
#include "packer/atlas.h"
#include "tile_sets.h"

namespace fs = std::filesystem;
using namespace kelvo;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvo-packer-fill OUT_DIR\n");
    return 2;
  }
  const std::vector<Sprite> pool = bench::tile_pool();
  if (pool.empty()) {
    std::fprintf(stderr, "kelvo-packer-fill: no tiles (install crawl-tiles-data and cataclysm-dda-data)\n");
    return 1;
  }
  std::printf("# pool: %zu distinct trimmed tiles\n", pool.size());
  std::printf("# seed\tset\tsprites\tpadding\tpacker\tfill\tms\n");
  for (uint64_t seed : {1, 2}) {
    for (const bench::TileSet& set : bench::fill_sets(pool, seed)) {
      const fs::path folder = fs::path(argv[1]) / ("seed" + std::to_string(seed)) / set.name;
      fs::create_directories(folder);
      for (const Sprite& s : set.sprites) {
        if (auto w = write_image(s.picture, (folder / (s.name + ".png")).string()); !w.ok()) {
          std::fprintf(stderr, "%s\n", w.error().display().c_str());
          return 1;
        }
      }
      for (uint32_t padding : {0u, 2u}) {
        AtlasSettings settings;
        settings.padding = padding;
        const auto start = std::chrono::steady_clock::now();
        auto atlas = pack_atlas(set.sprites, settings);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!atlas.ok()) {
          std::fprintf(stderr, "%s\n", atlas.error().display().c_str());
          return 1;
        }
        std::printf("%llu\t%s\t%zu\t%u\tkelvo\t%.4f\t%.1f\n", (unsigned long long)seed, set.name.c_str(),
                    set.sprites.size(), padding, atlas_fill(*atlas), ms);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
