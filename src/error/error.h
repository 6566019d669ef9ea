// The single error type of the back end and the result type every fallible
// operation returns. Errors are values: nothing below the command layer throws.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace kelvo {

enum class ErrorKind { Image, Io, Database, Json, InvalidParameter, Processing };

class KelvoError {
 public:
  KelvoError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static KelvoError image(std::string m) { return {ErrorKind::Image, std::move(m)}; }
  static KelvoError io(std::string m) { return {ErrorKind::Io, std::move(m)}; }
  static KelvoError database(std::string m) { return {ErrorKind::Database, std::move(m)}; }
  static KelvoError json(std::string m) { return {ErrorKind::Json, std::move(m)}; }
  static KelvoError invalid_parameter(std::string m) { return {ErrorKind::InvalidParameter, std::move(m)}; }
  static KelvoError processing(std::string m) { return {ErrorKind::Processing, std::move(m)}; }
  // An operating-system failure, described by errno's text.
  static KelvoError io_errno(int err);

  ErrorKind kind() const { return kind_; }
  // The detail after the variant's prefix.
  const std::string& message() const { return message_; }
  // The text the page receives, e.g. "IO error: No such file or directory".
  std::string display() const;
  // Diagnostic form: the variant name and the quoted detail, e.g. Io("...").
  std::string debug() const;
  // The JSON form: one JSON string holding the display text.
  std::string to_json() const;

 private:
  ErrorKind kind_;
  std::string message_;
};

const char* kind_name(ErrorKind kind);
// The operating system's text for an errno value.
std::string os_message(int err);

struct Unit {};

// A value or a KelvoError.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(KelvoError error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const KelvoError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, KelvoError> v_;
};

using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace kelvo

// Propagates the error of a Result-returning expression, else binds its value.
#define KELVO_CONCAT_INNER(a, b) a##b
#define KELVO_CONCAT(a, b) KELVO_CONCAT_INNER(a, b)
#define KELVO_TRY_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                    \
  if (!tmp.ok()) return tmp.error();    \
  decl = std::move(tmp).value()
#define KELVO_TRY(decl, expr) KELVO_TRY_IMPL(KELVO_CONCAT(kelvo_try_, __LINE__), decl, expr)
#define KELVO_CHECK(expr)                                \
  do {                                                   \
    auto kelvo_check_ = (expr);                          \
    if (!kelvo_check_.ok()) return kelvo_check_.error(); \
  } while (0)
