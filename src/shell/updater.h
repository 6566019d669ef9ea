// Signed self-update: ask the update endpoint for its release description,
// download the release, check its minisign signature against the configured
// public key and only then replace the running executable.
//
// Release description served at the endpoint (JSON):
//   { "version": "1.4.0", "notes": "...", "pub_date": "2027-01-31T12:00:00Z",
//     "url": "https://.../kelvo", "signature": "<base64 of the .minisig file>" }
// "notes" and "pub_date" may be missing or null; other keys are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace kelvo::updater {

struct Config {
  std::string endpoint;
  std::string public_key;  // base64 of the minisign public key file
  std::string current_version;
  // Plain http to 127.0.0.0/8, [::1] or localhost, for tests against a local
  // server. The application never sets it: it accepts https only.
  bool allow_loopback_http = false;
};

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// Release bytes whose signature was checked; only `download_verified` makes one.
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

// "1.4.0" or "v1.4.0-beta.1" as numbers; nullopt for anything else.
struct Version {
  std::array<uint64_t, 3> numbers{};
  std::string pre_release;
};
std::optional<Version> parse_version(std::string_view text);
// Whether `candidate` is a later version than `current` (a pre-release comes
// before its release). Unreadable versions are never newer.
bool is_newer(std::string_view candidate, std::string_view current);

Result<Release> parse_release(std::string_view json_text);

// Refuses anything but https (and loopback http when allowed).
Status check_url(std::string_view url, bool allow_loopback_http);

// GET with a size limit; the final address after redirects must pass
// `check_url` too. Runs on the calling thread (not the GTK main thread).
Result<std::vector<uint8_t>> http_get(const std::string& url, bool allow_loopback_http, size_t max_bytes);

// The release at the endpoint when it is newer than the running version.
Result<std::optional<Release>> check_for_update(const Config& config);

Result<VerifiedUpdate> download_verified(const Release& release, const Config& config);

// Writes the update next to the executable and renames it over it, keeping the
// executable's permission bits. Refuses with a clear error when that folder is
// not writable (a system package's folder).
Status install_update(const VerifiedUpdate& update, const std::string& executable);

// Starts `executable` with `args` as a new, independent process.
Status spawn_detached(const std::string& executable, const std::vector<std::string>& args);

}  // namespace kelvo::updater
