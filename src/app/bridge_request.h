// One request line of the command-line bridge, {"id":ID,"cmd":NAME,"args":{...}},
// read and checked before it reaches the dispatcher.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"

namespace kelvo {

struct BridgeRequest {
  std::string id_json;  // the compact JSON of "id"; "null" when it is missing
  std::string command;
  Json args;  // {} when "args" is missing or null; any other value goes to the dispatcher as sent
  std::vector<DuplicateKey> arg_duplicates;  // duplicate keys inside "args", paths relative to it
};

// A line that is not a request: the error text and, when the line had a
// usable "id", that id's JSON (else empty).
struct BridgeRequestError {
  std::string id_json;
  std::string message;
};

// Reads one line. Text that is not one JSON object, a missing or non-text
// "cmd", and a key given twice at the top level ("id", "cmd", "args") are errors.
std::variant<BridgeRequest, BridgeRequestError> read_bridge_request(std::string_view line);

}  // namespace kelvo
