// The grid finder: recovers the cell grid of enlarged pixel art at any cell
// size from 2 to 64 pixels, each axis on its own and real-valued (a 200-pixel
// sprite drawn over 2048 pixels has cells of 10.24), and samples the image on
// that grid back to its native size.
//
// It works beside the fixed integer scale decision of src/downscaler and shares
// nothing with it: that rule stays as it is, this one is asked for explicitly.
//
// Coordinates: pixel x covers [x, x + 1). Column i of the native image stands
// for the pixels whose centre x + 0.5 lies in
// [offset_x + i·cell_width, offset_x + (i + 1)·cell_width); rows likewise.
// Only cells that lie wholly inside the image count; partial cells cut by a
// crop at either end are dropped.
//
// Pure functions: no files, no shared state, safe from many threads at once.
#pragma once

#include <cstdint>

#include "image/image.h"

namespace kelvo {

struct GridFit {
  float cell_width = 1.0f;
  float cell_height = 1.0f;
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  uint32_t native_width = 0;
  uint32_t native_height = 0;
  float confidence = 0.0f;  // 0..1; 0.5 and above is a grid to rely on
  bool is_upscaled = false;
};

inline constexpr float kMinCell = 2.0f;
inline constexpr float kMaxCell = 64.0f;

// Finds the grid of an image. An image that shows no grid of cells at least 2
// pixels wide (a native sprite, a photo, a screenshot) gets cells of 1 × 1 at
// offset 0, its own size and is_upscaled false; its confidence says how sure
// that verdict is not.
GridFit find_grid(const RgbaImage& image);

// The grid for cell sizes the user gives (each at least 1): only the offsets
// are searched. Sizes below 2 on both axes give the identity grid.
GridFit fit_grid_with_cell(const RgbaImage& image, float cell_width, float cell_height);

// The native image on a grid: each cell's colour is the most frequent colour
// of its inner pixels when at least half of them share it, otherwise the
// per-channel median; the pixels next to cell boundaries are left out so soft
// edges and ringing do not bleed in. An identity grid returns a copy.
RgbaImage sample_grid(const RgbaImage& image, const GridFit& grid);

}  // namespace kelvo
