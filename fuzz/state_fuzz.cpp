// The state file reader: a state that reads must be written back in a form
// that reads again to the same state (saving must never turn a readable
// state.json into one that no longer opens).
#include <string_view>

#include "fuzz_support.h"
#include "workspace/workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo;
  auto state = parse_workspace_state(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!state.ok()) {
    const ErrorKind kind = state.error().kind();
    if (kind != ErrorKind::Json && kind != ErrorKind::Io) fuzzing::fail("unexpected error kind");
    return 0;
  }
  const std::string written = dump_pretty(write_json(*state));
  auto again = parse_workspace_state(written);
  if (!again.ok())
    fuzzing::fail("a saved state does not read back: " + again.error().display() + "\n" + written);
  if (dump_pretty(write_json(*again)) != written)
    fuzzing::fail("a saved state reads back changed:\n" + written);
  return 0;
}
