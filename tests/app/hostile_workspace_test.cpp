// Workspaces prepared by someone else: manifests that point outside, backups
// and metadata folders that are symbolic links. Nothing outside the
// workspace may be written, and nothing outside may be read into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/batch.h"
#include "app/batch_manifest.h"
#include "codec/image_io.h"
#include "fileio/fileio.h"
#include "support/test_support.h"
#include "workspace/workspace.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Discards progress events; these tests judge a bulk run only by what it leaves on disk.
class NullSink : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

// Puts the workspace and a folder outside it side by side in one temporary folder, so that
// `../outside` from the workspace really leads to the outside files. Each test plants links or
// manifest entries, runs the operation, then checks that the outside folder still holds just its
// two files.
class HostileWorkspace : public ::testing::Test {
 protected:
  // Looping tests call this again at the start of each pass, because the pass before removed both
  // folders. The extra call in the first pass does no harm: existing folders are accepted and the
  // two files get the same text again.
  void SetUp() override {
    ws = dir.file("ws");
    outside = dir.file("outside");
    fs::create_directories(ws + "/sub");
    fs::create_directories(outside);
    write_text(outside + "/victim.txt", "victim");
    write_text(outside + "/secret.txt", "secret");
  }
  void init() { ASSERT_TRUE(WorkspaceManager::open(ws)->init().ok()); }
  // A manifest of one entry whose backup holds "BACKUP".
  void manifest_entry(const std::string& source,
                      const std::string& backup = "aaaaaaaaaaaaaaaa_original.png") {
    // Only the default backup gets content. With another name the entry alone is written, so a
    // link planted in the cache under that name stays in place for the revert to meet.
    if (backup == "aaaaaaaaaaaaaaaa_original.png") write_text(cache() + "/" + backup, "BACKUP");
    write_text(batch_manifest_path(ws), dump_pretty(Json{{source, backup}}));
  }
  std::string cache() const { return cache_dir(ws); }
  // A small image at ws/<name>; returns its bytes.
  std::vector<uint8_t> image_file(const std::string& name) {
    EXPECT_TRUE(write_image(testing::solid_image(4, 4, {1, 2, 3, 255}), ws + "/" + name).ok());
    return testing::read_bytes(ws + "/" + name);
  }
  // A bulk run in the workspace over one file.
  void bulk_run(const std::string& path) {
    // Only the paths, the workspace and the alpha step are set; the other settings keep their
    // defaults.
    BatchRequest request;
    request.paths = {path};
    request.workspace = ws;
    request.settings.alpha = AlphaSettings{0, 0, 255};
    std::atomic<bool> cancel{false};
    NullSink sink;
    (void)run_batch(request, cancel, sink);  // refused as a whole when the metadata folder is unusable
  }
  // Compares the names as well as the contents, so a new file such as a stray backup or temporary
  // file fails the check too. Directory iteration has no fixed order, hence the sort.
  void expect_outside_untouched() {
    EXPECT_EQ(read_text(outside + "/victim.txt"), "victim");
    EXPECT_EQ(read_text(outside + "/secret.txt"), "secret");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"secret.txt", "victim.txt"}));
  }

  TempDir dir;
  std::string ws, outside;
};

