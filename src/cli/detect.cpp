// `detect`: the editor's scale detection on each file, one line per file.
#include <cstdio>
#include <memory>

#include "app/engine_records.h"
#include "app/grid_record.h"
#include "app/image_files.h"
#include "cli/common.h"
#include "cli/file_runner.h"
#include "cli/grid_options.h"
#include "cli/subcommands.h"
#include "codec/image_io.h"
#include "downscaler/downscaler.h"
#include "json/json.h"

namespace kelvo::cli {

namespace {

// CLI11 writes into these fields while it parses, through the references bound in add_detect, so
// the initial values here stand for options left out.
struct DetectOptions {
  std::vector<std::string> inputs;
  bool json = false;
  GridOptions grid;
  unsigned jobs = default_jobs();
};

// The path is joined outside the fixed buffer, so a long path cannot cut the numbers or the line
// end short.
std::string human_line(const std::string& path, const ScaleDetectionResult& r) {
  char buf[160];
  std::snprintf(buf, sizeof buf, ": scale %u, native %ux%u, confidence %.2f, %s\n", r.detected_scale,
                r.estimated_native_size[0], r.estimated_native_size[1], r.confidence,
                r.is_ai_upscaled ? "upscaled" : "not upscaled");
  return path + buf;
}

// The same shape as human_line, with the cell's sides and offsets printed by %g: a cell 8 wide
// prints as 8 and a fractional one as 10.24.
std::string grid_line(const std::string& path, const NativeGrid& native) {
  const GridFit& g = native.grid;
  char buf[260];
  std::snprintf(buf, sizeof buf, ": cell %gx%g, offset %g,%g, native %ux%u, confidence %.2f, %s\n",
                g.cell_width, g.cell_height, g.offset_x, g.offset_y, g.native_width, g.native_height,
                g.confidence, g.is_upscaled ? "upscaled" : "not upscaled");
  std::string line = path + buf;
  // The text already ends in a newline, so the note goes in one character before the end and the
  // output stays one line per file.
  if (native.source == NativeSource::FixedRule)
    line.insert(line.size() - 1, " (grid finder unsure: fixed rule's scale)");
  return line;
}

// Copies the record's members into a new object that already holds the path. A record member
// called path would replace it, so the record types passed here must not have one.
template <class Record>
std::string json_line(const std::string& path, const Record& r) {
  Json record = write_json(r);
  Json line = Json::object();
  line["path"] = path;
  for (auto& [key, value] : record.items()) line[key] = value;
  return dump_compact(line) + "\n";
}

// The grid finder's record for one file, or the load failure.
FileOutcome detect_grid(const std::string& input, const DetectOptions& o) {
  // Either the error or the text is filled, not both: a file that fails to load prints nothing on
  // stdout and counts as failed.
  FileOutcome outcome;
  auto image = load_image(input);
  if (!image.ok()) {
    outcome.error = image.error().display();
    return outcome;
  }
  const NativeGrid grid = native_grid_for(*image, o.grid);
  outcome.stdout_text = o.json ? json_line(input, grid) : grid_line(input, grid);
  return outcome;
}

// The option checks must come before for_each_file. They throw UsageError, which main turns into
// exit status 2, whereas an exception that leaves a worker thread ends the process.
int run_detect(const DetectOptions& o) {
  refuse_folders(o.inputs, "detect");
  check_grid_options(o.grid);
  Progress progress(Progress::Style::Quiet, o.inputs.size());
  // Nothing sets this flag, so every input is started and the exit status is 0 or 1, not 130.
  std::atomic<bool> never{false};
  const RunSummary summary = for_each_file(o.inputs, o.jobs, progress, never, [&](size_t i) {
    // Without --rule the grid finder or the given cell decides; only --rule reaches the fixed
    // rule's detection below, whose record is of another type.
    if (!o.grid.rule) return detect_grid(o.inputs[i], o);
    FileOutcome outcome;
    auto result = detect_scale_file(o.inputs[i]);
    if (!result.ok())
      outcome.error = result.error().display();
    else
      outcome.stdout_text = o.json ? json_line(o.inputs[i], *result) : human_line(o.inputs[i], *result);
    return outcome;
  });
  return exit_status(summary);
}

}  // namespace

// The options live on the heap because parsing happens after this function has returned. The
// returned lambda holds a copy of the shared pointer, which keeps the bound fields alive until the
// run.
Subcommand add_detect(CLI::App& app) {
  auto o = std::make_shared<DetectOptions>();
  auto* cmd = app.add_subcommand("detect", "Report the scale, native size and confidence of each image");
  cmd->add_option("FILE", o->inputs, "Image files (PNG, JPEG, BMP, WebP, ...)")->required();
  cmd->add_flag("--json", o->json, "One JSON object per line: the detection result plus \"path\"");
  add_grid_options(*cmd, o->grid);
  // The null pointer means that detect gets no --quiet flag.
  add_run_options(*cmd, o->jobs, nullptr);
  cmd->footer(
      "Each line: FILE: cell WxH, offset X,Y, native WxH, confidence C, upscaled | not upscaled;\n"
      "native column i covers x from X + i*W to X + (i+1)*W. Where the grid finder is unsure and its cells\n"
      "lie near the fixed scale rule's whole cell, the rule's scale is used, and the line says so.\n"
      "--json gives the record of detect_native_grid_command (that of detect_grid_command plus \"source\").\n"
      "With --rule: FILE: scale S, native WxH, confidence C, upscaled | not upscaled (the fixed rule;\n"
      "upscaled when the confidence is above 0.1).\n\n"
      "Examples:\n"
      "  kelvo-cli detect hero_x4.png\n"
      "  kelvo-cli detect --json sprites/*.png > scales.jsonl\n"
      "  kelvo-cli detect --rule hero_x4.png");
  return {cmd, [o] { return run_detect(*o); }};
}

}  // namespace kelvo::cli
