// `set`: frames cleaned as one set — one grid, one canvas, frames aligned by
// an anchor — written as PNGs named as the inputs, as an animated GIF or
// WebP, or as a uniform-cell sheet with an Aseprite-style JSON beside it.
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include "app/frame_set.h"
#include "cli/chain_options.h"
#include "cli/common.h"
#include "cli/grid_options.h"
#include "cli/subcommands.h"
#include "codec/image_io.h"
#include "fileio/fileio.h"

namespace kelvo::cli {

namespace {

struct SetCommandOptions {
  std::vector<std::string> inputs;
  std::string output;  // -o OUT.gif | OUT.webp
  std::string out_dir;
  std::string sheet;  // --sheet OUT.png (+ OUT.json)
  std::string anchor = "bottom-centre";
  // Read by parse_slice, together with `gap`; empty means the inputs are not cut.
  std::string slice;  // RxC or auto
  uint32_t gap = 2;
  std::string cell;
  bool no_downscale = false;
  bool force = false;
  ChainOptions chain;
};

FrameAnchor parse_anchor(const std::string& text) {
  if (text == "bottom-centre" || text == "bottom-center") return FrameAnchor::BottomCentre;
  if (text == "centre" || text == "center") return FrameAnchor::Centre;
  if (text == "top-left") return FrameAnchor::TopLeft;
  throw UsageError("--anchor " + text + " is not one of bottom-centre, centre, top-left");
}

SliceChoice parse_slice(const std::string& text, uint32_t gap) {
  SliceChoice choice;
  choice.gap = gap;
  // Without --slice the choice keeps its defaults and carries only the gap.
  if (text.empty()) return choice;
  if (text == "auto") {
    choice.automatic = true;
    return choice;
  }
  const auto size = parse_size(text);
  if (!size) throw UsageError("--slice " + text + " is not ROWSxCOLUMNS (e.g. 2x4) or auto");
  // The first number typed is the rows, so `2x4` cuts two rows of four columns, the reverse of a
  // width-first size.
  choice.rows = (*size)[0];
  choice.columns = (*size)[1];
  return choice;
}

void refuse_existing(const std::string& path, bool force) {
  if (!force && path_exists(path)) throw UsageError(path + " exists; add --force to replace it");
}

std::string json_path_for(const std::string& sheet) {
  // Only the extension changes, so `out/hero.png` gives `out/hero.json` in the same folder.
  std::filesystem::path p(sheet);
  return p.replace_extension(".json").string();
}

// Frame file names: the input's name, or name_N for the frames of one input.
// Read from the input's path, not the frame's display name: a space in a
// still's name ("hero walk.png") once made it "hero_walk.png.png".
std::string frame_file_name(const SetFrame& frame) {
  // The input's extension is dropped whatever it was: `walk.gif` with piece 3 becomes
  // `walk_3.png`, and a still `hero.webp` becomes `hero.png`.
  std::string stem = std::filesystem::path(frame.path).stem().string();
  if (frame.piece) stem += "_" + std::to_string(*frame.piece);
  return stem + ".png";
}

// Where --out-dir writes each frame. Two frames of one file name (a/walk.png
// and b/walk.png, or one file given twice) are refused before anything is
// written: the second once replaced the first, or was refused as existing.
std::vector<std::string> frame_paths(const std::string& out_dir, const SetSource& source) {
  std::vector<std::string> paths;
  // Maps each output path to the frame that took it first. The pointers stay valid because
  // `source` is not changed while this runs.
  std::map<std::string, const SetFrame*> claimed;
  for (const SetFrame& frame : source.frames) {
    const std::string path = (std::filesystem::path(out_dir) / frame_file_name(frame)).string();
    // emplace leaves an existing entry alone, so on a clash `it` still points at the earlier frame
    // and the message can name both inputs.
    auto [it, fresh] = claimed.emplace(path, &frame);
    if (!fresh)
      throw UsageError(frame.path + " and " + it->second->path + " would both be written to " + path +
                       "; write them as a sheet or an animation, or rename one");
    // Paths are added in frame order, so run_set can pair them with the cleaned frames by index.
    paths.push_back(path);
  }
  return paths;
}

// Turns a write's outcome into an exit status, printing the reason on failure, so that the output
// branches of run_set can return it directly.
int report(const Status& status, const std::string& path) {
  if (status.ok()) return kExitOk;
  std::cerr << "kelvo-cli: " << path << ": " << status.error().display() << "\n";
  return kExitFileFailed;
}

// Options are checked first, then the inputs are loaded, output names are tested for clashes, the
// frames are cleaned, and only then is anything written. Keep new usage checks ahead of load_set
// so that a wrong option costs no decoding.
int run_set(const SetCommandOptions& o) {
  refuse_folders(o.inputs, "set");
  // Each test adds 0 or 1, so none given makes 0 and two given make 2; both are refused. The
  // branches at the end rely on exactly one being set.
  const int outputs = !o.output.empty() + !o.out_dir.empty() + !o.sheet.empty();
  if (outputs != 1)
    throw UsageError("give exactly one of -o OUT.gif|OUT.webp, --out-dir DIR, --sheet OUT.png");
  if (!o.output.empty()) {
    const auto format = format_for_path(o.output);
    if (format != ImageFormat::Gif && format != ImageFormat::WebP)
      throw UsageError("-o " + o.output + ": an animation is written as .gif or .webp");
    refuse_existing(o.output, o.force);
  }
  if (!o.sheet.empty()) {
    if (format_for_path(o.sheet) != ImageFormat::Png)
      throw UsageError("--sheet " + o.sheet + ": a sheet is a .png");
    refuse_existing(o.sheet, o.force);
    // A sheet writes two files, so both are checked up front; otherwise an existing JSON would be
    // noticed only after the image had been written.
    refuse_existing(json_path_for(o.sheet), o.force);
  }
  SetOptions options;
  options.anchor = parse_anchor(o.anchor);
  options.downscale = !o.no_downscale;
  // An empty text leaves options.cell unset, so the cell size is found from the frames.
  if (!o.cell.empty()) {
    options.cell = parse_cell(o.cell);
    if (!options.cell)
      throw UsageError("--cell " + o.cell + " is not a cell size like 8 or 10.24x8 (each at least 1)");
  }
  const SliceChoice slice = parse_slice(o.slice, o.gap);
  const ChainSettings steps = post_processing_settings(o.chain);

  auto loaded = load_set(o.inputs, slice);
  if (!loaded.ok()) {
    std::cerr << "kelvo-cli: " << loaded.error().display() << "\n";
    return kExitFileFailed;
  }
  SetSource source = std::move(loaded).value();
  // Needs the loaded frames, because one input may hold several, but runs before the cleaning so
  // that a name clash is refused without that work.
  const std::vector<std::string> paths =
      o.out_dir.empty() ? std::vector<std::string>{} : frame_paths(o.out_dir, source);
  std::vector<RgbaImage> images;
  // Moves only the pixels out. Path, name and duration stay in `source` and are still read below
  // by index, but its images must not be used after this.
  for (SetFrame& f : source.frames) images.push_back(std::move(f.image));
  const CleanedSet set = clean_set(std::move(images), options, steps);

  // The grid's frames, the cleaned frames and source.frames share one order, so index i means the
  // same frame in each.
  for (size_t i = 0; i < set.grid.frames.size(); ++i)
    if (set.grid.frames[i].disagrees) {
      const GridFit& own = set.grid.frames[i].own;
      // Only a warning: the frame is kept and the exit status does not change.
      std::cerr << "kelvo-cli: warning: " << source.frames[i].name << ": its own grid (" << own.cell_width
                << " x " << own.cell_height << " px cells) differs from the set's (" << set.grid.cell_width
                << " x " << set.grid.cell_height << "); it was put on the set's grid\n";
    }
  // to_string writes six decimals and substr keeps five characters, so 10.24 shows as "10.24" and
  // 8 as "8.000".
  std::cerr << "kelvo-cli: " << set.frames.size() << " frames, " << set.width << " x " << set.height
            << (set.grid.is_upscaled ? ", cells " + std::to_string(set.grid.cell_width).substr(0, 5) + " x " +
                                           std::to_string(set.grid.cell_height).substr(0, 5)
                                     : std::string(", not enlarged"))
            << "\n";

  if (!o.out_dir.empty()) {
    int status = kExitOk;
    for (size_t i = 0; i < set.frames.size(); ++i) {
      const std::string& path = paths[i];
      // Unlike the other outputs, existing files are tested here one by one: a frame whose file
      // exists is skipped and marks the run as failed, while the remaining frames are still
      // written.
      if (!o.force && path_exists(path)) {
        std::cerr << "kelvo-cli: " << path << ": exists; add --force to replace it\n";
        status = kExitFileFailed;
        continue;
      }
      // max keeps an earlier failure when a later frame succeeds; this needs kExitFileFailed to be
      // greater than kExitOk.
      status = std::max(status, report(write_image(set.frames[i], path), path));
    }
    return status;
  }
  if (!o.output.empty()) {
    Animation animation;
    animation.width = set.width;
    animation.height = set.height;
    // Loop count and frame durations come from the loaded source, since the cleaning is given only
    // the images.
    animation.loop_count = source.loop_count;
    for (size_t i = 0; i < set.frames.size(); ++i)
      animation.frames.push_back(AnimationFrame{set.frames[i], source.frames[i].duration_ms});
    return report(write_animation(animation, o.output), o.output);
  }
  // Passes the bare file name, `hero.png` for `out/hero.png`, which suits a JSON that lies in the
  // same folder as its image.
  auto sheet = build_sheet(set, source, std::filesystem::path(o.sheet).filename().string(), KELVO_VERSION);
  if (!sheet.ok()) return report(sheet.error(), o.sheet);
  // The image goes first, and if it cannot be written the JSON is left untouched, so a new
  // description is not written for a sheet that failed.
  if (int s = report(write_image(sheet.value().image, o.sheet), o.sheet); s != kExitOk) return s;
  const std::string json = json_path_for(o.sheet);
  return report(write_file_atomic(json, dump_pretty(sheet.value().description) + "\n"), json);
}

}  // namespace

Subcommand add_set(CLI::App& app) {
  // Must outlive this function: parsing fills it later and the returned lambda reads it after
  // that, so both share it through the pointer.
  auto o = std::make_shared<SetCommandOptions>();
  auto* cmd =
      app.add_subcommand("set", "Clean frames as one set: one grid, one canvas, frames that do not jump");
  cmd->add_option("FILE", o->inputs, "Frames (an animated GIF or WebP counts as its frames)")->required();
  cmd->add_option("-o,--output", o->output, "Write an animation (.gif or .webp)");
  cmd->add_option("--out-dir", o->out_dir, "Write one PNG per frame, named as the inputs");
  cmd->add_option("--sheet", o->sheet, "Write a uniform-cell sheet (.png) and its JSON (same name, .json)");
  cmd->add_option("--anchor", o->anchor,
                  "Where frames of different sizes line up: bottom-centre (default), centre, top-left");
  cmd->add_option("--slice", o->slice,
                  "Cut each input sheet into ROWSxCOLUMNS cells, or auto: its separate sprites")
      ->type_name("RxC|auto");
  cmd->add_option("--gap", o->gap,
                  "With --slice auto: parts closer than this many pixels are one sprite (default 2)");
  cmd->add_option("--cell", o->cell, "Cell size by hand, e.g. 8 or 10.24x8")->type_name("W[xH]");
  cmd->add_flag("--no-downscale", o->no_downscale, "Keep the frames' size");
  cmd->add_flag("-f,--force", o->force, "Replace existing outputs");
  add_chain_options(*cmd, o->chain);
  cmd->footer(
      "The cell size is found over all frames together; each frame keeps its own offset on it, and\n"
      "every frame comes out on one canvas, aligned at the anchor. A frame whose own grid disagrees\n"
      "with the set's is named on stderr. Then alpha, colour merge and outline run on each frame as\n"
      "in `clean`.\n\n"
      "Examples:\n"
      "  kelvo-cli set walk_*.png -o walk.gif\n"
      "  kelvo-cli set generated.webp --out-dir frames/\n"
      "  kelvo-cli set sheet.png --slice auto --sheet hero.png\n"
      "  kelvo-cli set sheet.png --slice 2x4 -o idle.webp --anchor centre");
  return {cmd, [o] { return run_set(*o); }};
}

}  // namespace kelvo::cli
