/*
 * Turns a list of sprite files into packed pages on disk, each a picture with a JSON description.
 * Names are settled first, from all paths; then the files are loaded, and those that fail are set
 * aside with a reason while the rest are packed. Only then is the number of pages known, so output
 * paths are worked out and checked at that point, before the first write. The order matters: every
 * refusal over names, settings or existing files comes while the disk is still untouched.
 */
#include "app/pack_sheet.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "app/image_files.h"
#include "codec/image_io.h"
#include "fileio/fileio.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// Normalised by text alone, so `a/../b.png` and `b.png` compare equal without symbolic links being
// followed. When no absolute path can be made, the path as given is normalised instead.
fs::path absolute_path(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return (ec ? fs::path(path) : p).lexically_normal();
}

// The deepest folder holding every input.
fs::path shared_folder(const std::vector<fs::path>& paths) {
  // Needs at least one path. Starts from the first input's folder and shortens it to the part each
  // further folder shares, comparing whole components: `/art/walk/1.png` and `/art/walk2/1.png`
  // share `/art`, not `/art/walk`.
  fs::path shared = paths.front().parent_path();
  for (const fs::path& p : paths) {
    const fs::path parent = p.parent_path();
    fs::path common;
    auto a = shared.begin(), b = parent.begin();
    for (; a != shared.end() && b != parent.end() && *a == *b; ++a, ++b) common /= *a;
    shared = common;
  }
  return shared;
}

// Below `/art`, `/art/hero/walk.png` becomes `hero/walk`, with forward slashes on every platform.
// A path with no relative form (another Windows drive) or one that is not valid UTF-8 falls back
// to the plain sprite name.
std::string relative_name(const fs::path& path, const fs::path& folder) {
  fs::path relative = path.lexically_relative(folder);
  relative.replace_extension();
  const std::string name = relative.generic_string();
  return name.empty() || lossy_utf8(name) != name ? sprite_name(path.string()) : name;
}

// Made valid UTF-8 because it goes into the JSON.
std::string file_name(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return lossy_utf8(name);
}

}  // namespace

Result<std::vector<std::string>> sprite_names(const std::vector<std::string>& paths, SpriteNaming naming) {
  std::vector<std::string> names;
  if (naming == SpriteNaming::RelativePath && !paths.empty()) {
    std::vector<fs::path> absolute;
    for (const std::string& p : paths) absolute.push_back(absolute_path(p));
    const fs::path folder = shared_folder(absolute);
    for (const fs::path& p : absolute) names.push_back(relative_name(p, folder));
  } else {
    for (const std::string& p : paths) names.push_back(sprite_name(p));
  }
  // Maps each name to the first input that took it, so that the error can name both files. Since
  // extensions are dropped, `walk.png` and `walk.gif` in one folder clash under either naming, as
  // do two files that both fall back to "unknown".
  std::map<std::string, size_t> first;
  for (size_t i = 0; i < names.size(); ++i) {
    auto [it, added] = first.emplace(names[i], i);
    if (!added)
      return KelvoError::invalid_parameter(lossy_utf8(paths[it->second]) + " and " + lossy_utf8(paths[i]) +
                                           " would both be named \"" + names[i] +
                                           "\" in the description; rename one, or name the sprites by their "
                                           "paths");
  }
  return names;
}

// Each picture is moved into `take` before the next is loaded, so how many stay in memory is up to
// the caller.
Result<std::vector<SkippedFile>> load_readable(const std::vector<std::string>& paths,
                                               const std::function<void(size_t, RgbaImage)>& take) {
  std::vector<SkippedFile> skipped;
  std::optional<KelvoError> first_error;
  for (size_t i = 0; i < paths.size(); ++i) {
    auto picture = load_image(paths[i]);
    if (picture.ok()) {
      take(i, std::move(*picture));
      continue;
    }
    if (!first_error) first_error = picture.error();
    skipped.push_back(skipped_file(paths[i], picture.error()));
  }
  // An empty list is no error and returns an empty result; the error needs every one of at least
  // one input to have failed.
  if (!first_error || skipped.size() < paths.size()) return skipped;
  return none_readable(paths.size(), *first_error);
}

