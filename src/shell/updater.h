// Signed self-update: ask the update endpoint for its release description,
// download the release, check its minisign signature against the configured
// public key and only then replace the running executable. The steps live in
// update_release (what is offered), update_http (fetching), update_signature
// (trusting) and update_install (replacing); this is the order they run in.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "error/error.h"
#include "shell/update_http.h"
#include "shell/update_install.h"
#include "shell/update_release.h"
#include "shell/update_signature.h"

namespace kelvo::updater {

// How long one fetch may take. The application uses these values; tests
// shorten them so that a trickling server is given up on in a second.
struct Timeouts {
  std::chrono::milliseconds deadline = std::chrono::minutes(10);
  std::chrono::milliseconds stall = std::chrono::seconds(60);
};

struct Config {
  std::string endpoint;
  std::string public_key;  // base64 of the minisign public key file
  std::string current_version;
  // Plain http to 127.0.0.0/8, [::1] or localhost, for tests against a local
  // server. The application never sets it: it accepts https only.
  bool allow_loopback_http = false;
  Timeouts timeouts{};
};

// The release at the endpoint when it is newer than the running version.
Result<std::optional<Release>> check_for_update(const Config& config);

Result<VerifiedUpdate> download_verified(const Release& release, const Config& config);

}  // namespace kelvo::updater
