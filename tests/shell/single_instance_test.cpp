#include "shell/single_instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::TempDir;

TEST(SingleInstance, OneIdPerDataFolderAndDisplay) {
  TempDir dir;
  const fs::path data = fs::path(dir.path()) / "data";
  fs::create_directories(data);
  const fs::path link = fs::path(dir.path()) / "link";
  fs::create_directory_symlink(data, link);

  const std::string id = instance_id(data.string(), ":1");
  EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
  EXPECT_EQ(id.rfind("org.kelvo.Kelvo.", 0), 0u) << id;
  // The same folder reached another way is the same Kelvo.
  EXPECT_EQ(instance_id(link.string(), ":1"), id);
  EXPECT_EQ(instance_id(data.string() + "/", ":1"), id);
  // A data folder not made yet names the same folder as once it is.
  const std::string before = instance_id((link / "org.kelvo.Kelvo").string(), ":1");
  fs::create_directories(data / "org.kelvo.Kelvo");
  EXPECT_EQ(instance_id((link / "org.kelvo.Kelvo").string(), ":1"), before);
  // Another database or another screen is another Kelvo.
  EXPECT_NE(instance_id((fs::path(dir.path()) / "other").string(), ":1"), id);
  EXPECT_NE(instance_id(data.string(), ":2"), id);
  EXPECT_NE(instance_id(data.string(), "wayland-0"), id);
  // A start without a known data folder still gets a usable id.
  EXPECT_TRUE(g_application_id_is_valid(instance_id("", "").c_str()));
}

TEST(SingleInstance, HandedOverPathsAreLocalAbsoluteAndBounded) {
  const std::string too_long = "/" + std::string(5000, 'a') + ".png";
  std::vector<GFile*> files = {
      g_file_new_for_path("/art/hero.png"),
      g_file_new_for_uri("file:///art/with%20space.png"),
      g_file_new_for_uri("sftp://host/art/remote.png"),
      g_file_new_for_path(too_long.c_str()),
  };
  auto paths = handed_over_paths(files.data(), static_cast<int>(files.size()));
  for (GFile* f : files) g_object_unref(f);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/art/hero.png", "/art/with space.png", "sftp://host/art/remote.png"}));

  std::vector<GFile*> many;
  for (int i = 0; i < 3000; ++i)
    many.push_back(g_file_new_for_path(("/art/" + std::to_string(i) + ".png").c_str()));
  EXPECT_EQ(handed_over_paths(many.data(), static_cast<int>(many.size())).size(), 1024u);
  for (GFile* f : many) g_object_unref(f);

  // Relative arguments are resolved against the folder the start ran in.
  auto resolved = command_line_paths({"sprites/a.png", "/abs/b.png"});
  g_autofree char* cwd = g_get_current_dir();
  EXPECT_EQ(resolved, (std::vector<std::string>{std::string(cwd) + "/sprites/a.png", "/abs/b.png"}));
}

}  // namespace
}  // namespace kelvo