// Page index 1 of `out/sheet.png` is `out/sheet-2.png`: the number in the name counts from 1, the
// index from 0.
std::string page_path(const std::string& output, size_t page) {
  if (page == 0) return output;
  fs::path p(output);
  const std::string numbered = p.stem().string() + "-" + std::to_string(page + 1) + p.extension().string();
  return (p.parent_path() / numbered).string();
}

std::string description_path(const std::string& page_image) {
  return fs::path(page_image).replace_extension("json").string();
}

Result<PackSheetResult> pack_sheet_files(const std::vector<std::string>& inputs, const std::string& output,
                                         const PackSheetSettings& settings, bool replace) {
  if (inputs.empty()) return KelvoError::invalid_parameter("No input files provided");
  // Settings and names are checked before any picture is decoded, so a bad request fails quickly.
  KELVO_CHECK(check_atlas_settings(settings));
  // The kelvo description has no field for a turned sprite; it would describe the wrong pixels.
  if (settings.format == SheetFormat::Kelvo && settings.allow_rotation)
    return KelvoError::invalid_parameter(
        "The kelvo description cannot describe rotated sprites; "
        "use the hash or array description, or leave rotation off");
  KELVO_TRY(std::vector<std::string> names, sprite_names(inputs, settings.naming));
  // Names come from every input, readable or not, so that a sprite's name
  // does not change with whether some other file could be read.
  std::vector<Sprite> sprites;
  // `i` is the position in `inputs`, not in `sprites`; the two drift apart once a file has been
  // skipped, so the name must be looked up by `i`.
  KELVO_TRY(std::vector<SkippedFile> skipped, load_readable(inputs, [&](size_t i, RgbaImage picture) {
              sprites.push_back(Sprite{names[i], std::move(picture)});
            }));
  KELVO_TRY(Atlas atlas, pack_atlas(sprites, settings));

  PackSheetResult result;
  result.skipped = std::move(skipped);
  for (size_t page = 0; page < atlas.pages.size(); ++page) {
    const std::string image = page_path(output, page);
    // The sprite count stays 0 until the page is written below.
    result.pages.push_back(
        SheetPageFile{image, description_path(image), atlas.pages[page].width, atlas.pages[page].height, 0});
  }
  std::vector<std::string> outputs;
  for (const SheetPageFile& page : result.pages)
    outputs.insert(outputs.end(), {page.image, page.description});
  KELVO_CHECK(refuse_inputs_as_outputs(inputs, outputs));
  // Looks at the files of all pages before writing any, so an existing second page also stops the
  // first from being written.
  if (!replace) {
    for (const SheetPageFile& page : result.pages)
      for (const std::string& target : {page.image, page.description})
        if (path_exists(target))
          return KelvoError::invalid_parameter(target + " exists; choose another output or replace it");
  }
  // Each page's picture is written before its description. A failed write ends the call with its
  // error, and pages already written stay on disk.
  for (size_t page = 0; page < atlas.pages.size(); ++page) {
    std::vector<AtlasFrame> on_page;
    for (const AtlasFrame& f : atlas.frames)
      if (f.page == page) on_page.push_back(f);
    SheetPageFile& file = result.pages[page];
    file.sprites = uint32_t(on_page.size());
    KELVO_CHECK(write_image_file(atlas.pages[page].image, file.image));
    // Only the file name is recorded, as the description lies beside its picture.
    const SheetPageInfo info{file_name(file.image), file.width, file.height};
    KELVO_CHECK(write_file_atomic(file.description, dump_pretty(sheet_json(on_page, info, settings.format))));
  }
  result.sprites = uint32_t(atlas.frames.size());
  // A frame whose `same_as` is its own index counts as a distinct picture; duplicates point at
  // another frame. Values 0, 0, 2 give 2 stored pictures for 3 sprites.
  for (size_t i = 0; i < atlas.frames.size(); ++i) result.stored += atlas.frames[i].same_as == i;
  result.fill = float(atlas_fill(atlas));
  return result;
}

}  // namespace kelvo
