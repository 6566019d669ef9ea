/*
 * Turns --grid, --rule and --cell into the grid used for an image. The checks throw UsageError and
 * belong before the run over files; native_grid_for is then called for each image and parses the
 * cell text again, so it needs no state from them.
 */
#include "cli/grid_options.h"

#include <cmath>
#include <cstdlib>

#include "cli/common.h"
#include "codec/image_size.h"
#include "image/image.h"

namespace kelvo::cli {

namespace {

// The number must use up the whole text, so "8px" is refused. The finite test is what stops "nan",
// which would pass both range comparisons.
std::optional<float> parse_cell_side(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v) || v < 1.0 || v > 4096.0) return std::nullopt;
  return static_cast<float>(v);
}

}  // namespace

// "W" (square cells) or "WxH".
std::optional<std::array<float, 2>> parse_cell(const std::string& text) {
  // Splits at the first x: "10.24x8" gives 10.24 and 8, while "8x" leaves an empty height and is
  // refused.
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) {
    auto side = parse_cell_side(text);
    if (!side) return std::nullopt;
    return std::array<float, 2>{*side, *side};
  }
  auto w = parse_cell_side(text.substr(0, x)), h = parse_cell_side(text.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return std::array<float, 2>{*w, *h};
}

void add_grid_options(CLI::App& cmd, GridOptions& o) {
  cmd.add_flag("--grid", o.grid,
               "The grid finder decides (any cell from 2 to 64 pixels, per axis, fractional; the fixed scale "
               "rule only where it is unsure and near it): the default, accepted for older scripts");
  cmd.add_flag("--rule", o.rule, "Use the fixed integer scale rule alone, as before the grid finder decided");
  cmd.add_option("--cell", o.cell, "Cell size by hand, e.g. 8 or 10.24x8")->type_name("W[xH]");
}

// --grid clashes with --rule even though it only names the default, as the two ask for opposite
// things.
void check_grid_options(const GridOptions& o) {
  if (o.rule && (o.grid || !o.cell.empty())) throw UsageError("--rule excludes --grid and --cell");
  if (!o.cell.empty() && !parse_cell(o.cell))
    throw UsageError("--cell " + o.cell + " is not a cell size like 8 or 10.24x8 (each at least 1)");
}

NativeGrid native_grid_for(const RgbaImage& image, const GridOptions& o) {
  if (o.cell.empty()) return choose_native_grid(image);
  const auto cell = parse_cell(o.cell);
  if (!cell) throw UsageError("--cell " + o.cell + " is not a cell size like 8 or 10.24x8 (each at least 1)");
  const GridFit fitted = fit_grid_with_cell(image, (*cell)[0], (*cell)[1]);
  // A given cell is reported as the grid finder's; NotEnlarged tells downscale to leave the pixels
  // unsampled.
  return {fitted, fitted.is_upscaled ? NativeSource::GridFinder : NativeSource::NotEnlarged};
}

void check_target_size(const std::string& text, std::array<uint32_t, 2> size) {
  if (auto refusal = check_decode_limit(size[0], size[1]))
    throw UsageError("--size " + text + ": " + *refusal);
}

void check_cells_fit(const std::vector<std::string>& inputs, const std::string& size_text,
                     const std::optional<std::array<uint32_t, 2>>& size, const GridOptions& o) {
  const auto cell = o.cell.empty() ? std::nullopt : parse_cell(o.cell);
  // With neither option given, no header needs reading.
  if (!size && !cell) return;
  for (const std::string& input : inputs) {
    const auto image = read_image_size(input);
    // The run itself reports an unreadable file, so it must not stop the others here.
    if (!image.ok()) continue;
    const std::string image_size = std::to_string(image->width) + " x " + std::to_string(image->height);
    // One side too large is enough: --cell 16 is refused for a 12x40 image.
    if (cell &&
        ((*cell)[0] > static_cast<float>(image->width) || (*cell)[1] > static_cast<float>(image->height)))
      throw UsageError("--cell " + o.cell + " leaves no whole cell in " + input + ", which is " + image_size +
                       " pixels");
    // For example, --size 64x64 on a 48x100 image would need cells 0.75 pixels wide.
    if (size && ((*size)[0] > image->width || (*size)[1] > image->height))
      throw UsageError("--size " + size_text + " leaves no whole cell in " + input + ", which is " +
                       image_size + " pixels: each cell would be smaller than a pixel");
  }
}

GridFit grid_for(const RgbaImage& image, const GridOptions& o) { return native_grid_for(image, o).grid; }

}  // namespace kelvo::cli
