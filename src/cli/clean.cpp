// `clean`: the editor's whole chain on each image with the editor's defaults
// (downscale when the image is upscaled pixel art, alpha 200/200/255, colour
// merge 3, outline #110602 of thickness 1 unless the image has one already,
// the backdrop removed when its border shows one).
#include <cmath>
#include <filesystem>
#include <memory>

#include "app/backdrop.h"
#include "app/processing_chain.h"
#include "cli/chain_options.h"
#include "cli/common.h"
#include "cli/file_runner.h"
#include "cli/grid_options.h"
#include "cli/interrupt.h"
#include "cli/subcommands.h"
#include "cli/workspace_save.h"
#include "codec/image_io.h"
#include "downscaler/downscaler.h"

namespace kelvo::cli {

namespace {

namespace fs = std::filesystem;

struct CleanOptions {
  std::vector<std::string> inputs;
  OutputChoice out;
  ChainOptions chain;
  bool no_downscale = false;
  std::string size;
  bool no_trim = false;
  GridOptions grid;
  unsigned jobs = default_jobs();
  bool quiet = false;
};

// The chain with the grid finder's sampling as its downscale step: background
// removal first, as in the chain, then the native image, then the rest.
ProcessedImage run_chain_on_grid(RgbaImage image, ChainSettings settings, const GridOptions& grid) {
  if (settings.background) remove_background(image, *settings.background);
  BackdropRemoval backdrop;
  if (settings.backdrop) backdrop = remove_backdrop(image, *settings.backdrop);
  settings.background.reset();
  settings.backdrop.reset();
  settings.downscale.reset();
  image = sample_grid(image, grid_for(image, grid));
  ProcessedImage out = process_image(std::move(image), settings);
  out.backdrop = backdrop;
  return out;
}

// One line on what the backdrop and outline steps decided, so that a result
// that differs from the options' face value is explained.
void note_decisions(Progress& progress, const std::string& input, const ProcessedImage& processed) {
  const BackdropRemoval& b = processed.backdrop;
  if (b.removed) {
    std::string line = input + ": backdrop " + describe_backdrop(b.model) + ", \u00b1" +
                       std::to_string(b.model.tolerance) + ", removed";
    if (b.pieces_removed)
      line += "; " + std::to_string(b.pieces_removed) + " detached bit" + (b.pieces_removed == 1 ? "" : "s") +
              " removed";
    progress.note(line);
  }
  if (processed.existing_outline) {
    const auto& c = *processed.existing_outline->outline_color;
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c[0], c[1], c[2]);
    progress.note(
        "kelvo-cli: " + input + ": outline not drawn, the sprite has one already (" + hex + ", " +
        std::to_string(static_cast<int>(std::lround(processed.existing_outline->confidence * 100))) +
        " %); --outline COLOR draws one anyway");
  }
}

struct CleanRun {
  const CleanOptions& options;
  ChainSettings base;  // every step but the downscale, which depends on the image
  std::optional<std::array<uint32_t, 2>> size;
  std::vector<std::string> outputs;
  std::unique_ptr<WorkspaceSaves> saves;  // only for --in-place
  Progress* progress = nullptr;

  // The editor downscales only an image its detection calls upscaled; a size
  // given by hand is always applied. Returns the detected scale when detection ran.
  std::optional<uint32_t> choose_downscale(const RgbaImage& image, ChainSettings& settings) const {
    if (options.no_downscale) return std::nullopt;
    const bool trim = !options.no_trim;
    if (size) settings.downscale = PreviewDownscaleSettings{true, trim, (*size)[0], (*size)[1]};
    if (size && !saves) return std::nullopt;  // the verdict would only feed the version record
    const ScaleDetectionResult verdict = detect_scale(image);
    if (!size && verdict.is_ai_upscaled && verdict.detected_scale > 1)
      settings.downscale = PreviewDownscaleSettings{true, trim, {}, {}};
    return verdict.detected_scale;
  }

  // The grid a person meets decides; its cells go to the chain as given, so
  // the image is searched once. Returns the whole scale recorded in versions.
  std::optional<uint32_t> use_native_downscale(const NativeGrid& native, ChainSettings& settings) const {
    if (native.source == NativeSource::NotEnlarged) return 1;
    const GridFit& g = native.grid;
    settings.downscale = PreviewDownscaleSettings{true, !options.no_trim, {}, {}};
    settings.downscale_grid = GridCells{g.cell_width, g.cell_height, g.offset_x, g.offset_y};
    return static_cast<uint32_t>(std::lround(std::max(g.cell_width, g.cell_height)));
  }

