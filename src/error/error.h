// The single error type of the back end and the result type every fallible
// operation returns.
//
// The error rule, for every library of src/:
// - A failure a user or a caller can cause (a missing or damaged file, a bad
//   setting, a full disk, a database error) is a value: the function returns
//   Result<T> (Status when there is no value) and the caller passes it on
//   with KELVO_TRY / KELVO_CHECK, or KELVO_TRY_REPLY in a command body.
// - The engine (downscaler, processor, packer, grid) checks its settings at
//   the boundary and returns Result there (check_downscaler_settings,
//   pad_to_multiple); past that point its steps cannot fail and return plain
//   values.
// - Only these throw: std::bad_alloc when memory runs out (from any
//   allocation; run_guarded in the dispatcher turns it into an error reply);
//   the decoders' DecodeError and ArgumentError (thrown inside src/json and
//   the command layer's argument decoding, caught at that boundary and never
//   let further up); kelvo-cli's UsageError (option checks, caught in its
//   main); and std::logic_error for a programming fault found at start-up (a
//   command registered twice). Nothing else is thrown on purpose: the
//   dispatcher's catch-all is the last guard, not a way to report errors.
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
#define KELVO_TRY_STEP(tmp, decl, expr) \
  auto tmp = (expr);                    \
  if (!tmp.ok()) return tmp.error();    \
  decl = std::move(tmp).value()
#define KELVO_TRY(decl, expr) KELVO_TRY_STEP(KELVO_CONCAT(kelvo_try_, __LINE__), decl, expr)
#define KELVO_CHECK(expr)                                \
  do {                                                   \
    auto kelvo_check_ = (expr);                          \
    if (!kelvo_check_.ok()) return kelvo_check_.error(); \
  } while (0)
