#include "workspace/hashing.h"

#include <openssl/evp.h>

#include "fileio/fileio.h"

namespace kelvo {

std::string hash_bytes(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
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
