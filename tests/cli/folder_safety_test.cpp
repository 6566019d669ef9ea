// Folders that stay safe through the real kelvo-cli: links that lead out of
// the workspace or back into it, two writers at once, sizes past the memory
// limit, a run killed in the middle of its manifest, JPEG sources, and cells
// that do not fit the image.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/batch_manifest.h"
#include "codec/image_io.h"
#include "enlarge.h"
#include "json/json.h"
#include "run_cli.h"
#include "support/pixel_art.h"
#include "support/test_support.h"
#include "workspace/workspace.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testing::CliProcess;
using testing::CliResult;
using testing::read_bytes;
using testing::snapshot;
using testing::TempDir;

constexpr const char* kBusy = "Another Kelvo process is working in this folder";

class FolderSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    ws = dir.file("ws");
    fs::create_directories(ws);
  }
  // Enlarged art (4 × 4 blocks): a bulk run with --downscale changes it.
  std::string art(const std::string& path, uint64_t seed, uint32_t native = 14) {
    testing::ArtSpec recipe;
    recipe.native_w = recipe.native_h = native;
    recipe.scale = 4;
    recipe.seed = seed;
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(write_image(testing::make_enlarged_art(recipe), path).ok());
    return path;
  }
  CliResult cli(const std::vector<std::string>& args) { return testing::kelvo_cli(args, scratch); }
  // Every file of the workspace except its metadata.
  std::map<std::string, std::vector<uint8_t>> files() {
    auto all = snapshot(ws);
    std::erase_if(all, [](const auto& f) { return f.first.starts_with(".kelvo"); });
    return all;
  }

  TempDir dir, scratch;
  std::string ws;
};

TEST_F(FolderSafety, LinksAreResolvedOnceAndNothingOutsideIsWritten) {
  struct Case {
    const char* what;
    std::function<void()> prepare;  // makes the link inside ws
    int status;                     // of the bulk run
  };
  const std::string outside = dir.file("outside");
  const Case cases[] = {
      {"a file link to an image outside", [&] { fs::create_symlink(outside + "/t.png", ws + "/link.png"); },
       1},
      // -r does not descend into a folder link, so nothing outside is even listed.
      {"a folder link to outside", [&] { fs::create_directory_symlink(outside, ws + "/linked"); }, 0},
      {"a link to an image of the same folder", [&] { fs::create_symlink(ws + "/a.png", ws + "/alias.png"); },
       0},
      {"a relative link into a subfolder", [&] { fs::create_symlink("sub/b.png", ws + "/b-link.png"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ws);
    fs::remove_all(outside);
    art(outside + "/t.png", 9);
    art(ws + "/a.png", 1);
    art(ws + "/sub/b.png", 2);
    c.prepare();
    const auto outside_before = snapshot(outside);
    const auto before = files();

    // A workspace without the link gives the result of processing each file once.
    const std::string alone = dir.file("alone");
    fs::remove_all(alone);
    fs::create_directories(alone + "/sub");
    fs::copy_file(ws + "/a.png", alone + "/a.png");
    fs::copy_file(ws + "/sub/b.png", alone + "/sub/b.png");
    ASSERT_EQ(cli({"batch", alone, "-r", "--downscale", "-q"}).status, 0);

    CliResult run = cli({"batch", ws, "-r", "--downscale", "-q"});
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status != 0) {
      EXPECT_NE(run.err.find("outside the workspace"), std::string::npos) << run.err;
    }
    EXPECT_EQ(snapshot(outside), outside_before);
    EXPECT_EQ(read_bytes(ws + "/a.png"), read_bytes(alone + "/a.png"));
    EXPECT_EQ(read_bytes(ws + "/sub/b.png"), read_bytes(alone + "/sub/b.png"));

    CliResult revert = cli({"revert", ws});
    EXPECT_EQ(revert.status, 0) << revert.err;
    EXPECT_EQ(revert.out, "Reverted 2 images to originals\n");
    EXPECT_EQ(files(), before);
    EXPECT_FALSE(has_batch_manifest(ws));
  }
}

TEST_F(FolderSafety, ListedPathsOutsideTheWorkspaceAreRefusedOverTheBridge) {
  const std::string outside = dir.file("outside");
  const std::string a = art(ws + "/a.png", 1), t = art(outside + "/t.png", 9);
  fs::create_directory_symlink(outside, ws + "/linked");
  const auto outside_before = snapshot(outside);
  const auto before = files();
  const Json paths = {a, t, ws + "/linked/t.png", ws + "/../outside/t.png"};
  const Json run = {{"paths", paths}, {"workspacePath", ws}, {"downscaleEnabled", true}};
  ASSERT_EQ(cli({"invoke", "--data-dir", dir.file("data"), "init_workspace_command",
                 dump_compact(Json{{"workspacePath", ws}})})
                .status,
            0);
  CliResult r = cli({"invoke", "--data-dir", dir.file("data"), "batch_process_command", dump_compact(run)});
  const auto lines = r.json_lines();
  ASSERT_FALSE(lines.empty()) << r.err;
  EXPECT_EQ(dump_compact(lines.back()), R"({"ok":null})");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(dump_compact(lines[lines.size() - 2]["payload"]),
            R"({"processed":1,"failed":3,"cancelled":false})");
  for (const Json& line : lines) {
    if (line.value("event", "") == "batch-progress" && line["payload"]["status"] == "error") {
      EXPECT_NE(line["payload"]["error"].get<std::string>().find("outside the workspace"), std::string::npos);
    }
  }
  EXPECT_EQ(snapshot(outside), outside_before);

  CliResult revert = cli({"revert", ws});
  EXPECT_EQ(revert.status, 0) << revert.err;
  EXPECT_EQ(revert.out, "Reverted 1 images to originals\n");
  EXPECT_EQ(files(), before);
}

TEST_F(FolderSafety, ASecondRunRevertOrSaveWaitsForNoOneAndIsRefused) {
  for (int i = 0; i < 24; ++i) art(ws + "/img" + std::to_string(i) + ".png", i + 1);
  const auto before = files();

  // The first run is paused after its first file, holding the folder.
  CliProcess first({"batch", ws, "--downscale", "--jobs", "1"});
  ASSERT_TRUE(first.wait_for_line("[1/24]"));
  first.signal(SIGSTOP);
  const auto paused = files();
  for (const std::vector<std::string>& other :
       {std::vector<std::string>{"batch", ws, "--downscale"}, std::vector<std::string>{"revert", ws},
        std::vector<std::string>{"clean", "--in-place", ws + "/img20.png"}}) {
    SCOPED_TRACE(other[0]);
    CliResult r = cli(other);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(kBusy), std::string::npos) << r.err;
    EXPECT_EQ(files(), paused);
  }
  first.signal(SIGCONT);
  EXPECT_EQ(first.wait(), 0);

  CliResult revert = cli({"revert", ws});
  EXPECT_EQ(revert.status, 0) << revert.err;
  EXPECT_EQ(revert.out, "Reverted 24 images to originals\n");
  EXPECT_EQ(files(), before);
}

