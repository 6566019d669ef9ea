// Detection in kelvo-cli: the grid finder decides by default (the fixed scale
// rule answers only where it is unsure, as in the window); --rule asks the
// fixed scale rule alone, --cell W[xH] gives the cell size by hand. --grid
// names the default and is kept for scripts written when it was opt-in.
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid/grid.h"
#include "processor/native_grid.h"

namespace kelvo::cli {

struct GridOptions {
  bool grid = false;  // the default; accepted and ignored
  bool rule = false;
  std::string cell;  // "W" or "WxH", real numbers of at least 1

  // Whether the grid (found or given) decides rather than the fixed rule.
  bool wanted() const { return !rule; }
};

void add_grid_options(CLI::App& cmd, GridOptions& o);

// "W" (square cells) or "WxH", each a real number from 1 to 4096.
std::optional<std::array<float, 2>> parse_cell(const std::string& text);

// The grid of an image: choose_native_grid's, or fitted to the given cell.
// Throws UsageError for a --cell that is not one or two numbers of at least 1.
NativeGrid native_grid_for(const RgbaImage& image, const GridOptions& o);
GridFit grid_for(const RgbaImage& image, const GridOptions& o);

// Checks --cell and --rule before any file is touched.
void check_grid_options(const GridOptions& o);

// Checks a --size target (WxH) before anything is allocated: a UsageError
// when the image would pass the memory limit.
void check_target_size(const std::string& text, std::array<uint32_t, 2> size);

// Checks --size and --cell against each input's size, read from its header
// before any file is decoded or written: a UsageError naming the image size
// when they leave no whole cell (a cell wider or taller than the image, or a
// size larger than it, whose cells would be less than a pixel). Inputs whose
// size cannot be read are left to fail on their own.
void check_cells_fit(const std::vector<std::string>& inputs, const std::string& size_text,
                     const std::optional<std::array<uint32_t, 2>>& size, const GridOptions& o);

}  // namespace kelvo::cli
