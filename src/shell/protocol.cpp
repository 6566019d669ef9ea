/*
 * Builds both texts by joining strings: values that are already JSON go in unparsed, while error
 * texts and event names are quoted first.
 */
#include "shell/protocol.h"

#include "json/json.h"

namespace kelvo {

std::string reply_envelope(const Reply& reply) {
  if (!reply.ok) return "{\"ok\":false,\"e\":" + json_quote(reply.text) + "}";
  std::string out;
  // The frame takes 15 characters before the value and 1 after it.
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
