// The one detection people meet (the editor's step 1, the chain's downscale
// step behind bulk runs and the CLI): the grid finder decides. When it calls
// an image not enlarged, nothing is downscaled; when it is sure, its grid is
// used; when it finds cells but is unsure, its cells are still used, unless
// they lie close to the fixed scale rule's whole cell on both axes (and are
// not square whole cells, halves, thirds or quarters): then the rule's scale is taken
// instead (with offsets fitted to it) and the answer says so.
#pragma once

#include <optional>

#include "grid/grid.h"
#include "image/image.h"

namespace kelvo {

enum class NativeSource { NotEnlarged, GridFinder, FixedRule };

// At or above this the grid finder's own answer is used.
inline constexpr float kSureGridConfidence = 0.5f;
// Below it, the fixed rule's whole cell is taken over the finder's when the
// finder's cells are within this share of it on both axes.
inline constexpr double kNearRuleCell = 0.15;

struct NativeGrid {
  GridFit grid;  // the identity grid of the image when not enlarged
  NativeSource source = NativeSource::NotEnlarged;
};

NativeGrid choose_native_grid(const RgbaImage& image);
// The same choice when the grid finder's answer on this image (find_grid) is
// at hand already: the finder is the costly part, so callers that need its
// answer for something else as well run it once.
NativeGrid choose_native_grid(const RgbaImage& image, const GridFit& found);

struct ChainSettings;
struct BackdropSettings;
// Whether the chain's downscale step lets the grid finder decide (no size,
// grid or fixed rule given): only then is its answer worth finding.
bool downscale_finds_grid(const ChainSettings& steps);
// The grid the chain's downscale step samples on when the finder decides, for
// an image the backdrop step (`backdrop`, when it ran) has already been
// through, given the finder's answer on this very image.
NativeGrid choose_chain_grid(const RgbaImage& image, const std::optional<BackdropSettings>& backdrop,
                             const GridFit& found);

// The chain's downscale step (run_downscale_step) given the grid finder's
// answer on this very image, when the caller has it (null: found here).
RgbaImage run_downscale_step(RgbaImage image, const ChainSettings& steps, const GridFit* found);

// A grid as a person gives it: cell size and offset, in the image's pixels.
struct GridCells {
  float cell_width = 1.0f;
  float cell_height = 1.0f;
  float offset_x = 0.0f;
  float offset_y = 0.0f;
};

// A grid given by hand: cells of the given size (each clamped to at least 1)
// starting at the given offsets (wrapped into one cell), counting the cells
// that lie wholly inside the image. Confidence 1: the person chose it.
GridFit grid_with_cells(const RgbaImage& image, const GridCells& cells);

// The native image on a grid, with its transparent borders trimmed when asked
// (after sampling, so the grid stays in the original's coordinates).
RgbaImage sample_native(const RgbaImage& image, const GridFit& grid, bool trim);

}  // namespace kelvo
