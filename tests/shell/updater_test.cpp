/*
 * Tests the updater from the signature check up to a replaced and restarted executable, without
 * leaving the machine. A key pair made on the spot signs small fake releases, and a loopback HTTP
 * server on its own thread hands out the release descriptions and files. The full path is
 * check_for_update, then download_verified, then install_update, then spawn_detached; other tests
 * enter it halfway or call one step alone. Failures are told apart by a piece of their message, so
 * rewording an error in the updater can break a test here.
 */
#include "shell/updater.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "json/json.h"
#include "support/test_support.h"

namespace kelvo::updater {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::TempDir;

std::string base64(const void* data, size_t size) {
  // The length sodium reports includes a terminating NUL: 3 input bytes need 5 characters here,
  // and 4 remain after the resize.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}
std::string base64(std::string_view text) { return base64(text.data(), text.size()); }

struct SignOptions {
  // Chooses between signing the BLAKE2b digest of the data and signing the data itself; the tag in
  // the signature line follows this choice.
  bool prehash = true;
  std::string trusted_comment = "timestamp:1765800000\tfile:kelvo\thashed";
};

// A minisign key pair made by the test, and signatures in minisign's format.
struct TestKey {
  uint8_t key_id[8];
  uint8_t public_key[32];
  uint8_t secret_key[64];

  // The id is eight consecutive numbers from the seed, so TestKey(1) gets 1 to 8 and TestKey(9)
  // gets 9 to 16, with no overlap. The key pair itself is random on each run. sodium_init returns
  // 1 when it has already run, hence the check for 0 or more.
  explicit TestKey(uint8_t id_seed) {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key, secret_key);
    for (int i = 0; i < 8; ++i) key_id[i] = static_cast<uint8_t>(id_seed + i);
  }

  // Packs the 2-byte tag, the 8-byte id and the 32-byte key into 42 bytes, which become 56 base64
  // characters without padding.
  std::string key_line() const {
    std::string blob = "Ed";
    blob.append(reinterpret_cast<const char*>(key_id), 8);
    blob.append(reinterpret_cast<const char*>(public_key), 32);
    return base64(blob);
  }
  // The configured form: base64 of the whole public key file.
  std::string public_key_setting() const {
    // The number in the comment line is fixed text and does not follow key_id, so the id that
    // counts is the one inside the key line.
    return base64("untrusted comment: minisign public key: 0102030405060708\n" + key_line() + "\n");
  }

  // The text of a .minisig file for `data`.
  std::string signature_file(std::string_view data, const SignOptions& options) const {
    std::string message(data);
    // The prehashed form signs the 64-byte digest instead of the data. Digest and tag must change
    // together, since the tag tells the reader which message the signature covers.
    if (options.prehash) {
      uint8_t digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                         nullptr, 0);
      message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    uint8_t sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                         secret_key);
    std::string blob = options.prehash ? "ED" : "Ed";
    blob.append(reinterpret_cast<const char*>(key_id), 8);
    blob.append(reinterpret_cast<const char*>(sig), sizeof sig);
    // The second signature covers the first signature followed by the trusted comment. Changing
    // only the comment therefore leaves the file's own signature valid and breaks this one, which
    // is what the altered comment case relies on.
    std::string global_message(reinterpret_cast<const char*>(sig), sizeof sig);
    global_message += options.trusted_comment;
    uint8_t global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const uint8_t*>(global_message.data()),
                         global_message.size(), secret_key);
    return "untrusted comment: signature from minisign secret key\n" + base64(blob) +
           "\ntrusted comment: " + options.trusted_comment + "\n" + base64(global, sizeof global) + "\n";
  }

  std::string sign(std::string_view data, const SignOptions& options = SignOptions()) const {
    return base64(signature_file(data, options));
  }
};

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Replaces the first occurrence of `from` in the signature file's text.
std::string edit_signature(const std::string& file_text, const std::string& from, const std::string& to) {
  // Takes the plain text of the signature file, not its base64 form, and encodes only after the
  // edit. The expectation catches a search text that no longer occurs, which would otherwise leave
  // a case testing something else.
  std::string out = file_text;
  size_t at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  out.replace(at, from.size(), to);
  return base64(out);
}

