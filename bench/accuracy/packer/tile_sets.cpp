/*
 * Builds the sprite sets that the packer benchmark packs. tile_pool cuts the installed sheets into
 * cells and keeps the distinct trimmed ones; fill_sets and many_tiles draw from that pool, which
 * the caller passes in, so one pool can serve several seeds. The draws come from an integer hash
 * of the seed and a counter, so the same pool and seed give the same sets. Sheets that do not load
 * are skipped, so the contents depend on what is installed.
 */
#include "tile_sets.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "codec/image_io.h"
#include "packer/atlas.h"

namespace kelvo::bench {

namespace {

struct Sheet {
  const char* path;
  uint32_t cell_w, cell_h;
};

// The tile size of each sheet, from the tile sets' own configuration.
constexpr Sheet kSheets[] = {
    {"/usr/share/crawl/dat/tiles/feat.png", 32, 32},
    {"/usr/share/crawl/dat/tiles/floor.png", 32, 32},
    {"/usr/share/crawl/dat/tiles/wall.png", 32, 32},
    {"/usr/share/crawl/dat/tiles/main.png", 32, 32},
    {"/usr/share/crawl/dat/tiles/player.png", 32, 32},
    {"/usr/share/crawl/dat/tiles/gui.png", 32, 32},
    {"/usr/share/crawl/dat/tiles/icons.png", 32, 32},
    {"/usr/share/games/cataclysm-dda/gfx/Cuteclysm/items.png", 32, 32},
    {"/usr/share/games/cataclysm-dda/gfx/Cuteclysm/fields.png", 32, 32},
    {"/usr/share/games/cataclysm-dda/gfx/UltimateCataclysm/normal.png", 32, 32},
    {"/usr/share/games/cataclysm-dda/gfx/UltimateCataclysm/large.png", 64, 64},
    {"/usr/share/games/cataclysm-dda/gfx/ChestHole16Tileset/tiles.png", 16, 16},
    {"/usr/share/games/cataclysm-dda/gfx/HoderTileset/hodertiles.png", 16, 16},
    {"/usr/share/games/cataclysm-dda/gfx/BrownLikeBears/tiles.png", 20, 20},
    {"/usr/share/games/cataclysm-dda/gfx/MshockXotto+/large.png", 64, 80},
    {"/usr/share/games/cataclysm-dda/gfx/ChibiUltica/ChibiNormalMonster.png", 32, 32},
};

// Whole small sheets for the mixed set.
constexpr const char* kSmallSheets[] = {
    "/usr/share/games/cataclysm-dda/gfx/tinytile.png",
    "/usr/share/games/cataclysm-dda/gfx/ASCIITileset/ASCIITiles.png",
    "/usr/share/games/cataclysm-dda/gfx/RetroDaysTileset/tiles_20x20.png",
    "/usr/share/games/cataclysm-dda/gfx/BrownLikeBears/mods.png",
    "/usr/share/games/cataclysm-dda/gfx/BrownLikeBears/toped.png",
    "/usr/share/games/cataclysm-dda/gfx/MshockXotto+/small.png",
    "/usr/share/games/cataclysm-dda/gfx/BrownLikeBears/wide.png",
    "/usr/share/games/cataclysm-dda/gfx/BrownLikeBears/tall.png",
    "/usr/share/crawl/dat/tiles/stone_soup_icon-48x48.png",
    "/usr/share/crawl/dat/tiles/logosmall.png",
};

bool empty(const RgbaImage& image) {
  for (size_t i = 3; i < image.byte_size(); i += 4)
    if (image.data()[i] != 0) return false;
  return true;
}

// The callers test empty() first, so there is a visible pixel for the bounds to enclose.
RgbaImage trimmed(const RgbaImage& image) {
  const PackRect r = opaque_bounds(image);
  return image.crop(r.x, r.y, r.w, r.h);
}

// The SplitMix64 step. It maps distinct inputs to distinct outputs, so shuffled never meets two
// equal keys.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The pool's indices in an order fixed by the seed.
std::vector<size_t> shuffled(size_t n, uint64_t seed) {
  std::vector<std::pair<uint64_t, size_t>> keyed;
  for (size_t i = 0; i < n; ++i) keyed.emplace_back(mix(seed * 1000003 + i), i);
  std::sort(keyed.begin(), keyed.end());
  std::vector<size_t> out;
  for (auto& [key, i] : keyed) out.push_back(i);
  return out;
}

bool small_tile(const RgbaImage& image) {
  return image.width >= 8 && image.height >= 8 && image.width <= 64 && image.height <= 64;
}

}  // namespace

std::vector<Sprite> tile_pool() {
  std::vector<Sprite> pool;
  std::set<std::string> seen;
  for (const Sheet& sheet : kSheets) {
    auto image = load_image(sheet.path);
    if (!image.ok()) continue;
    const std::string stem = std::filesystem::path(sheet.path).stem().string();
    // Only whole cells are cut: with 32 px cells on a sheet 100 px wide, x takes 0, 32 and 64, and
    // the last 4 px are left out.
    for (uint32_t y = 0; y + sheet.cell_h <= image->height; y += sheet.cell_h) {
      for (uint32_t x = 0; x + sheet.cell_w <= image->width; x += sheet.cell_w) {
        RgbaImage cell = image->crop(x, y, sheet.cell_w, sheet.cell_h);
        if (empty(cell)) continue;
        RgbaImage tile = trimmed(cell);
        std::string key(reinterpret_cast<const char*>(tile.data()), tile.byte_size());
        // The width keeps apart tiles whose bytes agree but whose shapes differ, such as 8x16 and
        // 16x8 in one flat colour.
        key += std::to_string(tile.width);
        if (!seen.insert(key).second) continue;
        // The sheet's index in kSheets keeps names unique where stems repeat: large.png stands at
        // 10 and 14. It counts table entries, not loaded sheets, so a missing sheet does not
        // rename the others.
        pool.push_back(Sprite{
            std::to_string(&sheet - kSheets) + "_" + stem + "_" + std::to_string(x) + "_" + std::to_string(y),
            std::move(tile)});
      }
    }
  }
  return pool;
}

std::vector<TileSet> fill_sets(const std::vector<Sprite>& pool, uint64_t seed) {
  std::vector<TileSet> sets(3);
  sets[0].name = "mixed-50";
  sets[1].name = "tiles-200";
  sets[2].name = "tiles-500";
  for (const char* path : kSmallSheets) {
    auto image = load_image(path);
    if (image.ok() && !empty(*image))
      sets[0].sprites.push_back(Sprite{std::filesystem::path(path).stem().string(), trimmed(*image)});
  }
  for (size_t i : shuffled(pool.size(), seed)) {
    // The small sheets that loaded are already in, so the pool only tops the set up to 50.
    // shuffled gives each index once, so no pool entry is drawn twice; a short pool leaves the set
    // short.
    if (sets[0].sprites.size() < 50) sets[0].sprites.push_back(pool[i]);
  }
  for (size_t i : shuffled(pool.size(), seed + 1)) {
    if (sets[1].sprites.size() < 200) sets[1].sprites.push_back(pool[i]);
  }
  for (size_t i : shuffled(pool.size(), seed + 2)) {
    if (sets[2].sprites.size() < 500 && small_tile(pool[i].picture)) sets[2].sprites.push_back(pool[i]);
  }
  return sets;
}

std::vector<Sprite> many_tiles(const std::vector<Sprite>& pool, size_t count, uint64_t seed) {
  std::vector<size_t> small;
  for (size_t i = 0; i < pool.size(); ++i)
    if (small_tile(pool[i].picture)) small.push_back(i);
  std::vector<Sprite> out;
  // With no tile of a fitting size the result is empty, which also keeps the modulus below from
  // dividing by zero.
  for (size_t k = 0; k < count && !small.empty(); ++k) {
    Sprite s = pool[small[mix(seed * 7919 + k) % small.size()]];
    s.name += "_" + std::to_string(k);
    // Repeats are made distinct (the packer would store them once) by
    // numbering the colour of the top-left pixel.
    uint8_t* p = s.picture.pixel(0, 0);
    // The three bytes hold the low 24 bits of k: 70000 becomes 112, 17, 1. Alpha is set to 255 so
    // that the number sits in a visible pixel even where the corner was transparent.
    p[0] = uint8_t(k), p[1] = uint8_t(k >> 8), p[2] = uint8_t(k >> 16), p[3] = 255;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace kelvo::bench
