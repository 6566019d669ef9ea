/*
 * Exercises file reading and atomic writing on a real temporary folder: what is replaced, what is
 * refused, and what happens to modes, links and leftovers. User files are written through a
 * symbolic link, while the program's own files take the link's place. Refusals are checked
 * together with the file's content afterwards, since an error alone would not show that the old
 * data survived.
 */
#include "fileio/fileio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. stat follows
// links, so a link yields its target's mode.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Directory order is unspecified, so the names are sorted before comparing. Hidden files are
// listed too, which exposes a forgotten temporary.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFile, LongestFileNamesCanBeReplaced) {
  TempDir dir;
  // 83 three-byte characters + ".png": 253 bytes, close to the 255-byte limit.
  std::string name;
  // 83 * 3 + 4 = 253 bytes leave room for two more, so a temporary named after the target plus a
  // longer suffix could not be created.
  for (int i = 0; i < 83; ++i) name += "\xe7\x94\xbb";  // 画
  const std::string path = dir.file(name + ".png");
  write_text(path, "old");
  ASSERT_TRUE(write_file_atomic(path, std::string_view("new")).ok());
  EXPECT_EQ(read_text(path), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name + ".png"});  // no temporary left behind
}

TEST(WriteFile, ReadOnlyFilesAreRefusedAndOthersKeepTheirMode) {
  TempDir dir;
  const std::string locked = dir.file("locked.png"), shared = dir.file("shared.png");
  write_text(locked, "keep");
  ::chmod(locked.c_str(), 0444);
  // Renaming over a file needs write permission on the folder only, so a read-only file is
  // protected only if the writer checks for it.
  const Status refused = write_file_atomic(locked, std::string_view("lost"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "IO error: " + locked + ": Permission denied");
  EXPECT_EQ(read_text(locked), "keep");
  EXPECT_EQ(mode_of(locked), 0444u);

  write_text(shared, "a");
  ::chmod(shared.c_str(), 0640);
  // A replacement is a new file with a mode of its own; 0640 has to be carried over from the old
  // one.
  ASSERT_TRUE(write_file_atomic(shared, std::string_view("b")).ok());
  EXPECT_EQ(mode_of(shared), 0640u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"locked.png", "shared.png"}));
}

TEST(WriteFile, UserFilesAreWrittenThroughLinksOwnFilesReplaceTheLink) {
  TempDir dir;
  fs::create_directories(dir.file("art"));
  const std::string target = dir.file("art/hero.png"), link = dir.file("hero.png");
  write_text(target, "old");
  fs::create_symlink(target, link);
  ASSERT_TRUE(write_file_atomic(link, std::string_view("new")).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(target), "new");
  // A read-only target is refused through its link as well.
  ::chmod(target.c_str(), 0444);
  EXPECT_FALSE(write_file_atomic(link, std::string_view("x")).ok());
  EXPECT_EQ(read_text(target), "new");

  // The target is still read-only here, so writing through this link would fail. Success with the
  // target unchanged means the link itself was replaced.
  const std::string own = dir.file("state.json");
  fs::create_symlink(target, own);
  ASSERT_TRUE(write_own_file_atomic(own, std::string_view("{}")).ok());
  EXPECT_FALSE(fs::is_symlink(own));
  EXPECT_EQ(read_text(own), "{}");
  EXPECT_EQ(read_text(target), "new");
}

TEST(ReadFile, LinksPipesAndNulPathsAreRefusedWhereTheyMustBe) {
  TempDir dir;
  const std::string file = dir.file("a.txt"), link = dir.file("link.txt"), pipe = dir.file("pipe.png");
  write_text(file, "text");
  fs::create_symlink(file, link);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(*read_text_file(link), "text");
  const auto no_follow = read_text_file_no_follow(link);
  ASSERT_FALSE(no_follow.ok());
  EXPECT_EQ(no_follow.error().message(), link + " is a symbolic link, which is not followed here");
  EXPECT_EQ(*read_text_file_no_follow(file), "text");
  // A pipe would block the read until someone writes to it.
  EXPECT_EQ(read_file(pipe).error().message(), pipe + " is not a regular file");

  // C file calls stop at the first NUL and would act on a.txt instead. The last check of this test
  // confirms that a.txt was not overwritten.
  const std::string with_nul = file + std::string(1, '\0') + "x";
  EXPECT_EQ(read_file(with_nul).error().message(), "the path contains a NUL character");
  EXPECT_EQ(write_file_atomic(with_nul, std::string_view("x")).error().message(),
            "the path contains a NUL character");
  EXPECT_FALSE(create_folders(dir.file("d") + std::string(1, '\0')).ok());
  EXPECT_FALSE(path_exists(with_nul));
  EXPECT_EQ(read_text(file), "text");
}

}  // namespace
}  // namespace kelvo
