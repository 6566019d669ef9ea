// JSON values, a strict reader that reports duplicate keys, and the writers
// the rest of Kelvo shares.
//
// Shared rules:
// - Objects keep their keys in insertion order, so records are written with
//   their keys in declared order.
// - A 32-bit float is written as the shortest decimal that reads back as the
//   same float (0.8f is written 0.8, 4.0f is written 4.0).
// - Invalid UTF-8 in strings is replaced by U+FFFD when writing.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

using Json = nlohmann::ordered_json;

// A key that occurs twice in one object. `path` holds the keys (and array
// indices, as text) from the root to the object that holds it.
struct DuplicateKey {
  std::vector<std::string> path;
  std::string key;
};

struct ParsedJson {
  Json value;
  std::vector<DuplicateKey> duplicates;
};

// Arrays and objects nested deeper than this are refused by the reader, so
// that no later step (copying, writing, decoding a record) recurses deeper
// than this on text from outside. Kelvo's own records nest a few levels.
inline constexpr size_t kMaxJsonDepth = 128;

// Parses a complete JSON text. Returns the reader's message on a syntax error,
// trailing content other than whitespace, or nesting past kMaxJsonDepth.
std::optional<ParsedJson> parse_json(std::string_view text, std::string* error);

// The JSON value of a float: the double that the float's shortest decimal reads as.
Json float_json(float f);

// Compact text of a value.
std::string dump_compact(const Json& j);
// Pretty text, two-space indent, no trailing newline.
std::string dump_pretty(const Json& j);

// Appends `bytes` as a JSON array of numbers 0-255, e.g. [137,80,78].
void append_byte_array(std::string& out, const uint8_t* bytes, size_t size);
std::string byte_array_json(const std::vector<uint8_t>& bytes);

// A JSON string literal for a text (quotes included).
std::string json_quote(std::string_view text);

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace kelvo
