// Sets of real trimmed tiles for the packer's benchmarks, cut from the tile
// sheets Debian's crawl-tiles-data and cataclysm-dda-data install. Each set
// is drawn with a seed, so tuning and held-out sets come from the same pool
// without sharing a draw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/packer.h"

namespace kelvo::bench {

struct TileSet {
  std::string name;
  std::vector<Sprite> sprites;  // trimmed, no two alike
};

// Every distinct non-empty tile of the known sheets, trimmed; empty when the
// packages are not installed.
std::vector<Sprite> tile_pool();

// The three sets of the fill benchmark: about 50 mixed tiles and small
// sheets, 200 tiles, and 500 tiles of 8-64 px a side.
std::vector<TileSet> fill_sets(const std::vector<Sprite>& pool, uint64_t seed);

// `count` tiles of 8-64 px drawn from the pool with repeats allowed, for timing large sets.
std::vector<Sprite> many_tiles(const std::vector<Sprite>& pool, size_t count, uint64_t seed);

}  // namespace kelvo::bench
