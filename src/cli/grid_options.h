// The grid finder in kelvo-cli: --grid picks it instead of the fixed scale
// rule, --cell W[xH] gives the cell size by hand (and implies --grid).
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid/grid.h"

namespace kelvo::cli {

struct GridOptions {
  bool grid = false;
  std::string cell;  // "W" or "WxH", real numbers of at least 1

  bool wanted() const { return grid || !cell.empty(); }
};

void add_grid_options(CLI::App& cmd, GridOptions& o);

// The grid of an image: found, or fitted to the given cell. Throws
// UsageError for a --cell that is not one or two numbers of at least 1.
GridFit grid_for(const RgbaImage& image, const GridOptions& o);

// Checks --cell before any file is touched.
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
