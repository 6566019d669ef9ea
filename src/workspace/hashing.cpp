// SHA-256 through libsodium: it is linked for the updater's signatures
// already, and loads at start for a fraction of what libcrypto costs every
// kelvo-cli process (thousands of symbols bound before main).
#include "workspace/hashing.h"

#include <sodium.h>

#include "fileio/fileio.h"

namespace kelvo {

std::string hash_bytes(const void* data, size_t size) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, static_cast<const unsigned char*>(data), size);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (size_t i = 0; i < sizeof digest; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

Result<std::string> hash_file(const std::string& path) {
  KELVO_TRY(auto bytes, read_file(path));
  return hash_bytes(bytes.data(), bytes.size());
}

std::string backup_name(const std::string& hash) { return hash.substr(0, 16) + "_original.png"; }

}  // namespace kelvo
