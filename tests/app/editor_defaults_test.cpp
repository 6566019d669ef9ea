// The editor's defaults live once on each side: src/app/editor_defaults.h
// (kelvo-cli's `clean` and `batch`) and ui/src/lib/defaults.js (the page).
// This imports the page's module with node and compares it, key for key, with
// the native values, so a change on one side only fails here instead of
// making a command-line clean differ from a fresh editor's save.
#include "app/editor_defaults.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/engine_records.h"

namespace kelvo {
namespace {

std::string run_and_read(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  return out;
}

Json native_defaults() {
  namespace d = editor_defaults;
  return Json{
      {"downscale", {{"enabled", d::kDownscaleEnabled}, {"autoTrim", d::kAutoTrim}}},
      {"background", {{"enabled", d::kBackgroundEnabled}, {"tolerance", d::kBackgroundTolerance}}},
      {"alpha",
       {{"enabled", d::kAlphaEnabled},
        {"lowCutoff", d::kAlpha.low_cutoff},
        {"highMin", d::kAlpha.high_min},
        {"highMax", d::kAlpha.high_max}}},
      {"merge", {{"enabled", d::kMergeEnabled}, {"threshold", d::kMergeThreshold}}},
      {"outline",
       {{"enabled", d::kOutlineEnabled},
        {"color", d::kOutlineColorHex},
        {"thickness", d::kOutline.thickness},
        {"connectivity", write_json(d::kOutline.connectivity)},
        {"edgeTransparentCutoff", d::kOutline.edge_transparent_cutoff}}},
  };
}

TEST(EditorDefaults, PageAndNativeSideAgree) {
  const std::string node = KELVO_NODE;
  if (node.empty() || node.find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "node is not installed";
  const std::string module = std::string(KELVO_SOURCE_DIR) + "/ui/src/lib/defaults.js";
  const std::string script =
      "import(process.argv[1]).then((m) => process.stdout.write(JSON.stringify(m.EDITOR_DEFAULTS)))";
  const std::string page_text = run_and_read("'" + node + "' -e '" + script + "' '" + module + "'");
  ASSERT_FALSE(page_text.empty()) << "node printed nothing for " << module;
  const Json page = Json::parse(page_text);
  EXPECT_EQ(page, native_defaults()) << "page: " << page.dump() << "\nnative: " << native_defaults().dump();
}

// The hex text and the RGBA the CLI draws with are one fact, not two.
TEST(EditorDefaults, OutlineColourBytesComeFromItsText) {
  EXPECT_EQ(editor_defaults::kOutlineColor, (std::array<uint8_t, 4>{0x11, 0x06, 0x02, 0xff}));
  EXPECT_EQ(editor_defaults::kOutline.color, editor_defaults::kOutlineColor);
}

}  // namespace
}  // namespace kelvo
