/*
 * Words the errors raised while decoding JSON and throws them as DecodeError. The two throwing
 * helpers set describe_json's account of the value found before the caller's expectation;
 * expected_variants lists the names an enumeration accepts.
 */
#include "json/codec.h"

namespace kelvo {

std::string describe_json(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(j.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(j.get<uint64_t>()) + "`";
    case Json::value_t::number_float: {
      // The JSON writer gives 0.5 as 0.5, where std::to_string would give 0.500000.
      std::string text = dump_compact(j);
      return "floating point `" + text + "`";
    }
    // The writer adds the quotes and escapes any inside the text.
    case Json::value_t::string: return "string " + dump_compact(j);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

void throw_invalid_type(const Json& j, const std::string& expected) {
  throw DecodeError{"invalid type: " + describe_json(j) + ", expected " + expected};
}

void throw_invalid_value(const Json& j, const std::string& expected) {
  throw DecodeError{"invalid value: " + describe_json(j) + ", expected " + expected};
}

std::string expected_variants(const std::vector<std::string>& names) {
  // One name gives `a`, two give `a` or `b`, three give one of `a`, `b`, `c`.
  if (names.size() == 1) return "`" + names[0] + "`";
  if (names.size() == 2) return "`" + names[0] + "` or `" + names[1] + "`";
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + names[i] + "`";
  }
  return out;
}

}  // namespace kelvo
