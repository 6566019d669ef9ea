// The grid finder in kelvo-cli: --grid picks it instead of the fixed scale
// rule, --cell W[xH] gives the cell size by hand (and implies --grid).
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <optional>
#include <string>

#include "grid/grid.h"

namespace kelvo::cli {

struct GridOptions {
  bool grid = false;
  std::string cell;  // "W" or "WxH", real numbers of at least 1

  bool wanted() const { return grid || !cell.empty(); }
};

void add_grid_options(CLI::App& cmd, GridOptions& o);

// "W" (square cells) or "WxH", each a real number from 1 to 4096.
std::optional<std::array<float, 2>> parse_cell(const std::string& text);

// The grid of an image: found, or fitted to the given cell. Throws
// UsageError for a --cell that is not one or two numbers of at least 1.
GridFit grid_for(const RgbaImage& image, const GridOptions& o);

// Checks --cell before any file is touched.
void check_grid_options(const GridOptions& o);

}  // namespace kelvo::cli
