// The backdrop model in words, its report, and the cells its size limits use.
#include "app/backdrop.h"

#include <algorithm>
#include <cmath>

#include "grid/grid.h"

namespace kelvo {

namespace {

// Border noise (per-channel standard deviation) a viewer sees as grain.
constexpr float kNoisyAbove = 3.0f;

// Limits are exclusive and ascending, and the first match wins, so the order matters. Red sits at
// both ends of the circle: 350 passes 335 and stops at 361.
const char* hue_name(float hue) {
  static constexpr std::pair<float, const char*> kHues[] = {{15, "red"},     {45, "orange"}, {70, "yellow"},
                                                            {160, "green"},  {200, "cyan"},  {255, "blue"},
                                                            {290, "purple"}, {335, "pink"},  {361, "red"}};
  for (const auto& [limit, name] : kHues)
    if (hue < limit) return name;
  return "red";
}

}  // namespace

void complete_backdrop_cells(const RgbaImage& image, BackdropSettings& settings) {
  // The grid search is passed as a callable, so it costs nothing when the sizes are already set or
  // the flooded copy settles the matter.
  complete_backdrop_cells(image, settings, [&image] { return find_grid(image); });
}

void complete_backdrop_cells(const RgbaImage& image, BackdropSettings& settings,
                             const std::function<GridFit()>& whole_image_grid) {
  // With only one size set, the work goes on, and value_or below keeps the caller's value.
  if (settings.cell_width && settings.cell_height) return;
  // The grid is measured without the backdrop: a checkerboard's squares or
  // a noisy backdrop's grain would be taken for cells.
  const BackdropModel model = estimate_backdrop(image);
  GridFit grid;
  bool flooded = false;
  if (model.kind != BackdropKind::None) {
    // Without a model the flood changes nothing, so only a backdrop pays for the copy.
    RgbaImage sprite = image;
    // A count of zero means the flood took nothing away, so the copy equals the image and the
    // whole-image grid is used instead.
    uint32_t removed = 0;
    flood_backdrop(sprite, model, static_cast<float>(settings.tolerance.value_or(model.tolerance)),
                   UINT32_MAX, &removed);
    if (removed) {
      grid = find_grid(sprite);
      flooded = true;
    }
  }
  if (!flooded) {
    grid = whole_image_grid();
  } else if (!grid.is_upscaled) {
    // Leftover grain can hide the cells that the backdrop itself shows.
    const GridFit whole = whole_image_grid();
    // The second measurement replaces the first only if it finds enlargement; otherwise the
    // flooded copy's grid and its confidence stand.
    if (whole.is_upscaled) grid = whole;
  }
  if (grid.is_upscaled) {
    settings.cell_width = settings.cell_width.value_or(grid.cell_width);
    settings.cell_height = settings.cell_height.value_or(grid.cell_height);
  } else if (grid.confidence >= 0.5f) {
    // A confident finding of no enlargement means cells of one pixel. Below 0.5 the sizes stay
    // unset, since nothing reliable was measured.
    settings.cell_width = settings.cell_width.value_or(1.0f);
    settings.cell_height = settings.cell_height.value_or(1.0f);
  }
}

std::string color_name(const std::array<uint8_t, 3>& rgb) {
  const int hi = std::max({rgb[0], rgb[1], rgb[2]}), lo = std::min({rgb[0], rgb[1], rgb[2]});
  const int chroma = hi - lo;
  const int light = (hi + lo) / 2;
  // Near-grey colours are named by lightness alone, as their hue is unstable. This also keeps
  // chroma, the divisor below, above zero. For example, {35, 35, 66} has chroma 31 and lightness
  // 50, gets hue 240, and becomes "dark blue".
  if (chroma < 24) {
    if (light >= 245) return "white";
    if (light >= 190) return "light grey";
    if (light >= 100) return "grey";
    if (light >= 35) return "dark grey";
    return "black";
  }
  float hue = 0;
  const float r = rgb[0], g = rgb[1], b = rgb[2], c = static_cast<float>(chroma);
  // Adding 6 before the remainder keeps the hue from going negative when blue exceeds green: {255,
  // 0, 51} gives -0.2, then 5.8, then 348, which is red.
  if (hi == rgb[0])
    hue = 60.0f * std::fmod((g - b) / c + 6.0f, 6.0f);
  else if (hi == rgb[1])
    hue = 60.0f * ((b - r) / c + 2.0f);
  else
    hue = 60.0f * ((r - g) / c + 4.0f);
  std::string name = hue_name(hue);
  // Tested from the lightest down, so 200 is "pale" and not "light"; 70 to 149 gets no prefix.
  if (light >= 200) return "pale " + name;
  if (light >= 150) return "light " + name;
  if (light < 70) return "dark " + name;
  return name;
}

std::string describe_backdrop(const BackdropModel& model) {
  const std::string grain = model.noise > kNoisyAbove ? "noisy " : "";
  switch (model.kind) {
    case BackdropKind::None: return "";
    case BackdropKind::Flat: return grain + color_name(model.color);
    case BackdropKind::Gradient: return grain + color_name(model.color) + " gradient";
    case BackdropKind::Checker:
      return grain + color_name(model.color) + " and " + color_name(model.second_color) + " checkerboard";
  }
  return "";
}

BackdropReport backdrop_report(const BackdropRemoval& removal, const BackdropSettings& settings) {
  BackdropReport r;
  const BackdropModel& m = removal.model;
  r.has_backdrop = m.kind != BackdropKind::None;
  static constexpr const char* kKinds[] = {"none", "flat", "gradient", "checker"};
  // Indexed by the enum's numeric value, so the names must stay in the order of BackdropKind.
  r.kind = kKinds[static_cast<int>(m.kind)];
  r.description = describe_backdrop(m);
  if (r.has_backdrop) r.color = m.color;
  if (m.kind == BackdropKind::Checker) r.second_color = m.second_color;
  // Rounded to one decimal: 3.14 becomes 31.4, then 31, then 3.1.
  r.noise = std::round(m.noise * 10.0f) / 10.0f;
  r.tolerance = m.tolerance;
  r.coverage = m.coverage;
  // Zero reports a cell size that was neither given nor measured.
  r.cell_width = settings.cell_width.value_or(0.0f);
  r.cell_height = settings.cell_height.value_or(0.0f);
  r.pixels_removed = removal.pixels_removed;
  r.pockets_removed = removal.pockets_removed;
  r.pieces_removed = removal.pieces_removed;
  r.edge_pixels_unblended = removal.edge_pixels_unblended;
  return r;
}

}  // namespace kelvo
