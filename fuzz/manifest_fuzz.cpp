// The manifest reader and the revert's choice of destinations: whatever the
// manifest says, an accepted destination lies inside the workspace and
// outside its .kelvo folder.
#include <filesystem>
#include <string_view>

#include "app/batch.h"
#include "app/batch_manifest.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo;
  auto manifest = parse_batch_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!manifest.ok()) {
    if (manifest.error().kind() != ErrorKind::Json) fuzzing::fail("unexpected error kind");
    return 0;
  }
  // A workspace that does not exist: every path is judged without touching real files.
  static const std::string root = "/nonexistent-kelvo-fuzz/ws";
  for (const auto& [source, backup] : *manifest) {
    const auto destination = restorable_path(root, source);
    if (!destination) continue;
    const std::filesystem::path path(*destination);
    if (!destination->starts_with(root + "/") || destination->starts_with(root + "/.kelvo/") ||
        *destination == root + "/.kelvo" || path.lexically_normal() != path)
      fuzzing::fail("destination outside the workspace: " + *destination + " from " + source);
  }
  return 0;
}
