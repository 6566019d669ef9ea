// Cleaning a set of frames as one: the files (animated GIF and WebP count as
// their frames, a sheet can be sliced into its sprites) are read, put on one
// grid and one canvas, run through the rest of the chain frame by frame, and
// written as separate PNGs, as an animation or as a uniform-cell sheet with
// an Aseprite-style JSON description.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/animation.h"
#include "error/error.h"
#include "frames/frames.h"
#include "json/json.h"
#include "processor/processor.h"

namespace kelvo {

// One frame of a set and where it came from.
struct SetFrame {
  RgbaImage image;
  uint32_t duration_ms = 100;
  std::string name;      // the input's file name, with " N" for its N-th frame or piece
  size_t animation = 0;  // index of the input it came from: a row of the sheet
  std::string path;      // the input it came from
  // N for the N-th frame of an animation or piece of a sliced sheet; none for a still.
  std::optional<size_t> piece;
};

struct SetSource {
  std::vector<SetFrame> frames;
  std::vector<std::string> animation_names;  // one per input
  uint32_t loop_count = 0;                   // of the first animated input, else forever
};

// How a sheet given as input is cut: rows × columns, or its separate sprites.
struct SliceChoice {
  uint32_t rows = 0, columns = 0;
  bool automatic = false;
  uint32_t gap = 2;
  bool wanted() const { return automatic || (rows && columns); }
};

// Reads the inputs in order; each animated input adds all its frames.
Result<SetSource> load_set(const std::vector<std::string>& paths, const SliceChoice& slice);

struct SetOptions {
  FrameAnchor anchor = FrameAnchor::BottomCentre;
  std::optional<std::array<float, 2>> cell;  // given by hand
  bool downscale = true;
};

struct CleanedSet {
  SetGrid grid;
  uint32_t width = 0, height = 0;
  std::vector<RgbaImage> frames;
};

// The chain over a set: background removal per frame, one grid and canvas,
// then alpha, colour merge and outline per frame (`steps.downscale` is not
// used: the set's grid replaces it).
CleanedSet clean_set(std::vector<RgbaImage> frames, const SetOptions& options, const ChainSettings& steps);

// The frames laid out in cells of the set's canvas size, one row per
// animation, and its description in the layout Aseprite exports (array form):
// frames[] {filename, frame, rotated, trimmed, spriteSourceSize, sourceSize,
// duration}, meta {app, version, image, format, size, scale, frameTags}.
struct Sheet {
  RgbaImage image;
  Json description;
};
// Refused when the sheet would pass the image size limit.
Result<Sheet> build_sheet(const CleanedSet& set, const SetSource& source, const std::string& image_name,
                          const std::string& version);

}  // namespace kelvo
