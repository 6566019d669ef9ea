// The fast PNG reader against libpng on mutated PNGs: whatever the fast
// reader decodes, libpng must decode to the same pixels; whatever it
// declines must be left byte for byte as it was (libpng then reads it).
// The whole PNG path runs too, for crashes and the memory limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/decoders.h"
#include "codec/png_fast.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo;
  const std::vector<uint8_t> original(data, data + size);
  std::vector<uint8_t> bytes = original;
  auto fast = decode_png_fast(bytes.data(), bytes.size());
  if (!fast) {
    if (bytes != original) fail("the fast reader declined but left the bytes changed");
  } else {
    auto reference = decode_png_with_libpng(original.data(), original.size());
    if (!reference.ok()) fail("the fast reader decoded a file libpng rejects");
    if (!same_pixels(*fast, *reference)) fail("the fast reader and libpng disagree on the pixels");
  }
  bytes = original;
  auto full = decode_png_bytes(bytes.data(), bytes.size());
  if (full.ok() && full->byte_size() > kMaxDecodedBytes) fail("decoded past the memory limit");
  return 0;
}
