// The set chain behind `kelvo-cli set`: inputs read as frames (animations
// frame by frame, a sheet cut into its sprites), one grid and canvas for all,
// the rest of the chain per frame, and the uniform-cell sheet with its JSON.
#include "app/frame_set.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/sheet_json.h"

namespace kelvo {

namespace {

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Automatic slicing wins when it is set together with rows and columns; `slice.gap` is only used
// there.
std::vector<RgbaImage> slice_sheet(const RgbaImage& image, const SliceChoice& slice) {
  const std::vector<SliceRect> rects =
      slice.automatic ? slice_components(image, slice.gap)
                      : slice_regular(image.width, image.height, slice.rows, slice.columns);
  std::vector<RgbaImage> pieces;
  for (const SliceRect& r : rects) pieces.push_back(crop_image(image, r));
  return pieces;
}

}  // namespace

// Still images given one by one are the frames of one animation (a row of
// the sheet); each animated or sliced input is an animation of its own.
Result<SetSource> load_set(const std::vector<std::string>& paths, const SliceChoice& slice) {
  SetSource source;
  bool loop_taken = false;
  std::optional<size_t> stills;  // the animation the still inputs share
  for (const std::string& path : paths) {
    KELVO_TRY(Animation animation, load_animation(path));
    const std::string name = file_name(path);
    const std::string stem = std::filesystem::path(path).stem().string();
    // Opens a new row and returns its index, which the frames added next store as their
    // `animation`.
    auto new_animation = [&] {
      source.animation_names.push_back(stem);
      return source.animation_names.size() - 1;
    };
    if (slice.wanted()) {
      // Slicing applies to every input of the set, so a single animated file among them refuses
      // the whole set.
      if (animation.frames.size() != 1)
        return KelvoError::invalid_parameter("Failed to load " + path + ": an animation cannot be sliced");
      std::vector<RgbaImage> pieces = slice_sheet(animation.frames[0].image, slice);
      if (pieces.empty()) return KelvoError::invalid_parameter("No sprites found in " + path + " to slice");
      const size_t row = new_animation();
      for (size_t k = 0; k < pieces.size(); ++k)
        source.frames.push_back(
            SetFrame{std::move(pieces[k]), 100, name + " " + std::to_string(k), row, path, k});
      continue;
    }
    if (animation.frames.size() == 1) {
      // The first still opens the shared row and gives it its name; later stills join that row
      // even when animated inputs came in between, so `a.png`, `walk.gif`, `b.png` make two rows,
      // `a` and `walk`.
      if (!stills) stills = new_animation();
      source.frames.push_back(SetFrame{std::move(animation.frames[0].image), 100, name, *stills, path, {}});
      continue;
    }
    // The flag, rather than a test for 0, marks the count as taken, because 0 is itself a valid
    // count (forever) and a later animation must not override it.
    if (!loop_taken) source.loop_count = animation.loop_count, loop_taken = true;
    const size_t row = new_animation();
    for (size_t k = 0; k < animation.frames.size(); ++k)
      source.frames.push_back(SetFrame{std::move(animation.frames[k].image), animation.frames[k].duration_ms,
                                       name + " " + std::to_string(k), row, path, k});
  }
  // An empty path list ends up here, and build_sheet relies on this refusal: it needs at least one
  // animation to size its columns.
  if (source.frames.empty()) return KelvoError::invalid_parameter("A set needs at least one frame");
  return source;
}

// Takes the frames by value because the background is removed in place. Everything that must agree
// between frames (grid, anchor, canvas) is settled before the per-frame steps run.
CleanedSet clean_set(std::vector<RgbaImage> frames, const SetOptions& options, const ChainSettings& steps) {
  // Done before the grid is chosen, so that find_set_grid sees the frames without their
  // backgrounds.
  if (steps.background)
    for (RgbaImage& f : frames) remove_background(f, *steps.background);
  CleanedSet out;
  // With downscaling off a 1 x 1 cell is used, and a cell given by hand is ignored; the frames
  // still go through downscale_set, which gives them their common canvas.
  if (!options.downscale)
    out.grid = set_grid_with_cell(frames, 1.0f, 1.0f);
  else if (options.cell)
    out.grid = set_grid_with_cell(frames, (*options.cell)[0], (*options.cell)[1]);
  else
    out.grid = find_set_grid(frames);
  NativeSet natives = downscale_set(frames, out.grid, options.anchor);
  out.width = natives.width;
  out.height = natives.height;
  ChainSettings rest = steps;
  // Both steps were already done for the set. Left in place, they would run again on each frame,
  // and a second downscale could give frames sizes other than `out.width` x `out.height`, which
  // build_sheet copies by.
  rest.background.reset();
  rest.downscale.reset();
  for (NativeFrame& f : natives.frames) out.frames.push_back(process_image(std::move(f.image), rest).image);
  return out;
}

// Frame i of `set` must be the cleaned frame i of `source`: the pixels come from the first, the
// name, duration and row from the second.
Result<Sheet> build_sheet(const CleanedSet& set, const SetSource& source, const std::string& image_name,
                          const std::string& version) {
  // Rows per animation; a row is as long as its longest animation.
  const size_t rows = source.animation_names.size();
  std::vector<size_t> per_row(rows, 0);
  for (const SetFrame& f : source.frames) ++per_row[f.animation];
  // Animations of 3 and 5 frames give 5 columns; the shorter row keeps two blank cells at its end.
  const size_t columns = *std::max_element(per_row.begin(), per_row.end());
  const uint32_t cw = set.width, ch = set.height;
  // Multiplied in 64 bits and checked before the casts to 32 bits below, so that an oversized
  // sheet is refused instead of wrapping to a small one.
  if (auto refusal = check_decode_limit(uint64_t{cw} * columns, uint64_t{ch} * rows))
    return KelvoError::image("The sheet would be too large: " + *refusal);
  Sheet sheet;
  sheet.image = RgbaImage::blank(static_cast<uint32_t>(cw * columns), static_cast<uint32_t>(ch * rows));

  // The frames in cells, described by the sheet writer the packer uses, with
  // each frame's duration and the animations as tags.
  std::vector<AtlasFrame> frames;
  SheetJsonExtras extras;
  Json tags = Json::array();
  std::vector<size_t> placed(rows, 0);
  // Lowest and highest frame index per animation, both inclusive. The start values let the first
  // frame set both ends.
  std::vector<std::pair<size_t, size_t>> tag_span(rows, {SIZE_MAX, 0});
  for (size_t i = 0; i < set.frames.size() && i < source.frames.size(); ++i) {
    const SetFrame& f = source.frames[i];
    // `placed` counts the frames already in the row: with a 16 x 24 canvas the third frame of
    // animation 1 goes to x = 2 * 16 = 32, y = 1 * 24 = 24.
    const uint32_t x = static_cast<uint32_t>(placed[f.animation]++ * cw);
    const uint32_t y = static_cast<uint32_t>(f.animation * ch);
    // Copied line by line, 4 bytes a pixel, because a line of the sheet spans all columns and a
    // line of the frame only one.
    for (uint32_t row = 0; row < ch; ++row)
      std::memcpy(sheet.image.pixel(x, y + row), set.frames[i].data() + static_cast<size_t>(row) * cw * 4,
                  static_cast<size_t>(cw) * 4);
    AtlasFrame frame;
    frame.name = f.name;
    frame.frame = PackRect{x, y, cw, ch};
    // The whole canvas, as cells are not trimmed here.
    frame.source = PackRect{0, 0, cw, ch};
    frame.source_width = cw;
    frame.source_height = ch;
    frames.push_back(std::move(frame));
    // Pushed once per entry of `frames`, so both lists keep the same order and length.
    extras.frame_members.push_back(Json{{"duration", f.duration_ms}});
    auto& span = tag_span[f.animation];
    span.first = std::min(span.first, i);
    span.second = std::max(span.second, i);
  }
  // An animation that placed no frame still has SIZE_MAX as its start and gets no tag.
  for (size_t r = 0; r < rows; ++r)
    if (tag_span[r].first != SIZE_MAX)
      tags.push_back(Json{{"name", source.animation_names[r]},
                          {"from", tag_span[r].first},
                          {"to", tag_span[r].second},
                          {"direction", "forward"}});
  extras.meta_members = Json{{"frameTags", tags}};
  const SheetPageInfo page{image_name, sheet.image.width, sheet.image.height, version};
  sheet.description = sheet_json(frames, page, SheetFormat::Array, extras);
  return sheet;
}

}  // namespace kelvo
