#include "app/args.h"

namespace kelvo {

const Json* Args::find(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

void Args::fail(const char* key, const std::string& reason) const {
  throw ArgumentError{std::string("invalid args `") + key + "` for command `" + command_ + "`: " + reason};
}

void Args::check_duplicates(const char* key) const {
  for (const DuplicateKey& d : duplicates_) {
    bool top_level = d.path.empty() && d.key == key;
    bool inside = !d.path.empty() && d.path.front() == key;
    if (top_level || inside) fail(key, "duplicate field `" + d.key + "`");
  }
}

}  // namespace kelvo
