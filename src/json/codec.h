// One codec per record: a record states its fields once (KELVO_RECORD) and is
// then read from and written to JSON by the templates below.
//
// Reading rules, shared by every record:
// - a record is a JSON object with its keys in any order, or a JSON array of
//   its field values in declared order;
// - unknown keys are ignored; a std::optional field may be missing or null;
//   any other missing field is an error naming it ("missing field `x`");
// - integers are range-checked for their stored width; floats accept integers.
// Writing gives every key in declared order, absent optionals as null.
// Errors are thrown as DecodeError and caught at the argument or file boundary.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json.h"

namespace kelvo {

struct DecodeError {
  std::string message;
};

// How a JSON value is described in a type error, e.g. `integer `-1``.
std::string describe_json(const Json& j);
[[noreturn]] void throw_invalid_type(const Json& j, const std::string& expected);
[[noreturn]] void throw_invalid_value(const Json& j, const std::string& expected);

template <class T, class Enable = void>
struct JsonCodec;

template <class T>
T read_json(const Json& j) {
  return JsonCodec<T>::read(j);
}
template <class T>
Json write_json(const T& v) {
  return JsonCodec<T>::write(v);
}

template <>
struct JsonCodec<bool> {
  static bool read(const Json& j) {
    if (!j.is_boolean()) throw_invalid_type(j, "a boolean");
    return j.get<bool>();
  }
  static Json write(bool v) { return Json(v); }
};

template <class T>
struct IntName;
template <>
struct IntName<uint8_t> {
  static constexpr const char* value = "u8";
};
template <>
struct IntName<uint32_t> {
  static constexpr const char* value = "u32";
};
template <>
struct IntName<uint64_t> {
  static constexpr const char* value = "u64";
};
template <>
struct IntName<int64_t> {
  static constexpr const char* value = "i64";
};

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static T read(const Json& j) {
    const char* name = IntName<T>::value;
    if (j.is_number_unsigned()) {
      uint64_t v = j.get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) throw_invalid_value(j, name);
      return static_cast<T>(v);
    }
    if (j.is_number_integer()) {
      int64_t v = j.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0 || static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          throw_invalid_value(j, name);
      } else {
        if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<int64_t>(std::numeric_limits<T>::max()))
          throw_invalid_value(j, name);
      }
      return static_cast<T>(v);
    }
    throw_invalid_type(j, name);
  }
  static Json write(T v) { return Json(v); }
};

template <>
struct JsonCodec<float> {
  static float read(const Json& j) {
    if (!j.is_number()) throw_invalid_type(j, "f32");
    // A number beyond the float range would become infinity, which JSON
    // cannot hold: the record would be written back as null and no longer read.
    const double d = j.get<double>();
    if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max())))
      throw_invalid_value(j, "f32");
    return static_cast<float>(d);
  }
  static Json write(float v) { return float_json(v); }
};

template <>
struct JsonCodec<std::string> {
  static std::string read(const Json& j) {
    if (!j.is_string()) throw_invalid_type(j, "a string");
    return j.get<std::string>();
  }
  static Json write(const std::string& v) { return Json(v); }
};

template <class T>
struct JsonCodec<std::optional<T>> {
  static std::optional<T> read(const Json& j) {
    if (j.is_null()) return std::nullopt;
    return read_json<T>(j);
  }
  static Json write(const std::optional<T>& v) { return v ? write_json<T>(*v) : Json(nullptr); }
};

template <class T>
struct JsonCodec<std::vector<T>> {
  static std::vector<T> read(const Json& j) {
    if (!j.is_array()) throw_invalid_type(j, "a sequence");
    std::vector<T> out;
    out.reserve(j.size());
    for (const auto& e : j) out.push_back(read_json<T>(e));
    return out;
  }
  static Json write(const std::vector<T>& v) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(write_json<T>(e));
    return a;
  }
};

template <class T, size_t N>
struct JsonCodec<std::array<T, N>> {
  static std::array<T, N> read(const Json& j) {
    std::string expected = "an array of length " + std::to_string(N);
    if (!j.is_array()) throw_invalid_type(j, expected);
    if (j.size() != N)
      throw DecodeError{"invalid length " + std::to_string(j.size()) + ", expected " + expected};
    std::array<T, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = read_json<T>(j[i]);
    return out;
  }
  static Json write(const std::array<T, N>& v) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(write_json<T>(e));
    return a;
  }
};

