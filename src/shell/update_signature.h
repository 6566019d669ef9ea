// Minisign signatures of releases: the configured public key, the check of a
// release's signature, and the type that only a passed check can make.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace kelvo::updater {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// Release bytes whose signature was checked; only `verify_update` makes one.
class VerifiedUpdate {
 public:
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  friend Result<VerifiedUpdate> verify_update(std::vector<uint8_t> bytes, std::string_view signature,
                                              std::string_view public_key);
  explicit VerifiedUpdate(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<uint8_t> bytes_;
};

// Accepts the base64 of a whole minisign public key file (comment line and
// key line) or the bare key line.
Result<PublicKey> parse_public_key(std::string_view text);

// Checks a minisign signature (base64 of the .minisig file, as in the release
// description): Ed25519 over the BLAKE2b-512 hash of the data made by the
// configured key, and the signature over the trusted comment.
Status verify_signature(std::span<const uint8_t> data, std::string_view signature, const PublicKey& key);

Result<VerifiedUpdate> verify_update(std::vector<uint8_t> bytes, std::string_view signature,
                                     std::string_view public_key);

}  // namespace kelvo::updater
