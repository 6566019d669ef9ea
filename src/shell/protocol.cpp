#include "shell/protocol.h"

#include <glib.h>

#include <vector>

#include "json/json.h"

namespace kelvo {

namespace {

// Arrays shorter than this cost nothing worth saving.
constexpr size_t kPackedMinimumText = 4096;

// Reads JSON text of the form [n,n,...] with every n an integer 0-255 as the
// JSON writer prints them. False for anything else.
bool read_byte_array(std::string_view text, std::vector<uint8_t>* bytes) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  bytes->clear();
  bytes->reserve(text.size() / 3);
  size_t i = 1;
  const size_t end = text.size() - 1;
  while (i < end) {
    unsigned value = 0;
    size_t digits = 0;
    while (i < end && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[i - digits] == '0')) return false;
    bytes->push_back(static_cast<uint8_t>(value));
    if (i == end) break;
    if (text[i] != ',') return false;
    ++i;
    if (i == end) return false;
  }
  return !bytes->empty();
}

}  // namespace

std::string reply_envelope(const Reply& reply) {
  if (!reply.ok) return "{\"ok\":false,\"e\":" + json_quote(reply.text) + "}";
  std::vector<uint8_t> bytes;
  if (reply.text.size() >= kPackedMinimumText && read_byte_array(reply.text, &bytes)) {
    // A large array of bytes (PNG previews) travels as base64 and is turned
    // back into the same Array of numbers in the page: a third of the text,
    // and decoding it is far cheaper than JSON.parse of a million numbers.
    g_autofree char* packed = g_base64_encode(bytes.data(), bytes.size());
    return std::string("{\"ok\":true,\"b\":\"") + packed + "\"}";
  }
  std::string out;
  out.reserve(reply.text.size() + 16);
  out += "{\"ok\":true,\"v\":";
  out += reply.text;
  out += '}';
  return out;
}

std::string event_script(std::string_view name, std::string_view payload_json) {
  std::string out = "window.__KELVO_INTERNAL__&&window.__KELVO_INTERNAL__.emit(";
  out += json_quote(name);
  out += ',';
  out += payload_json;
  // `undefined`: the script's value is not sent back.
  out += ");undefined";
  return out;
}

}  // namespace kelvo