TEST_F(FolderSafety, InPlaceCleansAtOnceLoseNoVersionRecord) {
  std::vector<std::string> left, right;
  for (int i = 0; i < 30; ++i) {
    left.push_back(art(ws + "/l" + std::to_string(i) + ".png", i + 1, 8));
    right.push_back(art(ws + "/r" + std::to_string(i) + ".png", i + 100, 8));
  }
  fs::create_directories(ws + "/.kelvo");
  const auto before = files();
  auto clean = [](const std::vector<std::string>& paths) {
    std::vector<std::string> args = {"clean", "--in-place", "--jobs", "1"};
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
  };
  CliProcess a(clean(left)), b(clean(right));
  a.wait();
  b.wait();

  // Every file that was saved has its version; a save refused as busy left its file alone.
  size_t changed = 0;
  for (const auto& [name, bytes] : files()) changed += bytes != before.at(name);
  auto manager = WorkspaceManager::open(ws);
  ASSERT_TRUE(manager.ok()) << manager.error().display();
  size_t saves_recorded = 0;
  for (const auto& [path, source] : manager->state().sources) saves_recorded += source.versions.size() - 1;
  EXPECT_GT(changed, 0u);
  EXPECT_EQ(saves_recorded, changed);
}

// Runs kelvo-cli with its address space capped: a size past the memory limit
// must be refused before anything is allocated, not crash on the allocation.
CliResult capped_cli(const std::vector<std::string>& args, const TempDir& scratch) {
  return testing::kelvo_cli(args, scratch,
                            {.launcher = {"prlimit", "--as=" + std::to_string(uint64_t{1} << 30)}});
}

TEST_F(FolderSafety, SizesPastTheMemoryLimitAreRefusedBeforeAnyAllocation) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers reserve terabytes of address space at start, so no
  // address-space cap can tell an allocation from their own reservation.
  GTEST_SKIP() << "address-space caps do not apply under the sanitizers";
