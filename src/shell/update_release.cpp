// Release versions (MAJOR.MINOR.PATCH with an optional "v" and pre-release)
// and the release description read from the endpoint's JSON.
#include "shell/update_release.h"

#include <glib.h>

#include <charconv>
#include <string>

#include "json/json.h"

namespace kelvo::updater {

namespace {

KelvoError update_error(std::string message) { return KelvoError::processing(std::move(message)); }

}  // namespace

// Works on a copy because g_strstrip trims in place; the views below point into that copy, so only
// strings copied out of them may leave this function.
std::optional<Version> parse_version(std::string_view text) {
  std::string copy(text);
  text = g_strstrip(copy.data());
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // The first "-" or "+" ends the numbers: "v1.4.0-beta.2+77" gives core "1.4.0" and pre-release
  // "beta.2". In "1.4.0+a-b" the "+" comes first, so the later "-" starts no pre-release.
  size_t cut = text.find_first_of("-+");
  std::string_view core = text.substr(0, cut);
  Version v;
  if (cut != std::string_view::npos && text[cut] == '-') {
    std::string_view rest = text.substr(cut + 1);
    v.pre_release = std::string(rest.substr(0, rest.find('+')));
    if (v.pre_release.empty()) return std::nullopt;
  }
  const char* p = core.data();
  const char* end = core.data() + core.size();
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    if (p == end || !g_ascii_isdigit(*p)) return std::nullopt;
    auto [next, ec] = std::from_chars(p, end, v.numbers[i]);
    // A number too large for its field ends here too, rather than wrapping round.
    if (ec != std::errc()) return std::nullopt;
    p = next;
  }
  if (p != end) return std::nullopt;
  return v;
}

// An unreadable version on either side counts as not newer.
bool is_newer(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  if (!a || !b) return false;
  if (a->numbers != b->numbers) return a->numbers > b->numbers;
  // With equal numbers only a final release beats a pre-release: 1.4.0 is newer than 1.4.0-beta,
  // but 1.4.0-rc is not newer than 1.4.0-beta.
  if (a->pre_release.empty() == b->pre_release.empty()) return false;
  return a->pre_release.empty();
}

Result<Release> parse_release(std::string_view json_text) {
  std::string error;
  auto parsed = parse_json(json_text, &error);
  if (!parsed) return update_error("The release description is not JSON: " + error);
  const Json& j = parsed->value;
  if (!j.is_object()) return update_error("The release description is not a JSON object");
  auto text = [&](const char* key, bool required, std::string* out) -> Status {
    auto it = j.find(key);
    // An explicit null counts as a missing key; an optional one leaves `out` as it was.
    if (it == j.end() || it->is_null()) {
      if (required) return update_error(std::string("The release description has no \"") + key + "\"");
      return ok_status();
    }
    if (!it->is_string())
      return update_error(std::string("The release description's \"") + key + "\" is not text");
    *out = it->get<std::string>();
    return ok_status();
  };
  Release r;
  KELVO_CHECK(text("version", true, &r.version));
  KELVO_CHECK(text("notes", false, &r.notes));
  KELVO_CHECK(text("pub_date", false, &r.pub_date));
  KELVO_CHECK(text("url", true, &r.url));
  KELVO_CHECK(text("signature", true, &r.signature));
  // Refused here, since is_newer would answer a plain false for such a version and hide the bad
  // description.
  if (!parse_version(r.version))
    return update_error("The release version \"" + r.version + "\" is not a version");
  return r;
}

}  // namespace kelvo::updater
