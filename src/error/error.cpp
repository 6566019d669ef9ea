/*
 * Builds the texts of a KelvoError from its kind and message. One switch gives the prefix a user
 * reads, the other the bare variant name for diagnostics. The display text is prefix plus message;
 * the JSON form quotes that whole text, while the debug form quotes the message alone.
 */
#include "error/error.h"

#include <cstring>

namespace kelvo {

namespace {

const char* display_prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Image: return "Image error: ";
    case ErrorKind::Io: return "IO error: ";
    case ErrorKind::Database: return "Database error: ";
    case ErrorKind::Json: return "JSON error: ";
    case ErrorKind::InvalidParameter: return "Invalid parameter: ";
    case ErrorKind::Processing: return "Processing error: ";
  }
  // Reached only by a value outside the listed kinds; the message then stands without a prefix.
  return "";
}

// Escapes a text as a JSON / debug string literal body.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned, since a signed char from 0x80 up would be negative and fall under the 0x20
  // test. UTF-8 bytes therefore pass through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Image: return "Image";
    case ErrorKind::Io: return "Io";
    case ErrorKind::Database: return "Database";
    case ErrorKind::Json: return "Json";
    case ErrorKind::InvalidParameter: return "InvalidParameter";
    case ErrorKind::Processing: return "Processing";
  }
  return "";
}

std::string os_message(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may not live in buf.
  return std::string(strerror_r(err, buf, sizeof buf));
}

KelvoError KelvoError::io_errno(int err) { return io(os_message(err)); }

std::string KelvoError::display() const { return display_prefix(kind_) + message_; }

std::string KelvoError::debug() const { return std::string(kind_name(kind_)) + "(" + quoted(message_) + ")"; }

std::string KelvoError::to_json() const { return quoted(display()); }

}  // namespace kelvo
