// Packing sprite files into tight sheets: the body of pack_sheet_command and
// of `kelvo-cli pack`. Loads the sprites, names them, packs them with
// pack_atlas and writes every page with its JSON description beside it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/image_files.h"
#include "app/sheet_json.h"
#include "error/error.h"
#include "json/codec.h"
#include "packer/atlas.h"

namespace kelvo {

// How a sprite is named in the description: its file name without the
// extension, or its path (without the extension) below the folder all the
// inputs share, which tells apart sprites of the same name in different folders.
enum class SpriteNaming { FileName, RelativePath };

template <>
struct EnumNames<SpriteNaming> {
  static constexpr std::pair<const char*, SpriteNaming> values[] = {{"name", SpriteNaming::FileName},
                                                                    {"path", SpriteNaming::RelativePath}};
};

// The settings of pack_sheet_command; every key is required. The layout's
// own settings are the packer's AtlasSettings, held here rather than copied
// field by field, so a setting added there has one home.
struct PackSheetSettings : AtlasSettings {
  SheetFormat format = SheetFormat::Hash;
  SpriteNaming naming = SpriteNaming::FileName;
};

// The record's fields: the packer's (members of the base) named as members
// of PackSheetSettings, which is what the codec reads and writes.
template <class M>
constexpr Field<PackSheetSettings, M> sheet_field(const char* name, M PackSheetSettings::*member) {
  return {name, member};
}

KELVO_RECORD(PackSheetSettings, sheet_field<uint32_t>("padding", &PackSheetSettings::padding),
             sheet_field<uint32_t>("border", &PackSheetSettings::border),
             sheet_field<uint32_t>("extrude", &PackSheetSettings::extrude),
             sheet_field<bool>("trim", &PackSheetSettings::trim),
             sheet_field<bool>("power_of_two", &PackSheetSettings::power_of_two),
             sheet_field<bool>("square", &PackSheetSettings::square),
             sheet_field<uint32_t>("max_width", &PackSheetSettings::max_width),
             sheet_field<uint32_t>("max_height", &PackSheetSettings::max_height),
             sheet_field<bool>("allow_rotation", &PackSheetSettings::allow_rotation),
             field("format", &PackSheetSettings::format), field("naming", &PackSheetSettings::naming));

struct SheetPageFile {
  std::string image;        // path of the page's picture
  std::string description;  // path of its JSON
  uint32_t width = 0, height = 0;
  uint32_t sprites = 0;  // frames described on this page
};

KELVO_RECORD(SheetPageFile, field("image", &SheetPageFile::image),
             field("description", &SheetPageFile::description), field("width", &SheetPageFile::width),
             field("height", &SheetPageFile::height), field("sprites", &SheetPageFile::sprites));

KELVO_RECORD(SkippedFile, field("path", &SkippedFile::path), field("reason", &SkippedFile::reason));

struct PackSheetResult {
  std::vector<SheetPageFile> pages;
  uint32_t sprites = 0;              // frames described
  uint32_t stored = 0;               // distinct pictures painted (identical sprites share one)
  float fill = 0;                    // distinct pictures' area over the pages' area
  std::vector<SkippedFile> skipped;  // inputs that could not be read, in input order
};

KELVO_RECORD(PackSheetResult, field("pages", &PackSheetResult::pages),
             field("sprites", &PackSheetResult::sprites), field("stored", &PackSheetResult::stored),
             field("fill", &PackSheetResult::fill), field("skipped", &PackSheetResult::skipped));

// The sprites' names, in input order; an invalid-parameter error naming both
// files when two would share a name.
Result<std::vector<std::string>> sprite_names(const std::vector<std::string>& paths, SpriteNaming naming);

// Where page `page` (from 0) goes: the output itself for the first page, then
// NAME-2.EXT, NAME-3.EXT and so on beside it.
std::string page_path(const std::string& output, size_t page);

// The description beside a page: its path with the extension .json.
std::string description_path(const std::string& page_image);

// Loads the inputs one at a time and hands each picture that loads to
// `take` (with the input's index); the others are returned, with their
// reasons, so that one bad file does not cost the whole sheet. An error when
// none could be read: the load error itself for a single input, else the
// count with the first input's error.
Result<std::vector<SkippedFile>> load_readable(const std::vector<std::string>& paths,
                                               const std::function<void(size_t, RgbaImage)>& take);

// Packs the files that can be read and writes the pages and their
// descriptions; the others are listed in `skipped`. With `replace` false an
// output that exists is refused before anything is written. Nothing is
// written before every readable sprite was loaded and packed.
Result<PackSheetResult> pack_sheet_files(const std::vector<std::string>& inputs, const std::string& output,
                                         const PackSheetSettings& settings, bool replace);

}  // namespace kelvo
