// The bridge's line reader: any line gives either a request (whose id is
// valid JSON to echo back and whose arguments then decode or fail with the
// argument error) or an error text for the reply line.
#include <string_view>

#include "app/bridge_request.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto read = read_bridge_request(line);
  if (auto* error = std::get_if<BridgeRequestError>(&read)) {
    if (error->message.rfind("invalid request: ", 0) != 0)
      fuzzing::fail("unexpected error: " + error->message);
    // The reply line carries the id and the text; both must make valid JSON.
    const std::string reply = "{\"id\":" + (error->id_json.empty() ? "null" : error->id_json) +
                              ",\"error\":" + json_quote(error->message) + "}";
    std::string parse_error;
    if (!parse_json(reply, &parse_error)) fuzzing::fail("reply is not JSON: " + parse_error);
    return 0;
  }
  auto& request = std::get<BridgeRequest>(read);
  std::string parse_error;
  if (!parse_json(request.id_json, &parse_error)) fuzzing::fail("id is not JSON: " + request.id_json);
  const Command* command = fuzzing::command_bench().table.find(request.command);
  if (command && request.args.is_object())
    fuzzing::decode_arguments(*command, request.args, std::move(request.arg_duplicates));
  return 0;
}
