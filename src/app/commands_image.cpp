// Single-image commands: each body runs on its own worker, loads its input
// afresh and chains engine operations on that one image.
#include "app/backdrop.h"
#include "app/command_table.h"
#include "app/engine_records.h"
#include "app/image_files.h"
#include "app/processing_chain.h"
#include "codec/image_io.h"

namespace kelvo {

namespace {

// An image that cannot be encoded gives an error reply in place of bytes.
Reply png_reply(const RgbaImage& image) {
  KELVO_TRY_REPLY(const auto png, encode_png(image));
  return bytes_reply(png);
}

// A command that loads `inputPath`, changes the image and writes `outputPath`.
template <class Settings, class Apply>
void add_load_apply_write(CommandTable& table, const char* name, Apply apply) {
  // Settings appears in no function parameter, so callers must name it in angle brackets, while
  // Apply is deduced. Input, output and settings are all required, and are decoded before the job
  // exists.
  table.add(name, CommandKind::Blocking, [apply](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    auto output = a.required<std::string>("outputPath");
    auto settings = a.required<Settings>("settings");
    return [input, output, settings, apply]() -> Reply {
      KELVO_TRY_REPLY(auto image, load_image(input));
      // apply changes the image in place, and what it returns becomes the reply. The outcome is
      // held back until the write succeeds, so a failed write answers with its error and the
      // outcome is dropped.
      auto outcome = apply(image, settings);
      KELVO_CHECK_REPLY(write_image(image, output));
      return json_reply(outcome);
    };
  });
}

// A command that loads `inputPath` and reports a detection on it.
template <class Detect>
void add_detection(CommandTable& table, const char* name, Detect detect) {
  table.add(name, CommandKind::Blocking, [detect](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    return [input, detect]() -> Reply {
      // The image is const, so a detection can only report on it; nothing is written.
      KELVO_TRY_REPLY(const auto image, load_image(input));
      return json_reply(detect(image));
    };
  });
}

}  // namespace

void register_image_commands(CommandTable& table) {
  table.add("detect_scale_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    // The whole job, loading included, is left to detect_scale_file; this body only turns its
    // result into a reply.
    return [input] { return to_reply(detect_scale_file(input)); };
  });

  table.add("downscale_image_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    auto output = a.required<std::string>("outputPath");
    auto settings = a.required<DownscalerSettings>("settings");
    return [input, output, settings] { return to_reply(downscale_image_file(input, output, settings)); };
  });

  table.add("downscale_preview_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    // Decoded as unsigned 32-bit numbers; whether the size is acceptable is settled by the limit
    // check in the job.
    auto width = a.required<uint32_t>("targetWidth");
    auto height = a.required<uint32_t>("targetHeight");
    auto trim = a.required<bool>("autoTrim");
    auto background = a.optional<BackgroundSettings>("backgroundSettings");
    auto backdrop = a.optional<BackdropSettings>("backdropSettings");
    // mutable lets the body change its captured copies, such as the backdrop settings that are
    // completed below. Those copies belong to this job, so no other request sees the change.
    return [=]() mutable -> Reply {
      // A typed size is checked before the decode and before the target is made.
      if (auto refusal = check_decode_limit(width, height))
        return Reply::error(KelvoError::invalid_parameter(*refusal));
      KELVO_TRY_REPLY(auto image, load_image(input));
      // Both removals work at the full input size and come before the downscale, so the small
      // image is sampled from what they leave. When both are asked for, the backdrop step sees the
      // image with the background already removed.
      if (background) remove_background(image, *background);
      if (backdrop) {
        // Must come before remove_backdrop, which is handed the same settings object and so works
        // with the completed cells.
        complete_backdrop_cells(image, *backdrop);
        remove_backdrop(image, *backdrop);
      }
      return png_reply(downscale_manual_preview(image, width, height, trim));
    };
  });

  table.add("generate_preview_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    ChainSettings settings;
    // Downscaling is optional here: without these settings the field stays empty, and the
    // remaining steps are still read from the arguments on the next line.
    settings.downscale = a.optional<PreviewDownscaleSettings>("downscaleSettings");
    read_post_processing_args(a, settings);
    return [input, settings]() -> Reply {
      // Runs the chain on the file and returns the picture as PNG bytes. There is no output path,
      // so a preview leaves no file of its own from this body.
      KELVO_TRY_REPLY(auto image, process_file(input, settings));
      return png_reply(image);
    };
  });

  table.add("process_image_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    auto output = a.required<std::string>("outputPath");
    // Unlike the preview above, this takes one required settings object and an output path, and
    // replies with the result of process_image_file instead of a picture.
    auto settings = a.required<ProcessorSettings>("settings");
    return [input, output, settings] { return to_reply(process_image_file(input, output, settings)); };
  });

  add_load_apply_write<AlphaSettings>(table, "normalize_alpha_command",
                                      [](RgbaImage& image, const AlphaSettings& s) {
                                        normalize_alpha(image, s);
                                        // There is nothing to report, so nullptr makes the JSON
                                        // reply null; add_outline_command does the same.
                                        // merge_colors returns a result, which is sent as the
                                        // reply.
                                        return nullptr;
                                      });
  add_load_apply_write<MergeSettings>(
      table, "merge_colors_command",
      [](RgbaImage& image, const MergeSettings& s) { return merge_colors(image, s); });
  add_load_apply_write<OutlineSettings>(table, "add_outline_command",
                                        [](RgbaImage& image, const OutlineSettings& s) {
                                          add_outline(image, s);
                                          return nullptr;
                                        });

  // The lambda fixes the one call wanted as a function of the image alone, which is the shape
  // add_detection expects.
  add_detection(table, "detect_outline_command",
                [](const RgbaImage& image) { return detect_outline(image); });
  add_detection(table, "detect_background_command",
                [](const RgbaImage& image) { return detect_background(image); });

  table.add("pack_sprites_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    // Takes a list of inputs where the other commands here take one. The order given is passed on
    // unchanged, and pack_sprite_files does the loading and writing.
    auto inputs = a.required<std::vector<std::string>>("inputPaths");
    auto output = a.required<std::string>("outputPath");
    auto settings = a.required<PackerSettings>("settings");
    return [inputs, output, settings] { return to_reply(pack_sprite_files(inputs, output, settings)); };
  });
}

}  // namespace kelvo
