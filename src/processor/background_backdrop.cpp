// remove_backdrop: the backdrop model's removal as one step at full
// resolution, before any downscale, so the sampling of the sprite's edge cells
// sees sprite pixels and transparency, never the backdrop.
#include <algorithm>
#include <cmath>

#include "processor/backdrop.h"

namespace kelvo {

namespace {

// Without a measured grid the art is taken as enlarged by the smallest factor:
// generators rarely deliver art at its native size.
constexpr float kAssumedCell = 2.0f;
// An enclosed region the model explains is a hole when it spans this many
// cells; smaller ones are light pixels of the drawing itself: drawings use
// white, greys and black for highlights and shading all the time.
constexpr float kPocketCells = 4.0f;
constexpr uint32_t kMinPocketPixels = 16;
// A backdrop of a clear colour (a green screen, a pale blue) is one a drawing
// rarely matches, so an enclosed region of it is a hole from a quarter of a
// cell on: JPEG blurs colour, leaving only the middle of a one-cell hole
// within the tolerance.
constexpr float kColouredPocketCells = 0.25f;
constexpr uint32_t kMinColouredPocketPixels = 4;
constexpr int kColouredChroma = 48;
// Blends reach about half a cell into the sprite, never more than this.
constexpr uint32_t kMaxBand = 4;

float cell_side(const std::optional<float>& given) {
  if (!given) return kAssumedCell;
  return std::max(1.0f, *given);
}

// Whether the backdrop's colour has clear chroma (its channels differ by
// kColouredChroma or more); a checkerboard is taken as grey.
bool backdrop_is_coloured(const BackdropModel& model) {
  if (model.kind == BackdropKind::Checker) return false;
  const auto [lo, hi] = std::minmax({model.color[0], model.color[1], model.color[2]});
  return hi - lo >= kColouredChroma;
}

uint32_t min_pocket_pixels(const BackdropModel& model, float cell_area) {
  const bool coloured = backdrop_is_coloured(model);
  const float cells = coloured ? kColouredPocketCells : kPocketCells;
  return std::max(coloured ? kMinColouredPocketPixels : kMinPocketPixels,
                  static_cast<uint32_t>(std::lround(cells * cell_area)));
}

// A piece's size counts in whole cells, so a piece of two cells whose soft
// rim falls under half opacity still counts as two: a limit of N cells
// clears pieces that round to fewer than N, those under N − ½ cells.
uint32_t min_piece_pixels(float piece_cells, float cell_area) {
  return static_cast<uint32_t>(std::lround(std::max(0.0f, piece_cells - 0.5f) * cell_area));
}

uint32_t visible_pixels(const RgbaImage& image) {
  uint32_t count = 0;
  const uint8_t* p = image.data();
  for (size_t i = 0, n = static_cast<size_t>(image.width) * image.height; i < n; ++i)
    count += p[i * 4 + 3] != 0;
  return count;
}

// What a removal leaves of a tile that fills its frame (a wall, a floor, a
// dark textured ground) rather than a sprite on a backdrop: a colour that
// covers much of such a tile passes for a backdrop, and the flood through it
// leaves a few scattered marks or the tile in pieces. A sprite is one body of
// a few cells at least; a sprite sheet's several bodies stand on a backdrop
// that rings the whole border. So a removal is refused when it leaves fewer
// than kMinSpriteCells cells, or when the model explains less than
// kFramedCoverage of the border and no piece holds half of what is left.
constexpr float kMinSpriteCells = 4.0f;
constexpr float kFramedCoverage = 0.8f;
constexpr float kOneBodyShare = 0.5f;

bool leaves_a_sprite(const RgbaImage& image, const BackdropModel& model, float cell_area) {
  const PieceCensus census = count_pieces(image);
  if (static_cast<float>(census.solid_pixels) < kMinSpriteCells * cell_area) return false;
  if (model.coverage >= kFramedCoverage) return true;
  return static_cast<float>(census.largest) >= kOneBodyShare * static_cast<float>(census.solid_pixels);
}

}  // namespace

BackdropRemoval remove_backdrop(RgbaImage& image, const BackdropSettings& settings) {
  BackdropRemoval out;
  out.model = estimate_backdrop(image);
  if (out.model.kind == BackdropKind::None) return out;
  const float cw = cell_side(settings.cell_width), ch = cell_side(settings.cell_height);
  const float cell_area = cw * ch;
  const float tolerance = static_cast<float>(settings.tolerance.value_or(out.model.tolerance));
  const uint32_t min_pocket = min_pocket_pixels(out.model, cell_area);
  const float piece_cells = std::max(0.0f, settings.min_piece_cells.value_or(kDefaultMinPieceCells));

  RgbaImage before = image;
  out.pockets_removed = flood_backdrop(image, out.model, tolerance, min_pocket, &out.pixels_removed);
  // A model that explains the whole image found no sprite to keep: an opaque
  // picture, not a backdrop, so nothing is changed.
  if (visible_pixels(image) == 0) {
    image = std::move(before);
    out.pixels_removed = out.pockets_removed = 0;
    return out;
  }
  const auto band = std::min(kMaxBand, static_cast<uint32_t>(std::floor(std::min(cw, ch) / 2.0f)));
  out.edge_pixels_unblended = unblend_edges(image, out.model, band, tolerance);
  out.pieces_removed = remove_small_pieces(image, min_piece_pixels(piece_cells, cell_area));
  // The flood may leave only slivers that the halo step then clears: the
  // same verdict, checked again on what is left, which must also be a sprite.
  if (visible_pixels(image) == 0 || !leaves_a_sprite(image, out.model, cell_area)) {
    image = std::move(before);
    out.pixels_removed = out.pockets_removed = out.edge_pixels_unblended = out.pieces_removed = 0;
    return out;
  }
  out.removed = true;
  return out;
}

}  // namespace kelvo
