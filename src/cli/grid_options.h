// Detection in kelvo-cli: the grid finder decides by default (the fixed scale
// rule answers only where it is unsure, as in the window); --rule asks the
// fixed scale rule alone, --cell W[xH] gives the cell size by hand. --grid
// names the default and is kept for scripts written when it was opt-in.
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <optional>
#include <string>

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

}  // namespace kelvo::cli
