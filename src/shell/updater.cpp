#include "shell/updater.h"

#include <glib.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "fileio/fileio.h"
#include "json/json.h"

namespace kelvo::updater {

namespace {

constexpr size_t kMaxDescriptionBytes = 1 << 20;
constexpr size_t kMaxReleaseBytes = size_t{512} << 20;
constexpr size_t kSignatureBlobSize = 2 + 8 + 64;  // algorithm, key id, signature
constexpr size_t kKeyBlobSize = 2 + 8 + 32;         // algorithm, key id, key

KelvoError update_error(std::string message) { return KelvoError::processing(std::move(message)); }

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string hex_id(const uint8_t* id) {
  // minisign prints key ids as the little-endian 64-bit number in upper-case hex.
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  return host.starts_with("127.");
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  text = trim(text);
  std::string_view key_line = text;
  std::string file_text;
  if (text.size() != 56) {
    auto decoded = decode_base64(text);
    if (!decoded) return update_error("The update public key is not valid base64");
    file_text.assign(decoded->begin(), decoded->end());
    auto lines = lines_of(file_text);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) {
      return update_error("The update public key is not a minisign public key");
    }
    key_line = trim(lines[1]);
  }
  auto blob = decode_base64(key_line);
  if (!blob || blob->size() != kKeyBlobSize || (*blob)[0] != 'E' || (*blob)[1] != 'd') {
    return update_error("The update public key is not a minisign Ed25519 public key");
  }
  PublicKey key;
  std::copy_n(blob->begin() + 2, 8, key.key_id.begin());
  std::copy_n(blob->begin() + 10, 32, key.key.begin());
  return key;
}

Status verify_signature(std::span<const uint8_t> data, std::string_view signature, const PublicKey& key) {
  if (!sodium_ready()) return update_error("The signature library could not start");
  auto decoded = decode_base64(trim(signature));
  if (!decoded) return update_error("The update signature is not valid base64");
  std::string text(decoded->begin(), decoded->end());
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: ")) {
    return update_error("The update signature is not a minisign signature");
  }
  auto blob = decode_base64(trim(lines[1]));
  auto global = decode_base64(trim(lines[3]));
  if (!blob || blob->size() != kSignatureBlobSize || !global || global->size() != crypto_sign_BYTES) {
    return update_error("The update signature is malformed");
  }
  // "ED": the signature covers the BLAKE2b-512 hash of the file. The legacy
  // "Ed" form (the raw file) is refused.
  if ((*blob)[0] != 'E' || (*blob)[1] != 'D') {
    return update_error("The update signature does not use the BLAKE2b-512 prehash");
  }
  const uint8_t* key_id = blob->data() + 2;
  const uint8_t* sig = blob->data() + 10;
  if (!std::equal(key.key_id.begin(), key.key_id.end(), key_id)) {
    return update_error("The update was signed with another key (key id " + hex_id(key_id) + ", expected " +
                        hex_id(key.key_id.data()) + ")");
  }
  uint8_t digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(sig, digest, sizeof digest, key.key.data()) != 0) {
    return update_error("The update's signature does not match its content");
  }
  std::string_view comment = lines[2].substr(std::strlen("trusted comment: "));
  std::vector<uint8_t> signed_comment(sig, sig + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return update_error("The update signature's trusted comment was altered");
  }
  return ok_status();
}

Result<VerifiedUpdate> verify_update(std::vector<uint8_t> bytes, std::string_view signature,
                                     std::string_view public_key) {
  KELVO_TRY(PublicKey key, parse_public_key(public_key));
  KELVO_CHECK(verify_signature(bytes, signature, key));
  return VerifiedUpdate(std::move(bytes));
}

std::optional<Version> parse_version(std::string_view text) {
  text = trim(text);
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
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
    if (ec != std::errc()) return std::nullopt;
    p = next;
  }
  if (p != end) return std::nullopt;
  return v;
}