#endif
  const std::string input = art(ws + "/a.png", 1);
  const std::string out = dir.file("o.png");
  for (const char* size : {"1x300000000", "1x4294967295", "4294967295x4294967295", "20000x20000"}) {
    SCOPED_TRACE(size);
    for (const char* command : {"downscale", "clean"}) {
      CliResult r = capped_cli({command, input, "--size", size, "-o", out, "--force"}, scratch);
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find("Memory limit exceeded"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out));
    }
  }
  const Json preview = {
      {"inputPath", input}, {"targetWidth", 1}, {"targetHeight", 150000000}, {"autoTrim", false}};
  const Json chain = {
      {"inputPath", input},
      {"downscaleSettings",
       {{"enabled", true}, {"auto_trim", false}, {"target_width", 1}, {"target_height", 150000000}}}};
  for (const auto& [command, args] :
       {std::pair{"downscale_preview_command", preview}, std::pair{"generate_preview_command", chain}}) {
    SCOPED_TRACE(command);
    CliResult r =
        capped_cli({"invoke", "--data-dir", dir.file("data"), command, dump_compact(args)}, scratch);
    EXPECT_NE(r.out.find(R"({"error":"Invalid parameter: Memory limit exceeded)"), std::string::npos)
        << r.out.substr(0, 300) << r.err;
  }
}

TEST_F(FolderSafety, RunKilledInTheMiddleOfAJournalWriteRevertsByteForByte) {
  for (int i = 0; i < 12; ++i) art(ws + "/img" + std::to_string(i) + ".png", i + 1);
  const auto before = files();
  CliProcess run({"batch", ws, "--downscale", "--jobs", "1"});
  ASSERT_TRUE(run.wait_for_line("[5/12]"));
  run.signal(SIGSTOP);
  // The entry of the next file, cut short as a kill in the middle of its write leaves it.
  const std::string journal = batch_journal_path(ws);
  ASSERT_TRUE(fs::exists(journal));
  const std::string torn = R"({"path":")" + ws + R"(/img11.png","backup":"0123456789abcdef_orig)";
  std::ofstream(journal, std::ios::app) << torn;
  run.signal(SIGKILL);
  run.wait();

  EXPECT_NE(files(), before);
  CliResult revert = cli({"revert", ws});
  EXPECT_EQ(revert.status, 0) << revert.err;
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(has_batch_manifest(ws));
}

TEST_F(FolderSafety, JpegSourcesAreSavedAsPngBesideThemAndRevertedAway) {
  const RgbaImage photo = testing::make_enlarged_art({});
  const auto jpeg = testing::encode_jpeg(photo, 90);
  testing::write_bytes(ws + "/c.jpg", jpeg);
  testing::write_bytes(ws + "/d.JPEG", jpeg);
  const std::string stale = art(ws + "/d.png", 7);  // an older PNG of the same name
  const auto before = files();

  CliResult run = cli({"batch", ws, "--downscale", "-q"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_bytes(ws + "/c.jpg"), jpeg);
  EXPECT_EQ(read_bytes(ws + "/d.JPEG"), jpeg);
  ASSERT_TRUE(load_image(ws + "/c.png").ok());
  EXPECT_NE(read_bytes(ws + "/d.png"), before.at("d.png"));
  CliResult revert = cli({"revert", ws});
  EXPECT_EQ(revert.status, 0) << revert.err;
  EXPECT_EQ(revert.out, "Reverted 2 images to originals\n");  // c.png removed, d.png restored
  EXPECT_EQ(files(), before);

  // In place, as the editor saves: the JPEG stays, the PNG beside it is
  // backed up when it exists, and the save is recorded.
  CliResult saved = cli({"clean", "--in-place", ws + "/c.jpg"});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(saved.err.find("saved as " + ws + "/c.png"), std::string::npos) << saved.err;
  EXPECT_EQ(read_bytes(ws + "/c.jpg"), jpeg);
  EXPECT_TRUE(load_image(ws + "/c.png").ok());
  EXPECT_EQ(WorkspaceManager::open(ws)->state().sources.at("c.jpg").versions.size(), 2u);

  // Anywhere else a JPEG output is refused in words a user can act on.
  art(ws + "/a.png", 3);
  CliResult elsewhere = cli({"clean", ws + "/a.png", "-o", dir.file("out.jpg")});
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_NE(elsewhere.err.find("cannot write an image with transparency as JPEG; save it as PNG"),
            std::string::npos)
      << elsewhere.err;
}

TEST_F(FolderSafety, CellsAndSizesThatLeaveNoWholeCellAreUsageErrors) {
  const std::string input = art(ws + "/a.png", 1);  // 64 × 64
  const std::string out = dir.file("o.png");
  const std::vector<std::vector<std::string>> cases = {
      {"downscale", input, "--cell", "4096", "-o", out},  {"downscale", input, "--cell", "8x65", "-o", out},
      {"downscale", input, "--size", "65x64", "-o", out}, {"clean", input, "--cell", "100", "-o", out},
      {"clean", input, "--size", "64x1000", "-o", out},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[2] + " " + args[3]);
    CliResult r = cli(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("leaves no whole cell in " + input + ", which is 64 x 64 pixels"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_EQ(cli({"downscale", input, "--cell", "64", "-o", out}).status, 0);
}

}  // namespace
}  // namespace kelvo
