// Commands for sets of frames: clean several images (or the frames of an
// animation, or the sprites of a sheet) as one set and return the frames
// for the page's frame strip, or write them as an animation or a sheet.
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/command_table.h"
#include "app/frame_set.h"
#include "app/processing_chain.h"
#include "codec/image_io.h"
#include "fileio/fileio.h"

#ifndef KELVO_VERSION
// Used when the build defines no version; write_set passes it to build_sheet.
#define KELVO_VERSION "unknown"
#endif

namespace kelvo {

namespace {

struct SetRequest {
  std::vector<std::string> inputs;
  SetOptions options;
  SliceChoice slice;
  ChainSettings steps;
};

// Being [[noreturn]], this may stand as the last statement of anchor_named, which returns a value
// on every other path.
[[noreturn]] void bad_arg(const Args& a, const char* key, const std::string& reason) {
  throw ArgumentError{std::string("invalid args `") + key + "` for command `" + a.command() + "`: " + reason};
}

// The match is exact and case-sensitive, with both spellings of centre accepted; any other name
// throws.
FrameAnchor anchor_named(const Args& a, const std::string& name) {
  if (name == "centre" || name == "center") return FrameAnchor::Centre;
  if (name == "top-left") return FrameAnchor::TopLeft;
  if (name == "bottom-centre" || name == "bottom-center") return FrameAnchor::BottomCentre;
  bad_arg(a, "anchor", "must be bottom-centre, centre or top-left, not " + name);
}

SliceChoice slice_named(const Args& a, const std::string& text) {
  SliceChoice slice;
  // Empty text and "none" both return the default SliceChoice, the same value a request without a
  // slice argument keeps.
  if (text.empty() || text == "none") return slice;
  if (text == "auto") {
    slice.automatic = true;
    return slice;
  }
  unsigned rows = 0, columns = 0;
  char x = 0, rest = 0;
  // The fourth conversion is there to catch trailing text, so exactly three must succeed. "4x6"
  // fills rows 4, x and columns 6 and passes; "4x6px" also fills rest and counts four; "4x" counts
  // two. A negative number wraps to a huge unsigned one and falls to the 4096 limit.
  if (std::sscanf(text.c_str(), "%u%c%u%c", &rows, &x, &columns, &rest) != 3 || (x != 'x' && x != 'X') ||
      !rows || !columns || rows > 4096 || columns > 4096)
    bad_arg(a, "slice", "must be auto or ROWSxCOLUMNS, not " + text);
  slice.rows = rows, slice.columns = columns;
  return slice;
}

// Reads everything a set command needs before any image is loaded. Options that are absent leave
// the defaults of SetOptions and SliceChoice in place, and a bad value throws ArgumentError
// through bad_arg.
SetRequest read_set_request(const Args& a) {
  SetRequest r;
  r.inputs = a.required<std::vector<std::string>>("inputPaths");
  if (r.inputs.empty()) bad_arg(a, "inputPaths", "must name at least one image");
  if (auto anchor = a.optional<std::string>("anchor")) r.options.anchor = anchor_named(a, *anchor);
  if (auto slice = a.optional<std::string>("slice")) r.slice = slice_named(a, *slice);
  if (auto downscale = a.optional<bool>("downscale")) r.options.downscale = *downscale;
  // A cell size given by hand, as the page's set view takes it: both sides
  // or neither, each a finite number of pixels from 1 to 4096.
  const auto cell_width = a.optional<float>("cellWidth"), cell_height = a.optional<float>("cellHeight");
  // Comparing has_value() refuses exactly the case where one side is given, so below this point
  // testing cell_width alone is enough to dereference both.
  if (cell_width.has_value() != cell_height.has_value())
    bad_arg(a, "cellWidth", "give cellWidth and cellHeight together");
  if (cell_width) {
    auto cell_ok = [](float c) { return std::isfinite(c) && c >= 1.0f && c <= 4096.0f; };
    if (!cell_ok(*cell_width) || !cell_ok(*cell_height))
      bad_arg(a, "cellWidth", "cell sizes must be numbers from 1 to 4096");
    r.options.cell = std::array<float, 2>{*cell_width, *cell_height};
  }
  read_post_processing_args(a, r.steps);
  return r;
}

struct CleanedRequest {
  SetSource source;
  CleanedSet set;
};

// Loads the inputs, cuts them by the slice choice, then cleans all frames in one clean_set call,
// so they are handled as one set and not one by one.
Result<CleanedRequest> run_set(const SetRequest& r) {
  KELVO_TRY(SetSource source, load_set(r.inputs, r.slice));
  std::vector<RgbaImage> images;
  // The pixels are moved out, not copied. From here on source serves for the names, durations and
  // loop count; its frame images must not be read again.
  for (SetFrame& f : source.frames) images.push_back(std::move(f.image));
  CleanedSet set = clean_set(std::move(images), r.options, r.steps);
  return CleanedRequest{std::move(source), std::move(set)};
}

// What a frame's own grid says, so that a frame marked as disagreeing can be
// shown with the reason.
std::string own_grid_record(const GridFit& own) {
  return "{\"cellWidth\":" + dump_compact(float_json(own.cell_width)) +
         ",\"cellHeight\":" + dump_compact(float_json(own.cell_height)) +
         ",\"isUpscaled\":" + (own.is_upscaled ? "true" : "false") + "}";
}

// The set's record, with each frame's PNG bytes when `with_pixels`.
Result<std::string> set_record(const CleanedRequest& c, bool with_pixels) {
  std::string out = "{\"width\":" + std::to_string(c.set.width) +
                    ",\"height\":" + std::to_string(c.set.height) +
                    ",\"cellWidth\":" + dump_compact(float_json(c.set.grid.cell_width)) +
                    ",\"cellHeight\":" + dump_compact(float_json(c.set.grid.cell_height)) +
                    ",\"isUpscaled\":" + (c.set.grid.is_upscaled ? "true" : "false") +
                    ",\"loopCount\":" + std::to_string(c.source.loop_count) + ",\"frames\":[";
  // The cleaned frames, the source frames and the grid's per-frame findings are matched by index
  // alone, so all three must keep the same length and order.
  for (size_t i = 0; i < c.set.frames.size(); ++i) {
    const SetFrame& f = c.source.frames[i];
    // The std::string in the middle is needed: without it this would add two character pointers.
    // The comma goes before every frame but the first.
    out += (i ? ",{" : "{") + std::string("\"name\":") + json_quote(f.name) +
           ",\"durationMs\":" + std::to_string(f.duration_ms) +
           ",\"disagrees\":" + (c.set.grid.frames[i].disagrees ? "true" : "false") +
           ",\"own\":" + own_grid_record(c.set.grid.frames[i].own);
    if (with_pixels) {
      // One frame that fails to encode fails the whole record, so no partial list is returned.
      KELVO_TRY(auto png, encode_png(c.set.frames[i]));
      out += ",\"png\":";
      append_byte_array(out, png.data(), png.size());
    }
    out += "}";
  }
  return out + "]}";
}

Status write_set(const CleanedRequest& c, const std::string& output) {
  // The output path's format alone decides between an animation and a sheet with its description.
  const auto format = format_for_path(output);
  if (format == ImageFormat::Gif || format == ImageFormat::WebP) {
    Animation animation;
    animation.width = c.set.width, animation.height = c.set.height,
    animation.loop_count = c.source.loop_count;
    // The pixels come from the cleaned set, while each duration comes from the source frame at the
    // same index.
    for (size_t i = 0; i < c.set.frames.size(); ++i)
      animation.frames.push_back(AnimationFrame{c.set.frames[i], c.source.frames[i].duration_ms});
    return write_animation(animation, output);
  }
  if (format != ImageFormat::Png)
    return KelvoError::invalid_parameter("a set is written as .gif, .webp (an animation) or .png (a sheet)");
  // The sheet is given only the file name of the output, without its folder.
  KELVO_TRY(Sheet sheet,
            build_sheet(c.set, c.source, std::filesystem::path(output).filename().string(), KELVO_VERSION));
  KELVO_CHECK(write_image(sheet.image, output));
  // For "out/walk.png" the description goes to "out/walk.json", replacing a file already there. It
  // is written after the image, so if this last write fails the new image stays on disk beside the
  // old description or none.
  const std::string json = std::filesystem::path(output).replace_extension(".json").string();
  return write_file_atomic(json, dump_pretty(sheet.description) + "\n");
}

}  // namespace

void register_frames_commands(CommandTable& table) {
  table.add("clean_set_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    SetRequest request = read_set_request(a);
    return [request]() -> Reply {
      KELVO_TRY_REPLY(auto cleaned, run_set(request));
      // With pixels, because nothing is written to disk here and the reply is the only place the
      // frames go.
      KELVO_TRY_REPLY(auto record, set_record(cleaned, true));
      return Reply::value(std::move(record));
    };
  });

  table.add("save_set_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    SetRequest request = read_set_request(a);
    auto output = a.required<std::string>("outputPath");
    return [request, output]() -> Reply {
      KELVO_TRY_REPLY(auto cleaned, run_set(request));
      // The files are written before the record is built, so a success reply means that they are
      // in place. The record then leaves out the pixels, which are already in the output.
      KELVO_CHECK_REPLY(write_set(cleaned, output));
      KELVO_TRY_REPLY(auto record, set_record(cleaned, false));
      return Reply::value(std::move(record));
    };
  });
}

}  // namespace kelvo
