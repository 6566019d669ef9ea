// The sheet descriptions against the keys engines read.
#include "app/sheet_json.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

// Keeps the order in which `items()` yields the members, so comparing the result with a list
// checks the order of the keys as well as that none is missing or extra.
std::vector<std::string> keys(const Json& o) {
  std::vector<std::string> out;
  for (const auto& [key, value] : o.items()) out.push_back(key);
  return out;
}

std::vector<AtlasFrame> two_frames() {
  AtlasFrame idle;
  idle.name = "idle";
  idle.frame = {2, 3, 10, 12};
  idle.trimmed = true;
  idle.source = {4, 1, 10, 12};
  idle.source_width = 16;
  idle.source_height = 16;
  // The copy shares idle's trimming, source rectangle and 16x16 source size; only the name, the
  // place on the page and the rotation differ.
  AtlasFrame run = idle;
  run.name = "run";
  run.frame = {14, 3, 10, 12};
  run.rotated = true;
  return {idle, run};
}

// Width and height differ (32 and 20) so that swapping them in the output would fail the size
// checks.
const SheetPageInfo kPage{"hero.png", 32, 20};

TEST(SheetJson, HashAndArrayCarryTheDocumentedKeys) {
  const std::vector<std::string> frame_keys = {"frame", "rotated", "trimmed", "spriteSourceSize",
                                               "sourceSize"};
  const Json hash = sheet_json(two_frames(), kPage, SheetFormat::Hash);
  const Json array = sheet_json(two_frames(), kPage, SheetFormat::Array);
  for (const Json* d : {&hash, &array}) {
    EXPECT_EQ(keys(*d), (std::vector<std::string>{"frames", "meta"}));
    const Json& meta = (*d)["meta"];
    EXPECT_EQ(meta["image"], "hero.png");
    EXPECT_EQ(meta["size"], (Json{{"w", 32}, {"h", 20}}));
    // The scale is expected as the string "1", not as a number.
    EXPECT_EQ(meta["scale"], "1");
  }
  EXPECT_EQ(keys(hash["frames"]), (std::vector<std::string>{"idle", "run"}));
  const Json& idle = hash["frames"]["idle"];
  EXPECT_EQ(keys(idle), frame_keys);
  EXPECT_EQ(idle["frame"], (Json{{"x", 2}, {"y", 3}, {"w", 10}, {"h", 12}}));
  EXPECT_EQ(idle["spriteSourceSize"], (Json{{"x", 4}, {"y", 1}, {"w", 10}, {"h", 12}}));
  EXPECT_EQ(idle["sourceSize"], (Json{{"w", 16}, {"h", 16}}));
  EXPECT_EQ(idle["trimmed"], true);
  EXPECT_EQ(hash["frames"]["run"]["rotated"], true);

  // Asserted rather than expected, because the lines below index into the list and need both
  // entries.
  ASSERT_TRUE(array["frames"].is_array());
  ASSERT_EQ(array["frames"].size(), 2u);
  // An array has no member names to carry the frame's name, so each entry holds it as `filename`,
  // ahead of the keys shared with the hash form.
  std::vector<std::string> with_name = {"filename"};
  with_name.insert(with_name.end(), frame_keys.begin(), frame_keys.end());
  EXPECT_EQ(keys(array["frames"][1]), with_name);
  EXPECT_EQ(array["frames"][1]["filename"], "run");
  EXPECT_EQ(array["frames"][1]["frame"], hash["frames"]["run"]["frame"]);
}

TEST(SheetJson, KelvoLayoutIsThePackCommandsDescription) {
  const Json d = sheet_json(two_frames(), kPage, SheetFormat::Kelvo);
  // Compares the whole document, so a rotation or trimming member would fail it. The rotated frame
  // keeps its w 10 and h 12 unswapped.
  EXPECT_EQ(d, Json::parse(R"({"sprite_sheet":"hero.png","width":32,"height":20,"items":{
      "idle":{"x":2,"y":3,"w":10,"h":12},"run":{"x":14,"y":3,"w":10,"h":12}}})"));
}

// Richer outputs (animation frames) add members without changing the layout.
TEST(SheetJson, ExtraMembersFollowTheLayoutsOwn) {
  SheetJsonExtras extras;
  // Matched to the frames by position: 100 goes to idle and 150 to run.
  extras.frame_members = {Json{{"duration", 100}}, Json{{"duration", 150}}};
  extras.meta_members = Json{{"frameTags", Json::array({Json{{"name", "walk"}, {"from", 0}, {"to", 1}}})}};
  const Json d = sheet_json(two_frames(), kPage, SheetFormat::Array, extras);
  EXPECT_EQ(d["frames"][1]["duration"], 150);
  EXPECT_EQ(keys(d["frames"][0]).back(), "duration");
  EXPECT_EQ(d["meta"]["frameTags"][0]["name"], "walk");
  // The page's own members must still be there once the extra ones are merged in.
  EXPECT_EQ(d["meta"]["image"], "hero.png");
}

}  // namespace
}  // namespace kelvo
