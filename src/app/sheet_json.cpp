/*
 * Describes one packed sheet page as JSON. The Kelvo format fills a PackerResult and writes it
 * with that type's codec, taking only names and rectangles from the frames, so extras, version and
 * trim data do not reach it. Hash and Array share one member builder and one meta block, with the
 * extras laid over both, and differ only in how a frame carries its name.
 */
#include "app/sheet_json.h"

#include "app/engine_records.h"

namespace kelvo {

namespace {

Json rect(const PackRect& r) { return Json{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}}; }

Json frame_members(const AtlasFrame& f) {
  Json o = Json::object();
  o["frame"] = rect(f.frame);
  o["rotated"] = f.rotated;
  o["trimmed"] = f.trimmed;
  o["spriteSourceSize"] = rect(f.source);
  o["sourceSize"] = Json{{"w", f.source_width}, {"h", f.source_height}};
  return o;
}

Json meta(const SheetPageInfo& page, const SheetJsonExtras& extras) {
  Json o = Json::object();
  o["app"] = "Kelvo";
  if (!page.version.empty()) o["version"] = page.version;
  o["image"] = page.image;
  o["format"] = "RGBA8888";
  o["size"] = Json{{"w", page.width}, {"h", page.height}};
  // A string, as engines that read this layout expect it.
  o["scale"] = "1";
  // Runs last, so an extra member named like a built-in one, such as "scale", replaces it.
  for (const auto& [key, value] : extras.meta_members.items()) o[key] = value;
  return o;
}

void append(Json& target, const SheetJsonExtras& extras, size_t k) {
  // The extras list may be empty or shorter than the frames; frames beyond its end keep just the
  // built-in members.
  if (k >= extras.frame_members.size()) return;
  for (const auto& [key, value] : extras.frame_members[k].items()) target[key] = value;
}

}  // namespace

Json sheet_json(const std::vector<AtlasFrame>& frames, const SheetPageInfo& page, SheetFormat format,
                const SheetJsonExtras& extras) {
  if (format == SheetFormat::Kelvo) {
    PackerResult described;
    described.sprite_sheet = page.image;
    described.width = page.width;
    described.height = page.height;
    for (const AtlasFrame& f : frames)
      described.items.emplace_back(f.name, SpriteMetadata{f.frame.x, f.frame.y, f.frame.w, f.frame.h});
    return write_json(described);
  }
  Json listed = format == SheetFormat::Hash ? Json::object() : Json::array();
  for (size_t k = 0; k < frames.size(); ++k) {
    Json members = frame_members(frames[k]);
    append(members, extras, k);
    if (format == SheetFormat::Hash) {
      listed[frames[k].name] = std::move(members);
    } else {
      // The name goes in before the other members, so an extra member called "filename" would
      // replace it.
      Json entry = Json{{"filename", frames[k].name}};
      entry.update(members);
      listed.push_back(std::move(entry));
    }
  }
  return Json{{"frames", std::move(listed)}, {"meta", meta(page, extras)}};
}

}  // namespace kelvo
