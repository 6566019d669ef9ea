// The backdrop model: what lies behind a sprite as image generators draw it
// (a flat colour, a gradient, the two-colour checkerboard of fake
// transparency, each with noise and JPEG artefacts), estimated from the
// image's border, and its removal at full resolution: a flood from the border
// through the pixels the model explains, enclosed pockets the model explains
// that are large compared with a cell and look like the backdrop, the halo
// of blended edge pixels un-blended, and small detached bits cleared.
//
// The flat-colour rule of detect_background / remove_background stays as it
// is beside this one; this is the stronger mode.
//
// Pure functions: no files, no shared state, same input, same output.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "grid/grid.h"
#include "image/image.h"

namespace kelvo {

enum class BackdropKind { None, Flat, Gradient, Checker };

struct BackdropModel {
  BackdropKind kind = BackdropKind::None;
  // Per tone and channel, the plane value = c[0] + c[1]·x + c[2]·y. Flat and
  // gradient models use tone 0 only; a checkerboard has two tones.
  std::array<std::array<std::array<float, 3>, 3>, 2> planes{};
  // Checkerboard squares: side in pixels and the position of one corner.
  // A side of 0 means the squares could not be placed and either tone is
  // accepted anywhere.
  float square = 0.0f;
  float square_x = 0.0f;
  float square_y = 0.0f;
  float noise = 0.0f;                     // robust standard deviation per channel on the border
  uint8_t tolerance = 0;                  // the largest RGB distance the model explains, from the noise
  float coverage = 0.0f;                  // share of the opaque border pixels the model explains
  std::array<uint8_t, 3> color{};         // the mean colour (tone 0 for a checkerboard)
  std::array<uint8_t, 3> second_color{};  // the other tone of a checkerboard
};

// The model's colour expected at (x, y) for the tone there (checkerboards:
// the tone of that square; without placed squares, tone 0).
std::array<float, 3> backdrop_color_at(const BackdropModel& model, uint32_t x, uint32_t y);

// RGB distance from a pixel to what the model expects at (x, y): for a
// checkerboard near a square boundary (or without placed squares) the
// distance to the nearer tone or to a blend of the two.
float backdrop_distance(const BackdropModel& model, uint32_t x, uint32_t y, const uint8_t* rgb);

// The pixel's colour minus what the model expects at (x, y); absent where
// the model cannot say which colour belongs there (a checkerboard's square
// boundary, or squares that could not be placed).
std::optional<std::array<float, 3>> backdrop_residual(const BackdropModel& model, uint32_t x, uint32_t y,
                                                      const uint8_t* rgb);

// Whether an enclosed region the model explains within its tolerance is the
// backdrop showing through (a hole) rather than a pale part of the drawing
// close to the backdrop's colour: its inner pixels, away from the blur and
// ringing at its rim, must average to the backdrop's own colour as closely as
// the measured noise allows for that many pixels.
bool pocket_looks_like_backdrop(const RgbaImage& image, const BackdropModel& model,
                                const std::vector<uint32_t>& pocket);

// Fits the model to the border of an opaque image. Kind None when the border
// is mostly transparent already, when no model explains enough of it, or when
// it is too noisy to be a backdrop (a textured tile).
BackdropModel estimate_backdrop(const RgbaImage& image);

struct BackdropSettings {
  // The distance the model explains; absent: the model's own, from its noise.
  std::optional<uint8_t> tolerance;
  // Detached pieces smaller than this many cells are cleared; absent: 2.
  std::optional<float> min_piece_cells;
  // The cell of the enlarged art in pixels (1 for art at its native size);
  // absent: 2, the smallest enlargement, as generators rarely deliver native art.
  std::optional<float> cell_width;
  std::optional<float> cell_height;
};

inline constexpr float kDefaultMinPieceCells = 2.0f;

struct BackdropRemoval {
  BackdropModel model;
  bool removed = false;          // false when no backdrop was found or removal was refused
  uint32_t pixels_removed = 0;   // by the flood and the pockets
  uint32_t pockets_removed = 0;  // enclosed regions the model explains
  uint32_t edge_pixels_unblended = 0;
  uint32_t pieces_removed = 0;  // detached bits below the size limit
};

// Removes the backdrop in place (see the file comment). An image without a
// backdrop (its border transparent already, or no model fits) is left as it
// is, and so is one the model would clear entirely.
BackdropRemoval remove_backdrop(RgbaImage& image, const BackdropSettings& settings);

// The grid finder's answer for the sprite a removal left (`removed`, the
// image after remove_backdrop found `model`): the more confident of the
// finder on the sprite laid on the backdrop's flat colour and on the sprite
// on transparency, whose margins can pass for cells of their own.
GridFit find_grid_past_backdrop(const RgbaImage& removed, const BackdropModel& model);

// ---- the steps, for tests and for callers that run them on their own ----

// Clears the pixels the model explains that the border reaches, and enclosed
// regions it explains of at least `min_pocket_area` pixels that look like the
// backdrop (pocket_looks_like_backdrop). Returns the number
// of pockets; `removed` gets the number of pixels cleared.
uint32_t flood_backdrop(RgbaImage& image, const BackdropModel& model, float tolerance,
                        uint32_t min_pocket_area, uint32_t* removed);

// Un-blends the opaque pixels within `band` pixels of transparency: each is
// taken as coverage·F + (1 − coverage)·B with B the model's colour there and
// F the colour of the nearest pixel deeper inside; it becomes F with alpha
// coverage·255. A pixel touching transparency, or one with nothing deeper
// behind it (a sliver thinner than the band), that lies within a multiple of
// `tolerance` of the backdrop's colour is residue such as JPEG ringing and is
// cleared. Returns the number of pixels changed.
uint32_t unblend_edges(RgbaImage& image, const BackdropModel& model, uint32_t band, float tolerance);

// The solid (at least half opaque) pixels of an image and the size of the
// largest 8-connected piece of them.
struct PieceCensus {
  uint32_t solid_pixels = 0;
  uint32_t largest = 0;
};
PieceCensus count_pieces(const RgbaImage& image);

// Clears the 8-connected pieces of visible pixels smaller than `min_area`,
// keeping the largest piece in any case. Returns the number of pieces cleared.
uint32_t remove_small_pieces(RgbaImage& image, uint32_t min_area);

}  // namespace kelvo
