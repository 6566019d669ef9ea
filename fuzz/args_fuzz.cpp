// The argument decoder: "COMMAND\nARGS" → the command's arguments decoded as
// the dispatcher decodes them. Anything but an accepted call or the argument
// error ("invalid args `key` for command `name`: ...") is a finding.
#include <string_view>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const Command* command = fuzzing::command_bench().table.find(input.substr(0, newline));
  if (!command) return 0;
  std::string error;
  auto parsed = parse_json(input.substr(newline + 1), &error);
  if (!parsed || !parsed->value.is_object()) return 0;
  fuzzing::decode_arguments(*command, parsed->value, parsed->duplicates);
  return 0;
}