bool is_newer(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  if (!a || !b) return false;
  if (a->numbers != b->numbers) return a->numbers > b->numbers;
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
    if (it == j.end() || it->is_null()) {
      if (required) return update_error(std::string("The release description has no \"") + key + "\"");
      return ok_status();
    }
    if (!it->is_string()) return update_error(std::string("The release description's \"") + key + "\" is not text");
    *out = it->get<std::string>();
    return ok_status();
  };
  Release r;
  KELVO_CHECK(text("version", true, &r.version));
  KELVO_CHECK(text("notes", false, &r.notes));
  KELVO_CHECK(text("pub_date", false, &r.pub_date));
  KELVO_CHECK(text("url", true, &r.url));
  KELVO_CHECK(text("signature", true, &r.signature));
  if (!parse_version(r.version)) return update_error("The release version \"" + r.version + "\" is not a version");
  return r;
}

Status check_url(std::string_view url, bool allow_loopback_http) {
  g_autoptr(GUri) uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri || !g_uri_get_host(uri)) return update_error("Not a valid update address: " + std::string(url));
  std::string scheme = g_uri_get_scheme(uri);
  if (scheme == "https") return ok_status();
  if (scheme == "http" && allow_loopback_http && is_loopback_host(g_uri_get_host(uri))) return ok_status();
  return update_error("Updates are only fetched over https: " + std::string(url));
}

Result<std::vector<uint8_t>> http_get(const std::string& url, bool allow_loopback_http, size_t max_bytes) {
  KELVO_CHECK(check_url(url, allow_loopback_http));
  // The session belongs to this thread's own context, so the blocking calls
  // never touch the GTK main loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  struct PopContext {
    GMainContext* c;
    ~PopContext() {
      g_main_context_pop_thread_default(c);
      g_main_context_unref(c);
    }
  } pop{context};

  g_autoptr(SoupSession) session = soup_session_new_with_options(
      "user-agent", "Kelvo-updater", "timeout", 60u, "idle-timeout", 60u, nullptr);
  g_autoptr(SoupMessage) message = soup_message_new("GET", url.c_str());
  if (!message) return update_error("Not a valid update address: " + url);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GInputStream) stream = soup_session_send(session, message, nullptr, &error);
  if (!stream) return update_error("Could not reach the update server: " + std::string(error->message));
  guint status = soup_message_get_status(message);
  if (status < 200 || status > 299) {
    const char* reason = soup_message_get_reason_phrase(message);
    return update_error("The update server answered " + std::to_string(status) + " " + (reason ? reason : "") +
                        " for " + url);
  }
  g_autofree char* final_url = g_uri_to_string(soup_message_get_uri(message));
  KELVO_CHECK(check_url(final_url, allow_loopback_http));

  std::vector<uint8_t> body;
  uint8_t chunk[1 << 16];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &error);
    if (n < 0) return update_error("The download from the update server failed: " + std::string(error->message));
    if (n == 0) break;
    if (body.size() + static_cast<size_t>(n) > max_bytes) {
      return update_error("The update server sent more than " + std::to_string(max_bytes) + " bytes for " + url);
    }
    body.insert(body.end(), chunk, chunk + n);
  }
  return body;
}

Result<std::optional<Release>> check_for_update(const Config& config) {
  KELVO_TRY(auto body, http_get(config.endpoint, config.allow_loopback_http, kMaxDescriptionBytes));
  KELVO_TRY(Release release, parse_release(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));
  if (!is_newer(release.version, config.current_version)) return std::optional<Release>();
  return std::optional<Release>(std::move(release));
}

Result<VerifiedUpdate> download_verified(const Release& release, const Config& config) {
  KELVO_TRY(auto bytes, http_get(release.url, config.allow_loopback_http, kMaxReleaseBytes));
  if (bytes.empty()) return update_error("The update server sent an empty release");
  return verify_update(std::move(bytes), release.signature, config.public_key);
}

Status install_update(const VerifiedUpdate& update, const std::string& executable) {
  std::string folder = parent_folder(executable);
  if (folder.empty()) folder = ".";
  if (::access(folder.c_str(), W_OK) != 0) {
    return update_error("Cannot install the update: the folder " + folder +
                        " is not writable (Kelvo was installed by a system package or an administrator; "
                        "update it the same way)");
  }
  auto written = write_file_atomic(executable, update.bytes().data(), update.bytes().size());
  if (!written.ok()) return update_error("Cannot install the update: " + written.error().message());
  return ok_status();
}

Status spawn_detached(const std::string& executable, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    return update_error("Could not start " + executable + ": " + error->message);
  }
  return ok_status();
}

}  // namespace kelvo::updater
