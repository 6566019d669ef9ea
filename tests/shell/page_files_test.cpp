/*
 * Checks the helpers that serve the page and talk to it: which file answers a request path, which
 * MIME type it gets, and what text carries a reply or an event. The path and MIME tests walk
 * tables of inputs, with a set of names standing in for the file system. The envelope tests mostly
 * compare whole output strings, so a change in key order or spacing fails them too.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <set>

#include "json/json.h"
#include "shell/assets.h"
#include "shell/protocol.h"

namespace kelvo {
namespace {

TEST(PageFiles, RequestPathsFallBackToHtmlThenIndex) {
  const std::set<std::string> files{"/index.html", "/app.js", "/about.html", "/icons/a.svg"};
  auto exists = [&](const std::string& p) { return files.count(p) > 0; };
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/app.js", "/app.js"},
      {"/icons/a.svg", "/icons/a.svg"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/no/such/thing", "/index.html"},
      {"/app.js/", "/index.html"},
      {"app.js", "/app.js"},
      // Climbing out never reaches anything but the page itself.
      {"/../app.js", "/index.html"},
      {"/icons/../../about", "/index.html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_asset(c.request, exists), std::optional<std::string>(c.served)) << c.request;
  }
  // With no index page to fall back on, the lookup ends in nullopt instead of a path.
  EXPECT_EQ(resolve_asset("/x", [](const std::string&) { return false; }), std::nullopt);
}

TEST(PageFiles, MimeTypesComeFromAFixedTable) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/APP.JS", "text/javascript; charset=utf-8"},
      {"/app.css", "text/css; charset=utf-8"},
      {"/icon.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/a.exe", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

TEST(Envelope, CarriesValuesUnchangedAndErrorsAsQuotedText) {
  EXPECT_EQ(reply_envelope(Reply::value("null")), R"({"ok":true,"v":null})");
  EXPECT_EQ(reply_envelope(Reply::value("[137,80]")), R"({"ok":true,"v":[137,80]})");
  EXPECT_EQ(reply_envelope(Reply::error("IO error: \"x\"\nline")),
            R"({"ok":false,"e":"IO error: \"x\"\nline"})");
}

TEST(Envelope, LargeByteArraysTravelAsBase64OfTheSameBytes) {
  std::vector<uint8_t> bytes;
  // The step of 7 shares no factor with 256, so the 3000 bytes run through every byte value, zero
  // included.
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
  std::string envelope = reply_envelope(Reply::value(byte_array_json(bytes)));
  const std::string head = R"({"ok":true,"b":")";
  ASSERT_EQ(envelope.rfind(head, 0), 0u) << envelope.substr(0, 40);
  // The 2 takes off the closing quote and brace, which leaves just the base64 text.
  std::string packed = envelope.substr(head.size(), envelope.size() - head.size() - 2);
  gsize size = 0;
  g_autofree guchar* decoded = g_base64_decode(packed.c_str(), &size);
  EXPECT_EQ(std::vector<uint8_t>(decoded, decoded + size), bytes);

  // Anything that is not exactly a list of bytes keeps its JSON form.
  std::string big_numbers = "[" + std::string(2000, '1') + "]";
  std::string padded = "[1, 2" + std::string(5000, ' ') + "]";
  std::string leading_zero = "[01" + std::string(5000, ',') + "]";
  std::string with_256 = byte_array_json(bytes);
  // The first byte is 0, so a list starting 0,7,14 now starts 256,7,14: as long as before, but its
  // first number no longer fits a byte.
  with_256.replace(1, 1, "256");
  for (const std::string& text : {big_numbers, padded, leading_zero, with_256, std::string("[1,2,3]")}) {
    // The short list [1,2,3] does hold only bytes; it keeps the v form because of its size.
    EXPECT_EQ(reply_envelope(Reply::value(text)), R"({"ok":true,"v":)" + text + "}") << text.substr(0, 20);
  }
}

TEST(Envelope, EventScriptQuotesTheNameAndPastesThePayload) {
  // The && guard skips the call while the page has no such object, and the trailing undefined
  // becomes the script's result.
  EXPECT_EQ(event_script("batch-progress", R"({"index":0,"current_file":"é\"'</script>"})"),
            "window.__KELVO_INTERNAL__&&window.__KELVO_INTERNAL__.emit(\"batch-progress\","
            R"({"index":0,"current_file":"é\"'</script>"});undefined)");
}

}  // namespace
}  // namespace kelvo
