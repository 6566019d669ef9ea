/*
 * Writes a packer result as JSON, filling the items object first and then moving it in without a
 * copy.
 */
#include "app/engine_records.h"

namespace kelvo {

Json JsonCodec<PackerResult>::write(const PackerResult& r) {
  Json items = Json::object();
  for (const auto& [name, where] : r.items) items[name] = write_json(where);
  Json o = Json::object();
  o["sprite_sheet"] = r.sprite_sheet;
  o["width"] = r.width;
  o["height"] = r.height;
  o["items"] = std::move(items);
  return o;
}

}  // namespace kelvo
