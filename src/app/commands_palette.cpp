// Palette commands: the colours of an image with their counts (after the
// chain when its settings are given), reading and writing palette files, and
// one palette for a set of files. Quantising and mapping themselves are the
// chain's palette step (`paletteSettings` of previews, saves and bulk runs).
#include "app/command_table.h"
#include "app/engine_records.h"
#include "app/palette_files.h"
#include "app/processing_chain.h"

namespace kelvo {

namespace {

// Swatch lists beyond this are cut; the total still counts every colour.
constexpr size_t kMaxListedColors = 4096;

Json palette_json(const std::vector<Rgb>& palette) {
  Json hex = Json::array();
  for (const Rgb& c : palette) hex.push_back(hex_color(c));
  return {{"colors", write_json(palette)}, {"hex", std::move(hex)}};
}

Reply palette_reply(const Result<std::vector<Rgb>>& palette) {
  if (!palette.ok()) return Reply::error(palette.error());
  return Reply::value(dump_compact(palette_json(*palette)));
}

ChainSettings chain_args(const Args& a) {
  ChainSettings settings;
  settings.downscale = a.optional<PreviewDownscaleSettings>("downscaleSettings");
  read_post_processing_args(a, settings);
  return settings;
}

}  // namespace

void register_palette_commands(CommandTable& table) {
  table.add("image_palette_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    const ChainSettings settings = chain_args(a);
    const size_t limit = std::min<size_t>(a.optional<uint32_t>("limit").value_or(256), kMaxListedColors);
    return [input, settings, limit]() -> Reply {
      KELVO_TRY_REPLY(auto image, process_file(input, settings));
      return json_reply(image_palette({&image}, limit));
    };
  });

  table.add("read_palette_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto path = a.required<std::string>("path");
    return [path] { return palette_reply(read_palette_file(path)); };
  });

  table.add("write_palette_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto path = a.required<std::string>("path");
    auto palette = a.required<PaletteSettings>("palette").palette;
    return [path, palette]() -> Reply {
      if (palette.empty()) return Reply::error(KelvoError::invalid_parameter("the palette holds no colours"));
      return to_reply(write_palette_file(path, palette));
    };
  });

  table.add("shared_palette_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto paths = a.required<std::vector<std::string>>("paths");
    ChainSettings settings;
    read_post_processing_args(a, settings);
    if (a.optional<bool>("downscaleEnabled").value_or(false))
      settings.downscale = PreviewDownscaleSettings{true, true, {}, {}};
    const PaletteSettings wanted = a.required<PaletteSettings>("paletteSettings");
    const uint32_t colors = wanted.automatic ? 0 : wanted.colors;
    return [paths, settings, colors] {
      return palette_reply(shared_palette_for_files(paths, settings, colors));
    };
  });
}

}  // namespace kelvo
