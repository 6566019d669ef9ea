// `downscale`: each image reduced to its native pixels, by the automatic scale
// and phase of downscale_image_command, or sampled to a size given by hand.
#include <limits>
#include <memory>

#include "app/image_files.h"
#include "cli/common.h"
#include "cli/file_runner.h"
#include "cli/grid_options.h"
#include "cli/interrupt.h"
#include "cli/subcommands.h"
#include "codec/image_io.h"
#include "downscaler/downscaler.h"

namespace kelvo::cli {

namespace {

// An empty size means that --size was left out, and a pad of 0 that --pad was: the option itself
// accepts nothing below 1.
struct DownscaleOptions {
  std::vector<std::string> inputs;
  OutputChoice out;
  std::string size;
  bool no_trim = false;
  uint32_t pad = 0;
  GridOptions grid;
  unsigned jobs = default_jobs();
  bool quiet = false;
};

// The manual target: the window's downscale preview (trim, then sample to the
// size), padded as downscale_image pads.
Status downscale_to_size(const std::string& input, const std::string& output, std::array<uint32_t, 2> size,
                         const DownscaleOptions& o) {
  KELVO_TRY(RgbaImage image, load_image(input));
  image = downscale_manual_preview(image, size[0], size[1], !o.no_trim);
  // Padding comes after sampling, so the multiple holds for the written size: a 30x20 result with
  // --pad 16 becomes 32x32.
  if (o.pad > 0) {
    KELVO_TRY(RgbaImage padded, pad_to_multiple(std::move(image), o.pad));
    image = std::move(padded);
  }
  return write_image(image, output);
}

// The native image on the grid that decides (trimmed after sampling unless
// --no-trim), padded as downscale_image pads. An image that is not enlarged
// is written as it is.
Status downscale_on_grid(const std::string& input, const std::string& output, const DownscaleOptions& o) {
  KELVO_TRY(RgbaImage image, load_image(input));
  const NativeGrid native = native_grid_for(image, o.grid);
  // An image that is not enlarged skips sampling and with it the trim, so its transparent borders
  // stay. The padding below still applies to it.
  if (native.source != NativeSource::NotEnlarged) image = sample_native(image, native.grid, !o.no_trim);
  if (o.pad > 0) {
    KELVO_TRY(RgbaImage padded, pad_to_multiple(std::move(image), o.pad));
    image = std::move(padded);
  }
  return write_image(image, output);
}

// Picks one of three ways for a file. A size given by hand comes first, so --size together with
// --rule samples to the size; then the grid, unless --rule asks for the fixed rule, which loads
// and writes the file by itself.
Status downscale_one(const std::string& input, const std::string& output,
                     const std::optional<std::array<uint32_t, 2>>& size, const DownscaleOptions& o) {
  if (size) return downscale_to_size(input, output, *size, o);
  if (!o.grid.rule) return downscale_on_grid(input, output, o);
  // Without --pad the multiple is given as 1 rather than 0, beside a flag that turns padding off.
  const DownscalerSettings settings{!o.no_trim, o.pad > 0, o.pad > 0 ? o.pad : 1};
  auto result = downscale_image_file(input, output, settings);
  if (!result.ok()) return result.error();
  return ok_status();
}

// Checks everything about the command line first, so that a usage error is thrown before any
// output is written. From there on, a problem with one file is recorded in its outcome and the
// other files go on.
int run_downscale(const DownscaleOptions& o) {
  refuse_folders(o.inputs, "downscale");
  std::optional<std::array<uint32_t, 2>> size;
  // Parses inside the condition: size stays empty when --size was left out, and text that does not
  // parse throws.
  if (!o.size.empty() && !(size = parse_size(o.size)))
    throw UsageError("--size " + o.size + " is not a size like 32x32");
  check_grid_options(o.grid);
  if (size && (o.grid.grid || !o.grid.cell.empty()))
    throw UsageError("--size and --grid/--cell exclude each other");
  // The limit on the target itself is checked first, as it needs no file; the next check reads the
  // inputs.
  if (size) check_target_size(o.size, *size);
  check_cells_fit(o.inputs, o.size, size, o.grid);
  // Index i ties the two lists together: outputs[i] belongs to inputs[i], and the workers rely on
  // that.
  const std::vector<std::string> outputs = plan_outputs(o.inputs, o.out);

  std::atomic<bool> cancel{false};
  // Declared after the flag so that it is destroyed before it: the signal handler must not keep a
  // pointer to a flag that is gone.
  InterruptToCancel interrupt(cancel);
  Progress progress(Progress::style_for_stderr(o.quiet), o.inputs.size());
  const RunSummary summary = for_each_file(o.inputs, o.jobs, progress, cancel, [&](size_t i) {
    FileOutcome outcome;
    // Asked when the file's turn comes and before it is decoded, so an existing output fails that
    // file alone and costs no work.
    if (auto refusal = output_refusal(outputs[i], o.out)) {
      outcome.error = *refusal;
      return outcome;
    }
    if (auto done = downscale_one(o.inputs[i], outputs[i], size, o); !done.ok())
      outcome.error = done.error().display();
    return outcome;
  });
  return exit_status(summary);
}

}  // namespace

// As in add_detect, the shared pointer keeps the bound options alive from parsing to the run. The
// size stays text here, because run_downscale parses it and words the error.
Subcommand add_downscale(CLI::App& app) {
  auto o = std::make_shared<DownscaleOptions>();
  auto* cmd = app.add_subcommand("downscale", "Reduce enlarged pixel art to its native pixels");
  cmd->add_option("FILE", o->inputs, "Image files")->required();
  add_output_options(*cmd, o->out);
  cmd->add_option("--size", o->size, "Sample to this size instead of the detected scale")->type_name("WxH");
  cmd->add_flag("--no-trim", o->no_trim, "Keep transparent borders (default: trim them first)");
  add_grid_options(*cmd, o->grid);
  cmd->add_option("--pad", o->pad, "Pad the canvas to a multiple of M, content centred")
      ->type_name("M")
      ->check(CLI::Range(uint32_t{1}, std::numeric_limits<uint32_t>::max()));
  add_run_options(*cmd, o->jobs, &o->quiet);
  cmd->footer(
      "The grid finder finds each image's cells (the fixed scale rule only where it is unsure and near; "
      "--rule\n"
      "for the rule alone); each output pixel is the main colour of its cell. An image that is not\n"
      "enlarged is written unchanged. Outputs are written whole or not at all.\n\n"
      "Examples:\n"
      "  kelvo-cli downscale hero_x4.png -o hero.png\n"
      "  kelvo-cli downscale *.png --out-dir native/ --pad 16\n"
      "  kelvo-cli downscale big.png --size 64x64 -o small.png\n"
      "  kelvo-cli downscale --rule hero_x4.png -o hero.png\n"
      "  kelvo-cli downscale --cell 10.24x8 generated.png -o native.png");
  return {cmd, [o] { return run_downscale(*o); }};
}

}  // namespace kelvo::cli
