// Minisign signature checks with libsodium: the key file's form, the
// signature file's four lines, the prehashed Ed25519 signature over the
// release and the signature over its trusted comment.
#include "shell/update_signature.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace kelvo::updater {

namespace {

constexpr size_t kSignatureBlobSize = 2 + 8 + 64;  // algorithm, key id, signature
constexpr size_t kKeyBlobSize = 2 + 8 + 32;        // algorithm, key id, key
// The 42-byte key blob encodes to 42 / 3 * 4 = 56 characters with no padding, so this exact length
// tells a bare key line from a whole encoded key file.
constexpr size_t kKeyLineSize = 56;                // base64 of the key blob

KelvoError update_error(std::string message) { return KelvoError::processing(std::move(message)); }

// The static runs sodium_init once, even with several threads calling, and remembers a failure. A
// return of 1 means the library was already initialised, hence the test for >= 0.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The buffer is an upper bound: 56 characters reserve 45 bytes and the final resize cuts that to
// the 42 decoded. CR and LF are skipped. Because an end pointer is passed, libsodium reports
// success even when it stops at a foreign character, so comparing `end` with the end of the text
// is what rejects partly decoded input.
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

// The views point into `text`, which must outlive them. Blank lines in the middle are kept, so
// callers can index by position, while a final newline adds no extra line: "a\nb\n" gives two.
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

// Starts at the last byte, high half first, so the bytes 01 02 03 04 05 06 07 08 print as
// 0807060504030201.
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

}  // namespace

// An encoded key file cannot be mistaken for a bare line: the comment prefix, a newline and the
// key line already make 18 + 1 + 56 = 75 bytes, or 100 base64 characters.
Result<PublicKey> parse_public_key(std::string_view text) {
  text = trim(text);
  std::string_view key_line = text;
  // Declared outside the branch because `key_line` may point into it until the blob is decoded.
  std::string file_text;
  if (text.size() != kKeyLineSize) {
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
  // Keys are marked "Ed" whichever signature form they make; the "ED" that verify_signature asks
  // for appears only in signatures.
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
  // The second signature is 64 bare bytes, without the algorithm and key id that precede the
  // first.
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
  // Compared before any cryptography so that a release signed with a different key gets an error
  // naming both ids, not a plain mismatch.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), key_id)) {
    return update_error("The update was signed with another key (key id " + hex_id(key_id) + ", expected " +
                        hex_id(key.key_id.data()) + ")");
  }
  // The maximum size is 64 bytes, which makes this BLAKE2b-512. The length is an input to BLAKE2b,
  // so a shorter digest would be a different hash, not a prefix of this one.
  uint8_t digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(sig, digest, sizeof digest, key.key.data()) != 0) {
    return update_error("The update's signature does not match its content");
  }
  std::string_view comment = lines[2].substr(std::strlen("trusted comment: "));
  // The second signature covers the first signature's 64 bytes followed by the comment without its
  // prefix, which ties the comment to this release. Trailing spaces in the comment count, so its
  // line is not trimmed.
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
  // Moved only after the check has passed, so the result holds the very bytes that were verified
  // and no second copy is made.
  return VerifiedUpdate(std::move(bytes));
}

}  // namespace kelvo::updater
