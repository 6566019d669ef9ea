// Decoding of a command's argument object, in the command table's order.
// The first bad argument stops decoding with the bridge's argument error:
// "invalid args `key` for command `name`: reason".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace kelvo {

struct ArgumentError {
  std::string message;
};

class Args {
 public:
  // `duplicates` are the duplicate keys found inside `args`, with paths
  // relative to it.
  Args(std::string command, const Json& args, std::vector<DuplicateKey> duplicates)
      : command_(std::move(command)), args_(args), duplicates_(std::move(duplicates)) {}

  template <class T>
  T required(const char* key) const {
    const Json* value = find(key);
    if (!value) fail(key, "command " + command_ + " missing required key " + key);
    return decode<T>(key, *value);
  }

  // Absent when the key is missing or null.
  template <class T>
  std::optional<T> optional(const char* key) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    return decode<T>(key, *value);
  }

  const std::string& command() const { return command_; }

 private:
  const Json* find(const char* key) const;
  [[noreturn]] void fail(const char* key, const std::string& reason) const;

  template <class T>
  T decode(const char* key, const Json& value) const {
    check_duplicates(key);
    if (names_a_path(key)) check_path_text(key, value);
    try {
      return read_json<T>(value);
    } catch (const DecodeError& e) {
      fail(key, e.message);
    }
  }
  void check_duplicates(const char* key) const;
  // Arguments that name files ("inputPath", "paths", "inputPaths", ...): a NUL
  // character would silently cut the path where the system reads it.
  static bool names_a_path(std::string_view key);
  void check_path_text(const char* key, const Json& value) const;

  std::string command_;
  const Json& args_;
  std::vector<DuplicateKey> duplicates_;
};

}  // namespace kelvo
