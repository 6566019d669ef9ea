// `pack`: sprites into a sheet with its JSON description beside it. The
// default layout is the tight one of pack_sheet_command (MaxRects, trimming,
// extrusion, pages); `--layout shelf` keeps the rows of pack_sprites_command.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>

#include "app/engine_records.h"
#include "app/image_files.h"
#include "app/natural_order.h"
#include "app/pack_sheet.h"
#include "cli/common.h"
#include "cli/subcommands.h"
#include "codec/image_io.h"
#include "fileio/fileio.h"
#include "packer/packer.h"

namespace kelvo::cli {

namespace {

// Holds the options of both layouts at once; refuse_other_layout makes sure that only those of the
// chosen one were given.
struct PackOptions {
  std::vector<std::string> inputs;
  std::string output;
  std::string layout = "maxrects";
  std::string naming = "name";
  bool force = false;
  uint32_t padding = 0;
  uint32_t border = 0;
  // The tight layout.
  bool trim = false;
  uint32_t extrude = 0;
  bool pot = false;
  bool square = false;
  // Kept as text because it may be one number or WxH; max_size parses it.
  std::string max_size = "4096";
  bool allow_rotation = false;
  std::string format = "hash";
  // The shelf layout.
  uint32_t max_width = 1024;
  uint32_t row_padding = 0;
  std::string sort = "height";
  std::string background = "#00000000";
  // The options that belong to one layout, kept as CLI11's own pointers so that their use can be
  // counted after parsing. The app owns them and must outlive the run.
  std::vector<const CLI::Option*> shelf_only, tight_only;
};

// Looks the text up in the enum's name table. Text that matches nothing gives the table's first
// value without an error, so each option read through here needs an IsMember check that lists only
// names from the table.
template <class E>
E enum_value(const std::string& text) {
  for (const auto& [name, value] : EnumNames<E>::values)
    if (text == name) return value;
  return EnumNames<E>::values[0].second;
}

// Called twice: run_pack calls it early for the error it may throw, and run_shelf calls it again
// for the values.
PackerSettings shelf_settings(const PackOptions& o) {
  auto background = parse_color(o.background);
  if (!background) throw UsageError("--background " + o.background + " is not a colour like #00000000");
  return PackerSettings{
      o.max_width, o.padding, o.row_padding, o.border, *background, enum_value<SortOrder>(o.sort), true};
}

// --max-size N (a square bound) or WxH.
std::array<uint32_t, 2> max_size(const std::string& text) {
  // WxH is tried first, then a single number for both sides: "2048" gives 2048 by 2048.
  if (auto size = parse_size(text)) return *size;
  try {
    size_t used = 0;
    const unsigned long long n = std::stoull(text, &used);
    // All characters must be used, so "2048px" stops at 4 of 6 and is refused. The upper bound is
    // tested before the value is narrowed to 32 bits; it also catches "-1", which stoull wraps to
    // a huge number. Text that is no number, or too long for one, throws and falls through to the
    // same usage error.
    if (used == text.size() && n > 0 && n <= UINT32_MAX) return {uint32_t(n), uint32_t(n)};
  } catch (const std::exception&) {
  }
  throw UsageError("--max-size " + text + " is not a size like 2048 or 2048x1024");
}

// Throws UsageError for a bad --max-size or for a format that cannot hold the result, so it must
// run before any sprite is read.
PackSheetSettings sheet_settings(const PackOptions& o) {
  PackSheetSettings s;
  s.padding = o.padding;
  s.border = o.border;
  s.extrude = o.extrude;
  s.trim = o.trim;
  s.power_of_two = o.pot;
  s.square = o.square;
  const auto [w, h] = max_size(o.max_size);
  s.max_width = w;
  s.max_height = h;
  s.allow_rotation = o.allow_rotation;
  s.format = enum_value<SheetFormat>(o.format);
  s.naming = enum_value<SpriteNaming>(o.naming);
  // Refused as soon as both options are given, whether or not the packer would in fact turn a
  // sprite.
  if (s.format == SheetFormat::Kelvo && s.allow_rotation)
    throw UsageError(
        "--format kelvo cannot describe rotated sprites; use hash or array, or leave out --allow-rotation");
  return s;
}

// Options of one layout given with the other are refused, so that no option is silently ignored.
void refuse_other_layout(const PackOptions& o) {
  const bool shelf = o.layout == "shelf";
  // Walks the list of the layout that was not chosen: --layout shelf with --trim finds --trim in
  // the tight list and says that it applies to maxrects only. Padding, border, name and force are
  // in neither list, as they serve both layouts.
  for (const CLI::Option* opt : shelf ? o.tight_only : o.shelf_only) {
    // The count tells an option that was typed from one that merely holds its default, which the
    // value alone could not.
    if (opt->count() > 0)
      throw UsageError(opt->get_name() + " applies to --layout " + (shelf ? "maxrects" : "shelf") + " only");
  }
}

// The joined prefix is a temporary that lives until the call to fprintf ends, so its c_str may be
// passed here but not kept.
int fail(const std::string& what, const KelvoError& error) {
  std::fprintf(stderr, "kelvo-cli: %s%s\n", what.empty() ? "" : (what + ": ").c_str(),
               error.display().c_str());
  return kExitFileFailed;
}

// Names each skipped input on stderr; the exit status says whether any was.
int report_skipped(const std::vector<SkippedFile>& skipped) {
  for (const SkippedFile& file : skipped)
    std::fprintf(stderr, "kelvo-cli: %s: skipped: %s\n", file.path.c_str(), file.reason.c_str());
  // A sheet that was written without some of its inputs still gives exit status 1, so scripts can
  // notice the gap.
  return skipped.empty() ? kExitOk : kExitFileFailed;
}

// Expects names to match inputs index by index, and the options to have passed run_pack's checks.
int run_shelf(const PackOptions& o, const std::vector<std::string>& inputs,
              const std::vector<std::string>& names) {
  const PackerSettings settings = shelf_settings(o);
  // Both files are checked before either is written, so a description that exists also stops the
  // sheet from being replaced.
  for (const std::string& target : {o.output, description_path(o.output)}) {
    if (!o.force && path_exists(target)) {
      std::fprintf(stderr, "kelvo-cli: %s: the output exists (use --force to replace it)\n", target.c_str());
      return kExitFileFailed;
    }
  }
  // Unreadable files are left out and named, as the tight layout does; each
  // sprite is decoded once, while it is painted.
  std::vector<SkippedFile> skipped;
  auto packed = pack_sprite_files(inputs, o.output, settings, names, &skipped);
  if (!packed.ok()) return fail(o.output, packed.error());
  std::printf("%s: %u x %u, %zu sprites; %s\n", o.output.c_str(), packed->width, packed->height,
              packed->items.size(), description_path(o.output).c_str());
  return report_skipped(skipped);
}

// How many pages there will be is known only after packing, so the force flag is handed down
// rather than checked here against one name.
int run_tight(const PackOptions& o, const std::vector<std::string>& inputs,
              const PackSheetSettings& settings) {
  auto packed = pack_sheet_files(inputs, o.output, settings, o.force);
  if (!packed.ok()) return fail(o.output, packed.error());
  for (const SheetPageFile& page : packed->pages)
    std::printf("%s: %u x %u, %u sprites; %s\n", page.image.c_str(), page.width, page.height, page.sprites,
                page.description.c_str());
  // The fill is a fraction, so 0.873 prints as 87.3 %. The count of stored sprites can be lower
  // than that of sprites, since identical ones share a place.
  std::printf("%u sprites (%u stored), %zu page%s, fill %.1f %%\n", packed->sprites, packed->stored,
              packed->pages.size(), packed->pages.size() == 1 ? "" : "s", packed->fill * 100.0);
  return report_skipped(packed->skipped);
}

// Runs from cheap checks to costly work: options, then the input list, then the names, then the
// packing. Each step relies on the ones before it, and nothing is written until the last.
int run_pack(const PackOptions& o) {
  refuse_other_layout(o);
  const bool shelf = o.layout == "shelf";
  // Bad options are usage errors before any file is looked at.
  const PackSheetSettings tight = shelf ? PackSheetSettings{} : sheet_settings(o);
  // The result is dropped on purpose; the call is made for the usage error it throws on a bad
  // colour.
  if (shelf) shelf_settings(o);
  std::vector<std::string> inputs = o.inputs;
  std::error_code ec;
  // The form with an error code does not throw: a path that is missing or cannot be examined
  // counts as no folder and goes on as a file.
  if (inputs.size() == 1 && std::filesystem::is_directory(inputs[0], ec)) {
    // Only images directly in the folder are taken, not those in its subfolders.
    inputs = list_images(inputs[0], false);
    if (inputs.empty()) throw UsageError(o.inputs[0] + " holds no images");
    // The description lists the sprites in this order, which animation tools
    // take as the frames' order: walk_2 before walk_10.
    std::sort(inputs.begin(), inputs.end(),
              [](const std::string& a, const std::string& b) { return natural_less(a, b); });
  } else {
    // A folder is accepted only as the sole argument; mixed with files or other folders it is
    // refused.
    refuse_folders(inputs, "pack with several arguments");
  }
  // Two sprites of one name would paint both and describe one.
  auto names = sprite_names(inputs, enum_value<SpriteNaming>(o.naming));
  // A clash of names is a usage error, as the user can settle it with --name path. The tight
  // layout needs the names only for this check, since it gets the naming rule through its
  // settings.
  if (!names.ok()) {
    std::fprintf(stderr, "kelvo-cli: %s (--name path)\n", names.error().message().c_str());
    return kExitUsage;
  }
  if (shelf) return run_shelf(o, inputs, *names);
  return run_tight(o, inputs, tight);
}

}  // namespace

// The options are shared with the returned lambda, so the fields that CLI11 fills during parsing
// are still there when the command runs.
Subcommand add_pack(CLI::App& app) {
  auto o = std::make_shared<PackOptions>();
  auto* cmd = app.add_subcommand("pack", "Pack sprites into a sheet and write its JSON description");
  cmd->add_option("INPUT", o->inputs, "A folder of sprites, or sprite files")->required();
  cmd->add_option("-o,--output", o->output, "The sheet; SHEET.json is written beside it")
      ->required()
      ->type_name("SHEET.png");
  // These two words are compared as plain text in run_pack and refuse_other_layout, where whatever
  // is not "shelf" is taken as maxrects. A new layout needs a change in both.
  cmd->add_option("--layout", o->layout,
                  "maxrects: the tightest sheet (default); shelf: rows of a fixed width")
      ->check(CLI::IsMember({"maxrects", "shelf"}));
  cmd->add_option("--padding", o->padding, "Gap between sprites (default 0)");
  cmd->add_option("--border", o->border, "Margin around the sheet (default 0)");
  cmd->add_option("--name", o->naming,
                  "Sprite names: name (file name without extension, the default) or path (the path below\n"
                  "the folder the inputs share, for sprites of the same name in different folders)")
      ->check(CLI::IsMember({"name", "path"}));
  cmd->add_flag("-f,--force", o->force, "Replace a sheet or description that exists");

  // Registers the options and collects them in one step. An option of the tight layout that is
  // added outside this list would be silently ignored with --layout shelf.
  o->tight_only = {
      cmd->add_flag("--trim", o->trim, "Cut transparent borders; the description keeps the offsets"),
      cmd->add_option("--extrude", o->extrude, "Repeat edge pixels N pixels outward, against bleeding"),
      cmd->add_flag("--pot", o->pot, "Power-of-two sheet sides"),
      cmd->add_flag("--square", o->square, "A square sheet"),
      cmd->add_option("--max-size", o->max_size,
                      "Largest page, N or WxH (default 4096); more goes onto further pages"),
      cmd->add_flag("--allow-rotation", o->allow_rotation,
                    "Turn sprites a quarter turn where that packs tighter"),
      cmd->add_option("--format", o->format, "Description: hash (default), array or kelvo")
          ->check(CLI::IsMember({"hash", "array", "kelvo"})),
  };
  // The same for the shelf layout: what is listed here is refused under maxrects, the default, so
  // --sort needs --layout shelf beside it.
  o->shelf_only = {
      cmd->add_option("--max-width", o->max_width, "Shelf: sheet width in pixels (default 1024)")
          ->check(CLI::Range(uint32_t{1}, std::numeric_limits<uint32_t>::max())),
      cmd->add_option("--row-padding", o->row_padding, "Shelf: extra gap between rows (default 0)"),
      cmd->add_option("--sort", o->sort, "Shelf: placement order (default height: tallest first)")
          ->check(CLI::IsMember({"height", "width", "name", "area", "none"})),
      cmd->add_option("--background", o->background,
                      "Shelf: sheet colour, #rrggbb or #rrggbbaa (default transparent)"),
  };
  cmd->footer(
      "The default layout tries several placements, orders and widths and keeps the smallest sheet;\n"
      "identical sprites are stored once. Pages past --max-size are written as SHEET-2.png, SHEET-3.png\n"
      "with their own descriptions. The hash and array descriptions carry frame, rotated, trimmed,\n"
      "spriteSourceSize and sourceSize per sprite, and meta with image, size and scale.\n"
      "A folder's images are taken in natural order (walk_2 before walk_10); files given one by one\n"
      "keep their order. A file that cannot be read is left out and named on stderr, and the exit\n"
      "status is 1; when none can be read, nothing is written.\n\n"
      "Examples:\n"
      "  kelvo-cli pack native/ -o sheet.png --trim --padding 2\n"
      "  kelvo-cli pack tiles/*.png -o tiles.png --extrude 1 --pot --max-size 1024 --format array\n"
      "  kelvo-cli pack a/idle.png b/idle.png -o both.png --name path\n"
      "  kelvo-cli pack hero_*.png -o hero.png --layout shelf --max-width 256 --padding 2 --sort name");
  return {cmd, [o] { return run_pack(*o); }};
}

}  // namespace kelvo::cli
