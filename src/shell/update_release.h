// What the update endpoint describes: release versions and how they order,
// and the release record read from the endpoint's JSON.
//
// Release description served at the endpoint:
//   { "version": "1.4.0", "notes": "...", "pub_date": "2027-01-31T12:00:00Z",
//     "url": "https://.../kelvo", "signature": "<base64 of the .minisig file>" }
// "notes" and "pub_date" may be missing or null; other keys are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace kelvo::updater {

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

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

}  // namespace kelvo::updater