TEST(UpdateSignature, OnlyAnUntouchedFileSignedByTheConfiguredKeyPasses) {
  const TestKey key(1), other(9);
  const std::string release = "#!/bin/sh\necho new kelvo\n";
  const std::string good_file = key.signature_file(release, {});
  // Returns line n counted from 0, without its newline. Each round moves the start just past the
  // next newline, so the text must have at least n of them.
  auto lines = [&](const std::string& text, int n) {
    size_t start = 0;
    for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
  };
  std::string sig_line = lines(good_file, 1);
  std::string flipped_sig_line = sig_line;
  // Swapping between A and B guarantees a change while the line stays valid base64. Character 20
  // starts at bit 120, so it changes byte 15 of the blob; the signature begins at byte 10.
  flipped_sig_line[20] = flipped_sig_line[20] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"good", release, key.sign(release), nullptr},
      {"tampered file", release + " ", key.sign(release), "does not match its content"},
      {"other key", release, other.sign(release), "signed with another key"},
      {"tampered trusted comment", release, edit_signature(good_file, "file:kelvo", "file:kelvx"),
       "trusted comment was altered"},
      // Character 20 of the line lies in the signature bytes, past algorithm and key id.
      {"tampered signature bytes", release, edit_signature(good_file, sig_line, flipped_sig_line),
       "does not match its content"},
      {"legacy unhashed signature", release, key.sign(release, {.prehash = false}), "BLAKE2b-512 prehash"},
      {"not base64", release, "%%%not base64%%%", "not valid base64"},
      {"not a signature file", release, base64("hello\nworld\n"), "not a minisign signature"},
      {"truncated signature line", release, edit_signature(good_file, sig_line, sig_line.substr(0, 40)),
       "malformed"},
      {"empty", release, "", "not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The verifying key is the same in each case, so a case varies only the data or the signature.
    auto verified = verify_update(bytes_of(c.data), c.signature, key.public_key_setting());
    if (c.error) {
      // This has to be an ASSERT, because the next line reads an error that exists only on
      // failure.
      ASSERT_FALSE(verified.ok());
      EXPECT_NE(verified.error().message().find(c.error), std::string::npos) << verified.error().message();
    } else {
      ASSERT_TRUE(verified.ok()) << verified.error().message();
      EXPECT_EQ(verified->bytes(), bytes_of(release));
    }
  }
}

TEST(UpdateSignature, PublicKeyFormsAndTheConfiguredDefault) {
  const TestKey key(1);
  auto from_file = parse_public_key(key.public_key_setting());
  auto from_line = parse_public_key(key.key_line());
  ASSERT_TRUE(from_file.ok());
  ASSERT_TRUE(from_line.ok());
  EXPECT_EQ(from_file->key, from_line->key);
  EXPECT_EQ(key.public_key_setting().size(), 152u);
  for (const char* bad : {"", "not a key", "dW50cnVzdGVk"}) EXPECT_FALSE(parse_public_key(bad).ok()) << bad;
}

