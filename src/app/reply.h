// The outcome of one command call: compact JSON text, or an error text.
#pragma once

#include <string>
#include <vector>

#include "error/error.h"
#include "json/codec.h"

namespace kelvo {

struct Reply {
  bool ok = true;
  std::string text;  // JSON value when ok, the error's display text otherwise

  static Reply value(std::string json_text) { return {true, std::move(json_text)}; }
  static Reply error(std::string message) { return {false, std::move(message)}; }
  static Reply error(const KelvoError& e) { return {false, e.display()}; }
};

inline Reply null_reply() { return Reply::value("null"); }

template <class T>
Reply json_reply(const T& value) {
  return Reply::value(dump_compact(write_json(value)));
}

// PNG bytes travel as a JSON array of numbers.
inline Reply bytes_reply(const std::vector<uint8_t>& bytes) { return Reply::value(byte_array_json(bytes)); }

template <class T>
Reply to_reply(const Result<T>& r) {
  if (!r.ok()) return Reply::error(r.error());
  if constexpr (std::is_same_v<T, Unit>) {
    return null_reply();
  } else {
    return json_reply(r.value());
  }
}

}  // namespace kelvo

// KELVO_TRY and KELVO_CHECK for command bodies, which return a Reply: the
// error of a Result-returning expression becomes the error reply, so a body
// reads as the steps it takes instead of a check after each one.
#define KELVO_TRY_REPLY_STEP(tmp, decl, expr)               \
  auto tmp = (expr);                                        \
  if (!tmp.ok()) return ::kelvo::Reply::error(tmp.error()); \
  decl = std::move(tmp).value()
#define KELVO_TRY_REPLY(decl, expr) KELVO_TRY_REPLY_STEP(KELVO_CONCAT(kelvo_try_reply_, __LINE__), decl, expr)
#define KELVO_CHECK_REPLY(expr)                                                             \
  do {                                                                                      \
    auto kelvo_check_reply_ = (expr);                                                       \
    if (!kelvo_check_reply_.ok()) return ::kelvo::Reply::error(kelvo_check_reply_.error()); \
  } while (0)