// One entry per pass. A refused entry does not fail the revert as a whole: the result is still ok,
// and the refusal shows in `failed` and in `errors`, with the source spelled as the manifest has
// it.
TEST_F(HostileWorkspace, RevertWritesOnlyInsideTheWorkspace) {
  struct Case {
    const char* what;
    std::function<std::string()> source;  // prepares the workspace, returns the manifest key
    std::string error;                    // "" when the entry is restored
  };
  // The tail of the message. The metadata folder and the workspace itself get the same text,
  // although a path such as `.kelvo/state.json` does lie inside.
  const std::string refused = ": it is not a file inside the workspace";
  const Case cases[] = {
      {"parent steps", [&] { return ws + "/../outside/victim.txt"; }, refused},
      {"absolute path outside", [&] { return outside + "/victim.txt"; }, refused},
      {"relative path outside", [&] { return fs::relative(outside + "/victim.txt").string(); }, refused},
      {"folder link to outside",
       [&] {
         // As text this path lies inside the workspace; only resolving the link shows that it ends
         // in the outside folder. The file link in the next case tests the same on the last path
         // component.
         fs::create_directory_symlink(outside, ws + "/linked");
         return ws + "/linked/victim.txt";
       },
       refused},
      {"file link to outside",
       [&] {
         fs::create_symlink(outside + "/victim.txt", ws + "/victim.png");
         return ws + "/victim.png";
       },
       refused},
      {"the metadata folder", [&] { return ws + "/.kelvo/state.json"; }, refused},
      {"the workspace itself", [&] { return ws; }, refused},
      {"a plain file inside",
       [&] {
         write_text(ws + "/sub/a.png", "processed");
         return ws + "/sub/a.png";
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    init();
    // Call it once per pass and only after `init()`: it may create links, which would throw if
    // they existed already, and they belong in the fresh workspace.
    const std::string source = c.source();
    manifest_entry(source);
    const auto result = revert_batch(ws);
    ASSERT_TRUE(result.ok()) << result.error().display();
    if (c.error.empty()) {
      EXPECT_EQ(result->reverted, 1u);
      EXPECT_EQ(read_text(source), "BACKUP");
    } else {
      EXPECT_EQ(result->failed, 1u);
      EXPECT_EQ(result->errors, std::vector<std::string>{"Refused to restore " + source + c.error});
    }
    // An entry left unrestored keeps the manifest, for another try.
    EXPECT_EQ(fs::exists(batch_manifest_path(ws)), !c.error.empty());
    expect_outside_untouched();
    // Removing the tree deletes the links themselves, not their targets. The outside check has to
    // come before this, while there is still something to check.
    fs::remove_all(ws);
    fs::remove_all(outside);
  }
}

// The counterpart of the refusals: a link is not refused for being a link. The restored bytes go
// to its target `sub/b.png`, and `alias.png` must remain a link instead of being replaced by a
// file.
TEST_F(HostileWorkspace, RevertFollowsALinkThatStaysInside) {
  init();
  write_text(ws + "/sub/b.png", "processed");
  fs::create_symlink(ws + "/sub/b.png", ws + "/alias.png");
  manifest_entry(ws + "/alias.png");
  const auto result = revert_batch(ws);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->reverted, 1u);
  EXPECT_TRUE(fs::is_symlink(ws + "/alias.png"));
  EXPECT_EQ(read_text(ws + "/sub/b.png"), "BACKUP");
}

// Two ways for a backup name to leave the cache: a link with a well-formed name, and a name that
// climbs out. From `ws/.kelvo/cache`, three steps up reach the temporary folder, so the second
// name really does lead to `secret.txt`.
TEST_F(HostileWorkspace, BackupsAreNeverReadThroughLinksOrFromOutsideTheCache) {
  init();
  write_text(ws + "/a.png", "processed");
  fs::create_symlink(outside + "/secret.txt", cache() + "/bbbbbbbbbbbbbbbb_original.png");
  for (const std::string& backup :
       {std::string("bbbbbbbbbbbbbbbb_original.png"), std::string("../../../outside/secret.txt")}) {
    manifest_entry(ws + "/a.png", backup);
    const auto result = revert_batch(ws);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->failed, 1u) << backup;
    EXPECT_EQ(read_text(ws + "/a.png"), "processed") << backup;
  }
  // A bulk run does not take a link in the cache for a backup either.
  const auto before = image_file("c.png");
  // Backup names derive from the content hash, so the link sits exactly where the run would look
  // for an existing backup of `c.png`. Taking it for one would let the run overwrite the image
  // with no copy of it kept.
  const std::string name = backup_name(*hash_file(ws + "/c.png"));
  fs::create_symlink(outside + "/secret.txt", cache() + "/" + name);
  bulk_run(ws + "/c.png");
  EXPECT_EQ(testing::read_bytes(ws + "/c.png"), before);
  expect_outside_untouched();
}

TEST_F(HostileWorkspace, MetadataFoldersThatAreLinksAreRefused) {
  for (const std::string linked : {".kelvo", ".kelvo/cache"}) {
    SCOPED_TRACE(linked);
    SetUp();
    fs::create_directories(outside + "/meta");
    // For `.kelvo/cache` this makes a real `.kelvo` to hold the link; for `.kelvo` it is the
    // workspace folder, which exists already.
    fs::create_directories(fs::path(ws + "/" + linked).parent_path());
    fs::create_directory_symlink(outside + "/meta", ws + "/" + linked);
    // Gives the linked folder a cache of its own, so the refusal must come from the link and not
    // from a missing subfolder.
    if (linked == ".kelvo") fs::create_directories(outside + "/meta/cache");
    const auto before = image_file("a.png");
    const std::string expected = "IO error: " + ws + "/" + linked +
                                 " is a symbolic link: Kelvo keeps workspace data only in a real folder "
                                 "inside the workspace";

    auto opened = WorkspaceManager::open(ws);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().display(), expected);
    // Builds the manager directly, without `open`, so saving has to make the check itself.
    EXPECT_EQ(WorkspaceManager(ws, default_workspace_state(ws)).save().error().display(), expected);
    EXPECT_EQ(back_up_source(ws, ws + "/a.png").error->display(), expected);
    EXPECT_EQ(revert_batch(ws).error().display(), expected);
    EXPECT_FALSE(has_batch_manifest(ws));

    bulk_run(ws + "/a.png");
    EXPECT_EQ(testing::read_bytes(ws + "/a.png"), before);  // no backup, so not overwritten

    // Counts files only, since the test itself may have made the `cache` folder there.
    size_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(outside + "/meta")) written += e.is_regular_file();
    EXPECT_EQ(written, 0u);
    fs::remove_all(ws);
    fs::remove_all(outside);
  }
}

// Reading and writing differ here: a read through a linked file is refused, while a write puts a
// real file in the link's place. The final check proves that neither write went through to
// `victim.txt`.
TEST_F(HostileWorkspace, StateAndManifestThatAreLinksAreNotFollowed) {
  init();
  fs::remove(ws + "/.kelvo/state.json");
  fs::create_symlink(outside + "/victim.txt", ws + "/.kelvo/state.json");
  auto opened = WorkspaceManager::open(ws);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(),
            ws + "/.kelvo/state.json is a symbolic link, which is not followed here");
  // Saving replaces the link with the workspace's own file.
  ASSERT_TRUE(WorkspaceManager(ws, default_workspace_state(ws)).save().ok());
  EXPECT_FALSE(fs::is_symlink(ws + "/.kelvo/state.json"));

  fs::create_symlink(outside + "/victim.txt", batch_manifest_path(ws));
  EXPECT_FALSE(has_batch_manifest(ws));
  EXPECT_FALSE(revert_batch(ws).ok());
  write_batch_manifest(ws, {{ws + "/a.png", "x_original.png"}});
  EXPECT_FALSE(fs::is_symlink(batch_manifest_path(ws)));
  expect_outside_untouched();
}

}  // namespace
}  // namespace kelvo