  FileOutcome clean(size_t i) const {
    const std::string& input = options.inputs[i];
    const std::string& output = outputs[i];
    FileOutcome outcome;
    if (auto refusal = output_refusal(output, options.out)) {
      outcome.error = *refusal;
      return outcome;
    }
    auto loaded = load_image(input);
    if (!loaded.ok()) {
      outcome.error = loaded.error().display();
      return outcome;
    }
    ChainSettings settings = base;
    // --cell samples on the given cells, --rule (or --size) keeps the fixed
    // rule's choice; by default the grid finder decides, as in the window.
    const bool on_grid = !options.grid.cell.empty() && !options.no_downscale;
    const bool by_rule = options.grid.rule || size.has_value();
    // The backdrop removal that the grid was chosen past is the chain's own
    // backdrop step (same image, same settings): it is not run twice.
    std::optional<RemovedBackdrop> removed;
    const std::optional<NativeGrid> native =
        measure_grids(*loaded, settings.backdrop, !by_rule && !on_grid && !options.no_downscale,
                      settings.background ? nullptr : &removed);
    std::optional<uint32_t> detected;
    if (by_rule)
      detected = choose_downscale(*loaded, settings);
    else if (native)
      detected = use_native_downscale(*native, settings);
    const ProcessedImage processed =
        on_grid   ? run_chain_on_grid(std::move(loaded).value(), settings, options.grid)
        : removed ? process_image(std::move(removed->image), settings, nullptr, &removed->removal)
                  : process_image(std::move(loaded).value(), settings);
    const RgbaImage& image = processed.image;
    // Said to a person at a terminal; scripts read only failures on standard error.
    if (Progress::style_for_stderr(options.quiet) == Progress::Style::Bar)
      note_decisions(*progress, input, processed);

    WorkspaceFile file;
    if (saves) {
      if (auto failed = saves->locate(input, &file)) {
        outcome.error = "not changed: " + *failed;
        return outcome;
      }
      // Without a backup the original would be lost, so the file stays as it
      // is. A JPEG's result goes to a PNG beside it: that file, when it
      // exists, is the one overwritten.
      WorkspaceFile written = file;
      if (output != input) written.relative = fs::path(file.relative).replace_extension(".png").string();
      if (auto failed = saves->back_up(written, output != input)) {
        outcome.error = "not changed, the original could not be backed up: " + *failed;
        return outcome;
      }
    }
    if (auto written = write_image(image, output); !written.ok()) {
      outcome.error = written.error().display();
      return outcome;
    }
    if (saves && output != input)
      progress->note("kelvo-cli: " + input + ": JPEG left as it is, saved as " + output);
    if (saves) {
      if (auto failed = saves->record_version(file, settings, detected))
        progress->note("kelvo-cli: warning: " + input +
                       ": saved, but its version was not recorded: " + *failed);
    }
    return outcome;
  }
};

int run_clean(CleanOptions o) {
  refuse_folders(o.inputs, "clean");
  // The backdrop found on the border is removed unless asked otherwise.
  if (o.chain.background.empty() && !o.chain.no_background) o.chain.background = "auto";
  CleanRun run{o, post_processing_settings(o.chain), {}, plan_outputs(o.inputs, o.out), nullptr, nullptr};
  if (!o.size.empty() && !(run.size = parse_size(o.size)))
    throw UsageError("--size " + o.size + " is not a size like 32x32");
  check_grid_options(o.grid);
  if (run.size && (o.grid.grid || !o.grid.cell.empty()))
    throw UsageError("--size and --grid/--cell exclude each other");
  if (run.size) check_target_size(o.size, *run.size);
  if (!o.no_downscale) check_cells_fit(o.inputs, o.size, run.size, o.grid);
  if (o.out.in_place) run.saves = std::make_unique<WorkspaceSaves>();

  std::atomic<bool> cancel{false};
  InterruptToCancel interrupt(cancel);
  Progress progress(Progress::style_for_stderr(o.quiet), o.inputs.size());
  run.progress = &progress;
  const RunSummary summary =
      for_each_file(o.inputs, o.jobs, progress, cancel, [&](size_t i) { return run.clean(i); });
  return exit_status(summary);
}

}  // namespace

Subcommand add_clean(CLI::App& app) {
  auto o = std::make_shared<CleanOptions>();
  auto* cmd =
      app.add_subcommand("clean", "Run the editor's whole chain: downscale, alpha, colour merge, outline");
  cmd->add_option("FILE", o->inputs, "Image files")->required();
  add_output_options(*cmd, o->out);
  cmd->add_flag("-i,--in-place", o->out.in_place,
                "Overwrite each input, after backing it up into its workspace's .kelvo/cache");
  cmd->add_flag("--no-downscale", o->no_downscale, "Keep the size (default: downscale upscaled images)");
  cmd->add_option("--size", o->size, "Downscale to this size instead of the detected scale")
      ->type_name("WxH");
  cmd->add_flag("--no-trim", o->no_trim, "Keep transparent borders when downscaling");
  add_grid_options(*cmd, o->grid);
  add_chain_options(*cmd, o->chain);
  add_run_options(*cmd, o->jobs, &o->quiet);
  cmd->footer(
      "Steps, in this order, each switchable: backdrop removal (the backdrop the border shows, with its\n"
      "halo and detached bits; --background=TOL for a flat colour, --no-background to keep it), downscale\n"
      "to native pixels (on the grid finder's cells, the fixed rule's where it is unsure and near them;\n"
      "--rule for the rule alone; images not enlarged keep their size), alpha (below 200 becomes 0, 200 and\n"
      "above 255), colour merge, outline (not drawn when the sprite has one already, unless --outline is\n"
      "given). The result equals the window's Save with the same settings.\n"
      "--in-place keeps the untouched file in the workspace cache and records a version, as a save in\n"
      "the window does; the workspace is the nearest folder holding .kelvo, else the file's folder.\n\n"
      "Examples:\n"
      "  kelvo-cli clean *.png --out-dir native/\n"
      "  kelvo-cli clean hero_x4.png -o hero.png --outline '#000000' --thickness 2\n"
      "  kelvo-cli clean --in-place --background=20 --no-merge sprites/*.png\n"
      "  kelvo-cli clean --rule hero_x4.png -o hero.png");
  return {cmd, [o] { return run_clean(*o); }};
}

}  // namespace kelvo::cli
