// Sets of frames: the frames of an animation, the poses of one character or
// the pieces of a generated sheet, cleaned on one grid and one canvas so that
// they play without jitter.
//
// Shared rules:
// - One cell size for the whole set, found jointly; each frame keeps its own
//   offset on that cell (frames are cropped at different phases).
// - Frames are assumed to share their framing (a character standing at the
//   same place of each frame, up to the crop); the anchor says which point of
//   the frames lines up when their sizes differ. Each native pixel lands where
//   its cell lies relative to that point, so two frames cut at different
//   phases come out pixel-aligned.
// - Pure functions: images in, images and records out; no files.
#pragma once

#include <cstdint>
#include <vector>

#include "grid/grid.h"
#include "image/image.h"

namespace kelvo {

enum class FrameAnchor { BottomCentre, Centre, TopLeft };

struct SetFrameGrid {
  GridFit grid;            // the frame on the set's cell, with its own offset
  GridFit own;             // what the frame alone says
  bool disagrees = false;  // its own grid is sure and has another cell
};

struct SetGrid {
  float cell_width = 1.0f;
  float cell_height = 1.0f;
  bool is_upscaled = false;
  float confidence = 0.0f;
  std::vector<SetFrameGrid> frames;
};

// Finds one cell size for all frames (a vote of the frames' own grids,
// weighted by their confidence), then each frame's offset on it.
SetGrid find_set_grid(const std::vector<RgbaImage>& frames);

// The grid of a set whose cell the user gives (each side at least 1).
SetGrid set_grid_with_cell(const std::vector<RgbaImage>& frames, float cell_width, float cell_height);

struct NativeFrame {
  RgbaImage image;   // the canvas size
  int32_t left = 0;  // where the frame's own native image sits on the canvas
  int32_t top = 0;
};

struct NativeSet {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<NativeFrame> frames;
};

// Samples every frame on its grid and places it on one canvas by the anchor.
NativeSet downscale_set(const std::vector<RgbaImage>& frames, const SetGrid& grid, FrameAnchor anchor);

// ---- slicing a sheet ----

struct SliceRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// rows × columns equal cells over the whole image (the last row and column
// take the remainder).
std::vector<SliceRect> slice_regular(uint32_t width, uint32_t height, uint32_t rows, uint32_t columns);

// The sprites that stand apart on a transparent or flat backdrop. On a sheet
// drawn on a grid of equal cells (dividing lines that cross it without
// touching a sprite), everything inside one cell is one sprite, however far
// its pieces lie apart; tiny specks outside every sprite's cell join a
// sprite within four gaps or are dropped. Without such a grid: parts whose
// pixels come closer than `gap` join into one sprite, and small bits (under a
// twentieth of the largest) join the nearest sprite within four gaps or
// stay sprites of their own unless they are specks. In reading order.
std::vector<SliceRect> slice_components(const RgbaImage& image, uint32_t gap);

RgbaImage crop_image(const RgbaImage& image, const SliceRect& rect);

}  // namespace kelvo
