// The JSON description of one packed sheet page, in the layouts game engines
// import: "hash" (frames keyed by name) and "array" (frames listed with a
// `filename`), each frame with `frame`, `rotated`, `trimmed`,
// `spriteSourceSize` and `sourceSize`, and `meta` with `image`, `size` and
// `scale`; or "kelvo", the description pack_sprites_command writes. Extra
// members per frame and in `meta` let other sheet outputs (animation frames
// with durations and tags) share the layout.
#pragma once

#include <string>
#include <vector>

#include "json/codec.h"
#include "json/json.h"
#include "packer/atlas.h"

namespace kelvo {

enum class SheetFormat { Hash, Array, Kelvo };

template <>
struct EnumNames<SheetFormat> {
  static constexpr std::pair<const char*, SheetFormat> values[] = {
      {"hash", SheetFormat::Hash}, {"array", SheetFormat::Array}, {"kelvo", SheetFormat::Kelvo}};
};

struct SheetPageInfo {
  std::string image;  // the page's file name, as the description refers to it
  uint32_t width = 0, height = 0;
  std::string version;  // Kelvo's version in `meta`, left out when empty
};

struct SheetJsonExtras {
  std::vector<Json> frame_members;     // empty, or one object per frame appended to its members
  Json meta_members = Json::object();  // appended to `meta`
};

// The frames given are those on this page, in the order to list them. Names
// are expected to be distinct: in the hash and kelvo layouts a later frame of
// the same name would replace the earlier.
Json sheet_json(const std::vector<AtlasFrame>& frames, const SheetPageInfo& page, SheetFormat format,
                const SheetJsonExtras& extras = {});

}  // namespace kelvo
