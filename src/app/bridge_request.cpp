#include "app/bridge_request.h"

namespace kelvo {

namespace {

// The duplicate keys found inside `key`, with paths relative to it.
std::vector<DuplicateKey> duplicates_under(const std::vector<DuplicateKey>& all, const std::string& key) {
  std::vector<DuplicateKey> out;
  for (const auto& d : all)
    if (!d.path.empty() && d.path.front() == key) out.push_back({{d.path.begin() + 1, d.path.end()}, d.key});
  return out;
}

// A top-level key given twice would leave it open which value was meant; the
// reply could even go to the wrong caller when it is "id".
const DuplicateKey* top_level_duplicate(const std::vector<DuplicateKey>& all) {
  for (const auto& d : all)
    if (d.path.empty()) return &d;
  return nullptr;
}

}  // namespace

std::variant<BridgeRequest, BridgeRequestError> read_bridge_request(std::string_view line) {
  std::string error;
  auto parsed = parse_json(line, &error);
  if (!parsed) return BridgeRequestError{"", "invalid request: " + error};
  Json& request = parsed->value;
  if (!request.is_object()) return BridgeRequestError{"", "invalid request: expected a JSON object"};
  if (const DuplicateKey* d = top_level_duplicate(parsed->duplicates))
    return BridgeRequestError{"", "invalid request: duplicate field `" + d->key + "`"};

  auto id = request.find("id");
  std::string id_json = id == request.end() ? "null" : dump_compact(*id);
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string())
    return BridgeRequestError{std::move(id_json), "invalid request: missing \"cmd\""};
  BridgeRequest out;
  out.id_json = std::move(id_json);
  out.command = cmd->get<std::string>();
  auto args = request.find("args");
  out.args = args == request.end() || args->is_null() ? Json::object() : std::move(*args);
  out.arg_duplicates = duplicates_under(parsed->duplicates, "args");
  return out;
}

}  // namespace kelvo
