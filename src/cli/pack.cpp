// `pack`: sprites into one sheet with its JSON description beside it, by the
// packer behind pack_sprites_command.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli/common.h"
#include "cli/subcommands.h"
#include "fileio/fileio.h"
#include "packer/packer.h"
#include "codec/image_io.h"

namespace kelvo::cli {

namespace {

struct PackOptions {
  std::vector<std::string> inputs;
  std::string output;
  uint32_t max_width = 1024;
  uint32_t padding = 0;
  uint32_t row_padding = 0;
  uint32_t border = 0;
  std::string sort = "height";
  std::string background = "#00000000";
  bool force = false;
};

std::string metadata_path(const std::string& sheet) {
  return std::filesystem::path(sheet).replace_extension("json").string();
}

// Largest area first, ties in input order: the packer has no such order, so
// the list is handed over already sorted.
Result<std::vector<std::string>> sorted_by_area(const std::vector<std::string>& inputs) {
  std::vector<std::pair<uint64_t, std::string>> keyed;
  for (const auto& path : inputs) {
    KELVO_TRY(RgbaImage image, load_image(path));
    keyed.emplace_back(uint64_t{image.width} * image.height, path);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& [area, path] : keyed) out.push_back(std::move(path));
  return out;
}

PackerSettings packer_settings(const PackOptions& o) {
  auto background = parse_color(o.background);
  if (!background) throw UsageError("--background " + o.background + " is not a colour like #00000000");
  PackerSettings s{o.max_width, o.padding, o.row_padding, o.border, *background, SortOrder::None, true};
  for (const auto& [name, order] : EnumNames<SortOrder>::values)
    if (o.sort == name) s.sort_order = order;
  return s;
}

int run_pack(const PackOptions& o) {
  std::vector<std::string> inputs = o.inputs;
  std::error_code ec;
  if (inputs.size() == 1 && std::filesystem::is_directory(inputs[0], ec)) {
    inputs = list_images(inputs[0], false);
    if (inputs.empty()) throw UsageError(o.inputs[0] + " holds no images");
  } else {
    refuse_folders(inputs, "pack with several arguments");
  }
  const PackerSettings settings = packer_settings(o);
  for (const std::string& target : {o.output, metadata_path(o.output)}) {
    if (!o.force && path_exists(target)) {
      std::fprintf(stderr, "kelvo-cli: %s: the output exists (use --force to replace it)\n", target.c_str());
      return kExitFileFailed;
    }
  }
  if (o.sort == "area") {
    auto sorted = sorted_by_area(inputs);
    if (!sorted.ok()) {
      std::fprintf(stderr, "kelvo-cli: %s\n", sorted.error().display().c_str());
      return kExitFileFailed;
    }
    inputs = std::move(sorted).value();
  }
  auto packed = pack_sprites(inputs, o.output, settings);
  if (!packed.ok()) {
    std::fprintf(stderr, "kelvo-cli: %s: %s\n", o.output.c_str(), packed.error().display().c_str());
    return kExitFileFailed;
  }
  std::printf("%s: %u x %u, %zu sprites; %s\n", o.output.c_str(), packed->width, packed->height,
              packed->items.size(), metadata_path(o.output).c_str());
  return kExitOk;
}

}  // namespace

Subcommand add_pack(CLI::App& app) {
  auto o = std::make_shared<PackOptions>();
  auto* cmd = app.add_subcommand("pack", "Pack sprites into one sheet and write its JSON description");
  cmd->add_option("INPUT", o->inputs, "A folder of sprites, or sprite files")->required();
  cmd->add_option("-o,--output", o->output, "The sheet; SHEET.json is written beside it")
      ->required()
      ->type_name("SHEET.png");
  cmd->add_option("--max-width", o->max_width, "Sheet width in pixels (default 1024)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--padding", o->padding, "Gap right of and below every sprite (default 0)");
  cmd->add_option("--row-padding", o->row_padding, "Extra gap between rows (default 0)");
  cmd->add_option("--border", o->border, "Margin around the sheet (default 0)");
  cmd->add_option("--sort", o->sort, "Placement order (default height: tallest first)")
      ->check(CLI::IsMember({"height", "width", "name", "area", "none"}));
  cmd->add_option("--background", o->background, "Sheet colour, #rrggbb or #rrggbbaa (default transparent)");
  cmd->add_flag("-f,--force", o->force, "Replace a sheet or description that exists");
  cmd->footer(
      "Sprites are placed left to right in rows of the sheet's width; a sprite wider than the sheet\n"
      "is clipped. The description lists every sprite by name (file name without extension).\n\n"
      "Examples:\n"
      "  kelvo-cli pack native/ -o sheet.png\n"
      "  kelvo-cli pack hero_*.png -o hero.png --max-width 256 --padding 2 --sort name");
  return {cmd, [o] { return run_pack(*o); }};
}

}  // namespace kelvo::cli
