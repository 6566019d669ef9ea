// Writes enlarged pixel-art PNGs for the command-line benchmarks:
//   kelvo-bench-art FOLDER COUNT [SIZE] [SCALE]
// Each file is a different sprite (its own palette and patches), enlarged
// SCALE times to about SIZE x SIZE, at a grid phase, with soft edges and noise.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "codec/image_io.h"
#include "support/pixel_art.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOLDER COUNT [SIZE] [SCALE]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int count = std::atoi(argv[2]);
  const uint32_t size = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 1024;
  const uint32_t scale = argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 4;
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    kelvo::testing::ArtSpec recipe;
    recipe.native_w = recipe.native_h = size / scale - 2;  // the sprite keeps a one-pixel margin
    recipe.scale = scale;
    recipe.phase_x = static_cast<uint32_t>(i) % scale;
    recipe.phase_y = static_cast<uint32_t>(i / 2) % scale;
    recipe.colors = 24;
    recipe.soft_edges = true;
    recipe.noise = 3;
    recipe.seed = static_cast<uint64_t>(i) + 1;
    char name[32];
    std::snprintf(name, sizeof name, "/art%04d.png", i);
    auto written = kelvo::write_image(kelvo::testing::make_enlarged_art(recipe), folder + name);
    if (!written.ok()) {
      std::fprintf(stderr, "%s\n", written.error().display().c_str());
      return 1;
    }
  }
  return 0;
}
