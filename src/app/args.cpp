/*
 * Looks up a command's arguments and checks them ahead of decoding, with every rejection leaving
 * through one throwing function that names the key and command.
 */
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
    // Paths are relative to the argument object: a repeated top-level key has an empty path, while
    // one nested in `key` has a path starting with it.
    bool top_level = d.path.empty() && d.key == key;
    bool inside = !d.path.empty() && d.path.front() == key;
    if (top_level || inside) fail(key, "duplicate field `" + d.key + "`");
  }
}

bool Args::names_a_path(std::string_view key) {
  return key == "paths" || key.ends_with("Path") || key.ends_with("Paths");
}

void Args::check_path_text(const char* key, const Json& value) const {
  auto has_nul = [](const Json& j) {
    return j.is_string() && j.get_ref<const std::string&>().find('\0') != std::string::npos;
  };
  // Covers a lone string or an array's direct elements, not deeper nesting.
  bool bad = has_nul(value);
  if (value.is_array())
    for (const Json& element : value) bad = bad || has_nul(element);
  if (bad) fail(key, "a path may not contain a NUL character");
}

}  // namespace kelvo