// A map with text keys, written in ascending key order.
template <class T>
struct JsonCodec<std::map<std::string, T>> {
  static std::map<std::string, T> read(const Json& j) {
    if (!j.is_object()) throw_invalid_type(j, "a map");
    std::map<std::string, T> out;
    for (const auto& [k, v] : j.items()) out[k] = read_json<T>(v);
    return out;
  }
  static Json write(const std::map<std::string, T>& m) {
    Json o = Json::object();
    for (const auto& [k, v] : m) o[k] = write_json<T>(v);
    return o;
  }
};

// ---- records ----

template <class T, class M>
struct Field {
  const char* name;
  M T::*member;
};

template <class T, class M>
constexpr Field<T, M> field(const char* name, M T::*member) {
  return {name, member};
}

template <class T>
struct RecordFields;

template <class T>
concept JsonRecord = requires {
  RecordFields<T>::fields();
};

template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <JsonRecord T>
struct JsonCodec<T> {
  static T read(const Json& j) {
    constexpr auto fields = RecordFields<T>::fields();
    constexpr size_t count = std::tuple_size_v<decltype(fields)>;
    T out{};
    if (j.is_object()) {
      std::apply([&](const auto&... f) { (read_key(j, out, f), ...); }, fields);
      return out;
    }
    if (j.is_array()) {
      if (j.size() > count)
        throw DecodeError{"invalid length " + std::to_string(j.size()) + ", expected struct " +
                          RecordFields<T>::name + " with " + std::to_string(count) + " elements"};
      size_t index = 0;
      std::apply([&](const auto&... f) { (read_element(j, index++, out, f), ...); }, fields);
      return out;
    }
    throw_invalid_type(j, std::string("struct ") + RecordFields<T>::name);
  }

  static Json write(const T& v) {
    Json o = Json::object();
    std::apply([&](const auto&... f) { ((o[f.name] = write_json(v.*(f.member))), ...); },
               RecordFields<T>::fields());
    return o;
  }

 private:
  template <class M>
  static void read_key(const Json& j, T& out, const Field<T, M>& f) {
    auto it = j.find(f.name);
    if (it == j.end()) {
      if constexpr (IsOptional<M>::value) {
        out.*(f.member) = std::nullopt;
        return;
      } else {
        throw DecodeError{std::string("missing field `") + f.name + "`"};
      }
    }
    out.*(f.member) = read_json<M>(*it);
  }
  template <class M>
  static void read_element(const Json& j, size_t index, T& out, const Field<T, M>& f) {
    if (index >= j.size()) {
      if constexpr (IsOptional<M>::value) {
        out.*(f.member) = std::nullopt;
        return;
      } else {
        constexpr size_t count = std::tuple_size_v<decltype(RecordFields<T>::fields())>;
        throw DecodeError{"invalid length " + std::to_string(j.size()) + ", expected struct " +
                          RecordFields<T>::name + " with " + std::to_string(count) + " elements"};
      }
    }
    out.*(f.member) = read_json<M>(j[index]);
  }
};

#define KELVO_RECORD(Type, ...)                                             \
  template <>                                                               \
  struct RecordFields<Type> {                                               \
    static constexpr const char* name = #Type;                              \
    static constexpr auto fields() { return std::make_tuple(__VA_ARGS__); } \
  }

// ---- enumerations written as strings ----

template <class E>
struct EnumNames;

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires {
  EnumNames<E>::values;
};

std::string expected_variants(const std::vector<std::string>& names);

template <JsonEnum E>
struct JsonCodec<E> {
  static E read(const Json& j) {
    if (!j.is_string()) throw_invalid_type(j, "a string");
    const std::string s = j.get<std::string>();
    std::vector<std::string> names;
    for (const auto& [name, value] : EnumNames<E>::values) {
      if (s == name) return value;
      names.push_back(name);
    }
    throw DecodeError{"unknown variant `" + s + "`, expected " + expected_variants(names)};
  }
  static Json write(E v) {
    for (const auto& [name, value] : EnumNames<E>::values)
      if (value == v) return Json(name);
    return Json(nullptr);
  }
};

// Reads a record from a complete JSON text, as for files on disk: a syntax
// error, a duplicate key or a decoding error is returned as the message.
template <class T>
std::optional<T> read_json_text(std::string_view text, std::string* error) {
  auto parsed = parse_json(text, error);
  if (!parsed) return std::nullopt;
  if (!parsed->duplicates.empty()) {
    *error = "duplicate field `" + parsed->duplicates.front().key + "`";
    return std::nullopt;
  }
  try {
    return read_json<T>(parsed->value);
  } catch (const DecodeError& e) {
    *error = e.message;
    return std::nullopt;
  }
}

}  // namespace kelvo

namespace kelvo {
// A unit result, written as JSON null.
template <>
struct JsonCodec<std::nullptr_t> {
  static Json write(std::nullptr_t) { return Json(nullptr); }
};
}  // namespace kelvo