TEST(UpdateVersions, OnlyLaterVersionsAreNewer) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"1.3.1", "1.3.0", true},      {"1.4.0", "1.3.9", true},       {"2.0.0", "1.99.99", true},
      {"v1.10.0", "1.9.0", true},    {"1.3.0", "1.3.0", false},      {"1.2.9", "1.3.0", false},
      {"1.3.0", "1.3.0-beta", true}, {"1.3.0-beta", "1.3.0", false}, {"1.3", "1.2.0", false},
      {"1.3.0.1", "1.2.0", false},   {"x.y.z", "1.2.0", false},      {"", "1.2.0", false},
      {"1.4.0-", "1.3.0", false},    {"01.4.0", "1.3.0", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

// Version, url and signature are required, while notes and pub_date may be left out. Null notes
// become an empty string, and unknown keys are ignored. A version that is present but unreadable
// fails the whole description.
TEST(UpdateDescription, RequiredKeysAndTypes) {
  auto full = parse_release(
      R"({"version":"1.4.0","notes":"Faster","pub_date":"2027-01-01T00:00:00Z","url":"https://x/k","signature":"s","extra":1})");
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->version, "1.4.0");
  EXPECT_EQ(full->notes, "Faster");
  EXPECT_EQ(full->url, "https://x/k");
  auto minimal = parse_release(R"({"version":"1.4.0","notes":null,"url":"https://x/k","signature":"s"})");
  ASSERT_TRUE(minimal.ok());
  EXPECT_EQ(minimal->notes, "");
  for (const char* bad :
       {"[]", "{", R"({"url":"https://x","signature":"s"})", R"({"version":"1.4.0","url":"https://x"})",
        R"({"version":"soon","url":"https://x","signature":"s"})",
        R"({"version":"1.4.0","url":7,"signature":"s"})"}) {
    EXPECT_FALSE(parse_release(bad).ok()) << bad;
  }
}

// The permission for plain http covers loopback hosts only and must match the whole host:
// 127.0.0.1.example.org merely starts like one and is refused. It opens no other scheme either, as
// the file address shows.
TEST(UpdateAddresses, HttpsOnlyUnlessLoopbackIsAllowed) {
  struct Case {
    const char* url;
    bool loopback_allowed;
    bool ok;
  } cases[] = {
      {"https://updates.kelvo.org/kelvo/updates/latest.json", false, true},
      {"http://updates.kelvo.org/kelvo/updates/latest.json", false, false},
      {"http://127.0.0.1:8080/x", false, false},
      {"http://127.0.0.1:8080/x", true, true},
      {"http://localhost/x", true, true},
      {"http://[::1]:81/x", true, true},
      {"http://example.org/x", true, false},
      {"http://127.0.0.1.example.org/x", true, false},
      {"file:///etc/passwd", true, false},
      {"ftp://updates.kelvo.org/x", false, false},
      {"not a url", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_url(c.url, c.loopback_allowed).ok(), c.ok) << c.url;
}

// A minimal HTTP/1.1 server on 127.0.0.1 for the length of one test. Every
// response closes its connection. A response can also announce more than it
// sends, send its body a byte at a time, or stay open after it.
class LoopbackServer {
 public:
  // The tests fill this by position, as in {200, release, "", 0, milliseconds(40)}, so a new field
  // belongs at the end.
  struct Response {
    int status = 200;
    std::string body;
    std::string location;
    size_t announced = 0;  // Content-Length when larger than the body
    std::chrono::milliseconds byte_gap{0};
    bool hang = false;
  };

  // Port 0 lets the system pick a free port, and getsockname reads back which one it was.
  // Listening starts before the thread does, so a client can connect as soon as the constructor
  // returns, even if accept has not been reached yet.
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set first so that the trickling and hanging loops in serve end by themselves. The
  // shutdown then wakes a thread blocked in accept, and without these two steps the join could
  // wait forever.
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The server thread is already running when the tests add routes, so the map is changed under
  // the lock. Adding a path again replaces its response.
  void route(const std::string& path, Response r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  int requests() const { return requests_.load(); }

 private:
  // Handles one connection at a time, so a response that is held open delays the next client.
  // Paths without a route get the 404 set up as the default.
  void serve() {
    while (!stop_) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buf[4096];
      // A request can arrive in several pieces, so reading goes on until the blank line that ends
      // the headers. A request body is not looked at.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      ++requests_;
      // The path lies between the first two spaces: in "GET /bin HTTP/1.1" they are at 3 and 8, so
      // 4 characters are taken from position 4. A request without a space gives an empty path and
      // so a 404.
      size_t sp1 = request.find(' ');
      size_t sp2 = request.find(' ', sp1 + 1);
      std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
      Response r{404, "not found", ""};
      {
        // The response is copied out so that the lock is not held during a slow send, which would
        // block route.
        std::lock_guard lock(mutex_);
        if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
      }
      // An announced size above the body's makes the client expect more than it gets: 3000
      // announced and 1000 sent looks like a cut connection once the socket closes.
      std::string head = "HTTP/1.1 " + std::to_string(r.status) +
                         " X\r\nContent-Length: " + std::to_string(std::max(r.announced, r.body.size())) +
                         "\r\nConnection: close\r\n";
      if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
      head += "\r\n";
      bool open = send_all(client, head);
      if (r.byte_gap.count() == 0) {
        open = open && send_all(client, r.body);
      } else {
        // The loop stops at the first failed send, which is how a client that gave up on a
        // trickling body frees the server for the next case.
        for (size_t i = 0; open && !stop_ && i < r.body.size(); ++i) {
          open = send_all(client, r.body.substr(i, 1));
          std::this_thread::sleep_for(r.byte_gap);
        }
      }
      // Held open until the client gives up or the test ends.
      while (r.hang && open && !stop_) {
        // The 20 millisecond timeout brings the loop back to look at stop_. Once the client closes
        // its end, poll reports the socket as readable and recv returns 0, which ends the wait.
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
          char b;
          open = ::recv(client, &b, 1, 0) > 0;
        }
      }
      ::close(client);
    }
  }

  static bool send_all(int client, const std::string& data) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the whole test process. A partial send counts as failure too.
    return ::send(client, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }

  int fd_ = -1;
  int port_ = 0;
  // Set by the test's thread and read by the server thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::thread thread_;
};

std::string release_json(const std::string& version, const std::string& url, const std::string& signature) {
  Json j = Json::object();
  j["version"] = version;
  j["notes"] = "Sharper edges";
  j["pub_date"] = "2027-01-31T12:00:00Z";
  j["url"] = url;
  j["signature"] = signature;
  return dump_compact(j);
}

std::string read_text(const fs::path& p) {
  // A file that does not exist reads as empty text, and the restart test depends on that while it
  // waits for the marker.
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UpdateFromServer, SignedReleaseReplacesTheExecutableAndRestartRunsTheNewOne) {
  TempDir dir;
  const fs::path exe = fs::path(dir.path()) / "kelvo";
  const fs::path marker = fs::path(dir.path()) / "started";
  { std::ofstream(exe) << "#!/bin/sh\necho old > '" << marker.string() << "'\n"; }
  fs::permissions(exe, fs::perms(0755));
  struct stat before {};
  ::stat(exe.c_str(), &before);

  const TestKey key(1);
  // The new script writes its arguments to the marker, so one file shows both which version ran
  // and that the arguments reached it.
  const std::string release = "#!/bin/sh\necho \"new $*\" > '" + marker.string() + "'\n";
  LoopbackServer server;
  server.route("/kelvo/releases/kelvo-1.4.0", {200, release, ""});
  server.route(
      "/kelvo/updates/latest.json",
      {200, release_json("1.4.0", server.url("/kelvo/releases/kelvo-1.4.0"), key.sign(release)), ""});
  Config config{server.url("/kelvo/updates/latest.json"), key.public_key_setting(), "1.3.0", true};

  auto found = check_for_update(config);
  ASSERT_TRUE(found.ok()) << found.error().message();
  // Success with an empty optional means that nothing newer is offered, so both layers are checked
  // before the double dereference below.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.4.0");
  EXPECT_EQ((*found)->notes, "Sharper edges");

  auto update = download_verified(**found, config);
  ASSERT_TRUE(update.ok()) << update.error().message();
  ASSERT_TRUE(install_update(*update, exe.string()).ok());

  struct stat after {};
  ::stat(exe.c_str(), &after);
  // A rename puts a new file under the old name, which shows as a changed inode number.
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a rename, not rewritten in place";
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(read_text(exe), release);
  // Only the executable may be left at this point; the marker does not exist until the script is
  // started below.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no leftovers";

  ASSERT_TRUE(spawn_detached(exe.string(), {"--again"}).ok());
  // The new process runs on its own, so the marker is polled for up to 200 times 20 milliseconds,
  // about 4 seconds. Waiting for text rather than for the file matters, since the shell creates
  // the file before echo writes to it.
  for (int i = 0; i < 200 && read_text(marker).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_text(marker), "new --again\n");
}

TEST(UpdateFromServer, NothingNewerOrBadReleasesInstallNothing) {
  const TestKey key(1), other(9);
  const std::string release = "new build";
  LoopbackServer server;
  server.route("/bin", {200, release, ""});
  server.route("/same.json", {200, release_json("1.3.0", server.url("/bin"), key.sign(release)), ""});
  server.route("/forged.json", {200, release_json("1.4.0", server.url("/bin"), other.sign(release)), ""});
  server.route("/missing.json", {200, release_json("1.4.0", server.url("/gone"), key.sign(release)), ""});
  server.route("/away.json", {200, release_json("1.4.0", server.url("/redirect"), key.sign(release)), ""});
  // The description itself is fine here; the download's redirect leads to a plain http host that
  // is not loopback, so the address rule has to be applied to redirect targets as well.
  server.route("/redirect", {302, "", "http://example.org/bin"});
  // A relative Location is resolved against the server that sent it, so this leads to /same.json.
  server.route("/hop.json", {302, "", "/same.json"});
  server.route("/broken.json", {200, "{not json", ""});
  auto config_for = [&](const std::string& path) {
    return Config{server.url(path), key.public_key_setting(), "1.3.0", true};
  };

  auto same = check_for_update(config_for("/same.json"));
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->has_value());
  auto hop = check_for_update(config_for("/hop.json"));
  ASSERT_TRUE(hop.ok()) << hop.error().message();
  EXPECT_FALSE(hop->has_value());
  EXPECT_FALSE(check_for_update(config_for("/broken.json")).ok());
  EXPECT_FALSE(check_for_update(config_for("/nothing-here.json")).ok());

  struct Case {
    const char* description;
    const char* error;
  } cases[] = {
      {"/forged.json", "signed with another key"},
      {"/missing.json", "answered 404"},
      {"/away.json", "only fetched over https"},
  };
  for (const auto& c : cases) {
    auto found = check_for_update(config_for(c.description));
    // Even the forged release is offered at this stage, because the signature is checked only
    // after the download.
    ASSERT_TRUE(found.ok() && found->has_value()) << c.description;
    auto update = download_verified(**found, config_for(c.description));
    ASSERT_FALSE(update.ok()) << c.description;
    EXPECT_NE(update.error().message().find(c.error), std::string::npos) << update.error().message();
  }

  // The application's own configuration never talks plain http, even to loopback.
  int before = server.requests();
  // The last field forbids loopback http. The unchanged request count shows that the address was
  // refused before any request went out.
  Config release_build{server.url("/same.json"), key.public_key_setting(), "1.3.0", false};
  EXPECT_FALSE(check_for_update(release_build).ok());
  EXPECT_EQ(server.requests(), before);
}

TEST(UpdateFromServer, CutOffTricklingSilentAndUnreachableDownloadsEndWithTheirReason) {
  using std::chrono::milliseconds;
  const TestKey key(1);
  const std::string release(3000, 'k');
  LoopbackServer server;
  server.route("/cut", {200, release.substr(0, 1000), "", release.size()});
  // Sending all 3000 bytes at this pace would take about two minutes, far beyond the limit of 1200
  // milliseconds.
  server.route("/trickle", {200, release, "", 0, milliseconds(40)});
  server.route("/silent", {200, release.substr(0, 10), "", release.size(), milliseconds(0), true});
  std::string unreachable;
  {
    // The server is gone at the end of this block, so its address is well formed but nothing
    // listens there.
    LoopbackServer gone;
    unreachable = gone.url("/bin");
  }
  Config config{server.url("/latest.json"), key.public_key_setting(), "1.3.0", true};
  // The first limit covers the whole download, the second the silence between two arrivals.
  config.timeouts = {milliseconds(1200), milliseconds(400)};

  struct Case {
    std::string url;
    const char* error;
  } cases[] = {
      {server.url("/cut"), "The download was interrupted: 1000 of 3000 bytes arrived"},
      // A byte every 40 ms never stalls, so only the whole-download deadline ends it.
      {server.url("/trickle"), "The download took longer than 1200 milliseconds and was stopped"},
      {server.url("/silent"), "The update server sent nothing for 400 milliseconds"},
      {unreachable, "Could not reach the update server"},
  };
  for (const auto& c : cases) {
    // The signature fits the full release, so each failure comes from the transfer and not from
    // verification.
    Release offered{"1.4.0", "", "", c.url, key.sign(release)};
    auto update = download_verified(offered, config);
    ASSERT_FALSE(update.ok()) << c.url;
    EXPECT_NE(update.error().message().find(c.error), std::string::npos) << update.error().message();
  }
}

TEST(UpdateInstall, RefusesAFolderItCannotWriteAndLeavesTheExecutable) {
  TempDir dir;
  // The child may run as another user, who must be able to pass through this folder to reach the
  // one being tested.
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path folder = fs::path(dir.path()) / "system";
  fs::create_directories(folder);
  const fs::path exe = folder / "kelvo";
  std::ofstream(exe) << "old";
  const TestKey key(1);
  auto update = verify_update(bytes_of("new"), key.sign("new"), key.public_key_setting());
  ASSERT_TRUE(update.ok());
  // Replacing a file by rename needs write permission on its folder, so taking that away blocks
  // the install whatever the file's own mode is.
  fs::permissions(folder, fs::perms(0555));

  // Root writes anywhere, so the attempt runs as an unprivileged user.
  pid_t child = fork();
  if (child == 0) {
    // The group is dropped first, because a process that has given up root can no longer change
    // its group. Exit code 3 marks a failed drop, apart from the 1 of a wrong install result.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    auto installed = install_update(*update, exe.string());
    bool clear = !installed.ok() && installed.error().message().find("is not writable") != std::string::npos;
    // _exit ends the child without running destructors, so its copy of TempDir does not delete the
    // folder that the parent still uses.
    _exit(clear ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Write permission comes back before the assertions, so that the temporary folder can be removed
  // even when one of them fails.
  fs::permissions(folder, fs::perms(0755));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_text(exe), "old");
}

}  // namespace
}  // namespace kelvo::updater
