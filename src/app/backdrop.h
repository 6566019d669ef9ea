// The command layer's side of the backdrop model: the JSON form of its
// settings and of the report the page shows ("Backdrop: noisy light grey,
// ±9"), the cell size the grid finder measures for its size limits, and the
// plain-words description of a model.
#pragma once

#include <functional>
#include <string>

#include "grid/grid.h"
#include "json/codec.h"
#include "processor/backdrop.h"

namespace kelvo {

KELVO_RECORD(BackdropSettings, field("tolerance", &BackdropSettings::tolerance),
             field("min_piece_cells", &BackdropSettings::min_piece_cells),
             field("cell_width", &BackdropSettings::cell_width),
             field("cell_height", &BackdropSettings::cell_height));

// What detect_backdrop_command answers: the model found, in words, and what
// its removal does to this image with the settings given.
struct BackdropReport {
  bool has_backdrop = false;
  std::string kind = "none";  // none, flat, gradient, checker
  std::string description;    // e.g. "noisy light grey"; empty without a backdrop
  std::optional<std::array<uint8_t, 3>> color;
  std::optional<std::array<uint8_t, 3>> second_color;  // a checkerboard's other tone
  float noise = 0.0f;
  uint8_t tolerance = 0;  // the model's own, from its noise
  float coverage = 0.0f;
  float cell_width = 1.0f;  // the cells the size limits were measured in
  float cell_height = 1.0f;
  uint32_t pixels_removed = 0;
  uint32_t pockets_removed = 0;
  uint32_t pieces_removed = 0;
  uint32_t edge_pixels_unblended = 0;
};

KELVO_RECORD(BackdropReport, field("has_backdrop", &BackdropReport::has_backdrop),
             field("kind", &BackdropReport::kind), field("description", &BackdropReport::description),
             field("color", &BackdropReport::color), field("second_color", &BackdropReport::second_color),
             field("noise", &BackdropReport::noise), field("tolerance", &BackdropReport::tolerance),
             field("coverage", &BackdropReport::coverage), field("cell_width", &BackdropReport::cell_width),
             field("cell_height", &BackdropReport::cell_height),
             field("pixels_removed", &BackdropReport::pixels_removed),
             field("pockets_removed", &BackdropReport::pockets_removed),
             field("pieces_removed", &BackdropReport::pieces_removed),
             field("edge_pixels_unblended", &BackdropReport::edge_pixels_unblended));

// Fills in the cell size the settings leave out from the grid finder: its
// cells when it calls the image enlarged, one pixel when it is sure it is not;
// unsure, the engine's own assumption stays.
void complete_backdrop_cells(const RgbaImage& image, BackdropSettings& settings);
// The same, asking `whole_image_grid` for the grid finder's answer on the
// image as it is (find_grid(image)) when it needs that, at most once: a caller
// that needs the answer anyway computes it once, or on another thread.
void complete_backdrop_cells(const RgbaImage& image, BackdropSettings& settings,
                             const std::function<GridFit()>& whole_image_grid);

// "noisy light grey", "white and light grey checkerboard", "pale blue gradient".
std::string describe_backdrop(const BackdropModel& model);
std::string color_name(const std::array<uint8_t, 3>& rgb);

BackdropReport backdrop_report(const BackdropRemoval& removal, const BackdropSettings& settings);

}  // namespace kelvo
