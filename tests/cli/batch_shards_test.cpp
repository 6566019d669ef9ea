// Bulk runs over a list of files split into shards: what the shards write
// together is what one run writes, one revert undoes them all byte for byte,
// and the recipes for GNU parallel and Slurm run them so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "codec/image_io.h"
#include "enlarge.h"
#include "run_cli.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testing::CliProcess;
using testing::CliResult;
using testing::snapshot;
using testing::TempDir;

using Files = std::map<std::string, std::vector<uint8_t>>;

// The files outside Kelvo's own folder, but for the lists (which name their own folder).
Files images_of(const std::string& folder) {
  Files files = snapshot(folder);
  std::erase_if(files,
                [](const auto& f) { return f.first.starts_with(".kelvo") || f.first.ends_with(".txt"); });
  return files;
}

// Equal files, or the names of those that differ.
::testing::AssertionResult same_files(const Files& a, const Files& b) {
  std::string differ;
  for (const auto& [name, bytes] : a)
    if (!b.contains(name) || b.at(name) != bytes) differ += " " + name;
  for (const auto& [name, bytes] : b)
    if (!a.contains(name)) differ += " " + name;
  if (differ.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "these differ:" << differ;
}

std::vector<std::string> manifests_in(const std::string& workspace) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(workspace + "/.kelvo/cache"))
    if (e.path().filename().string().starts_with("batch_manifest")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class BatchShards : public ::testing::Test {
 protected:
  CliResult cli(const std::vector<std::string>& args) { return testing::kelvo_cli(args, dir); }

  // Nine enlarged sprites (one in a subfolder, one a JPEG whose result goes
  // to the PNG beside it) and a list naming each once, the JPEG's PNG and
  // one file a second time: duplicates must stay in one shard.
  std::string make_workspace(const std::string& name) {
    const std::string ws = dir.file(name);
    fs::create_directories(ws + "/deep");
    for (uint64_t i = 0; i < 8; ++i) {
      testing::ArtSpec r;
      r.scale = 3 + i % 3;
      r.native_w = r.native_h = 10 + 4 * (i % 3);
      r.seed = i + 1;
      r.soft_edges = true;
      const std::string file = (i == 7 ? "deep/img" : "img") + std::to_string(i) + ".png";
      EXPECT_TRUE(write_image(testing::make_enlarged_art(r), ws + "/" + file).ok());
    }
    testing::ArtSpec r;
    r.scale = 4;
    r.native_w = r.native_h = 12;
    testing::write_bytes(ws + "/photo.jpg", testing::encode_jpeg(testing::make_enlarged_art(r), 90));
    testing::write_text(ws + "/list.txt",
                        "img0.png\nimg1.png\n\nimg2.png\nphoto.jpg\nimg3.png\nphoto.png\nimg4.png\n" + ws +
                            "/img5.png\nimg6.png\ndeep/img7.png\nimg1.png\n");
    return ws;
  }

  TempDir dir;
};

TEST_F(BatchShards, ShardsRunningSideBySideWriteWhatOneRunWritesAndRevertTogether) {
  const std::string whole = make_workspace("whole"), split = make_workspace("split");
  const Files before = images_of(split);
  ASSERT_EQ(cli({"batch", whole, "--files-from", whole + "/list.txt", "--downscale", "-q"}).status, 0);

  std::vector<std::unique_ptr<CliProcess>> shards;
  for (const char* shard : {"1/3", "2/3", "3/3"})
    shards.push_back(std::make_unique<CliProcess>(
        std::vector<std::string>{"batch", split, "--files-from", split + "/list.txt", "--shard", shard,
                                 "--downscale", "--jobs", "1"}));
  for (auto& shard : shards) EXPECT_EQ(shard->wait(), 0);

  EXPECT_TRUE(same_files(images_of(split), images_of(whole)));
  EXPECT_FALSE(same_files(images_of(split), before));
  EXPECT_EQ(manifests_in(split),
            (std::vector<std::string>{"batch_manifest.shard-1-of-3.json", "batch_manifest.shard-2-of-3.json",
                                      "batch_manifest.shard-3-of-3.json"}));

  const CliResult reverted = cli({"revert", split});
  EXPECT_EQ(reverted.status, 0) << reverted.err;
  EXPECT_EQ(reverted.out, "Reverted 9 images to originals\n");  // photo.png among them: removed
  EXPECT_TRUE(same_files(images_of(split), before));
  EXPECT_TRUE(manifests_in(split).empty());
}

// A new run replaces what an older one left: a whole run every shard's
// manifest, a shard the whole run's and an older split's, but not the
// manifests of its partners.
TEST_F(BatchShards, ANewRunReplacesTheManifestsOfTheRunBefore) {
  const std::string ws = make_workspace("ws");
  const std::string list = ws + "/list.txt";
  const Files before = images_of(ws);
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"batch", ws, "--files-from", list, "--no-outline", "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    const CliResult r = cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  run({"--shard", "1/2"});
  run({"--shard", "2/2"});
  EXPECT_EQ(manifests_in(ws).size(), 2u);
  run({});
  EXPECT_EQ(manifests_in(ws), std::vector<std::string>{"batch_manifest.json"});
  run({"--shard", "1/3"});
  const Files before_partner = images_of(ws);
  run({"--shard", "2/2"});  // an older split's partner: the 3-shard run is gone with it
  EXPECT_EQ(manifests_in(ws), std::vector<std::string>{"batch_manifest.shard-2-of-2.json"});
  // Only the last run is undone: the files of shard 1/3 keep what it wrote.
  ASSERT_EQ(cli({"revert", ws}).status, 0);
  EXPECT_TRUE(same_files(images_of(ws), before_partner));
  EXPECT_FALSE(same_files(images_of(ws), before));
}

TEST_F(BatchShards, BadListsAndShardsAreRefusedBeforeAnythingChanges) {
  const std::string ws = make_workspace("ws");
  const std::string list = ws + "/list.txt";
  testing::write_text(dir.file("outside.png"), "outside");
  testing::write_text(ws + "/notes.txt", "notes");
  testing::write_text(ws + "/bad-name.txt", "img0.png\nnotes.txt\n");
  const Files before = images_of(ws);
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--files-from", list, "--shard", "0/3"}, "is not a shard like"},
      {{"--files-from", list, "--shard", "4/3"}, "is not a shard like"},
      {{"--files-from", list, "--shard", "3"}, "is not a shard like"},
      {{"--files-from", list, "--shard", "+1/3"}, "is not a shard like"},
      {{"--shard", "1/2"}, "--shard needs --files-from"},
      {{"--files-from", list, "-r"}, "exclude each other"},
      {{"--files-from", ws + "/bad-name.txt"}, "line 2: notes.txt is not an image file"},
      {{"--files-from", dir.file("missing.txt")}, "--files-from"},
  };
  for (const auto& [extra, message] : refused) {
    std::vector<std::string> args = {"batch", ws};
    args.insert(args.end(), extra.begin(), extra.end());
    const CliResult r = cli(args);
    EXPECT_EQ(r.status, 2) << extra[1];
    EXPECT_NE(r.err.find(message), std::string::npos) << extra[1] << ": " << r.err;
  }
  EXPECT_TRUE(same_files(images_of(ws), before));
  EXPECT_FALSE(fs::exists(ws + "/.kelvo/cache"));

  // A listed file outside the workspace (by a path that climbs out, or by a
  // link) is refused by the run and left as it is; the rest is processed.
  fs::create_symlink(dir.file("outside.png"), ws + "/link.png");
  testing::write_text(ws + "/out-list.txt", "../outside.png\nlink.png\nimg0.png\n");
  const CliResult r = cli({"batch", ws, "--files-from", ws + "/out-list.txt", "--shard", "1/1", "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("outside the workspace"), std::string::npos) << r.err;
  EXPECT_EQ(testing::read_text(dir.file("outside.png")), "outside");
  EXPECT_NE(testing::read_bytes(ws + "/img0.png"), before.at("img0.png"));
}

// A shard refuses to start while the same shard runs (its journal is locked)
// or while a whole run, revert or save holds the folder; a whole run is
// refused while any shard runs.
TEST_F(BatchShards, AShardAndAWholeRunNeverOverlap) {
  const std::string ws = make_workspace("ws");
  const std::string list = ws + "/list.txt";
  ASSERT_EQ(cli({"batch", ws, "--files-from", list, "--shard", "1/2", "--no-outline", "-q"}).status, 0);
  const Files after_first = images_of(ws);
  {
    // The same shard still running elsewhere: its journal is locked.
    const std::string journal = ws + "/.kelvo/cache/batch_manifest.shard-2-of-2.journal";
    const int fd = ::open(journal.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const CliResult r = cli({"batch", ws, "--files-from", list, "--shard", "2/2", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Another Kelvo process is working in this folder"), std::string::npos) << r.err;
    ::close(fd);
  }
  {
    // A shard holds the folder's lock shared: a whole run is refused, a partner is not.
    const int fd = ::open((ws + "/.kelvo/lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    const CliResult whole = cli({"batch", ws, "-q"});
    EXPECT_EQ(whole.status, 1);
    EXPECT_NE(whole.err.find("Another Kelvo process"), std::string::npos) << whole.err;
    EXPECT_EQ(cli({"revert", ws}).status, 1);
    EXPECT_TRUE(same_files(images_of(ws), after_first));
    const CliResult partner =
        cli({"batch", ws, "--files-from", list, "--shard", "2/2", "--no-outline", "-q"});
    EXPECT_EQ(partner.status, 0) << partner.err;
    ::close(fd);
  }
}

// A partner opening the folder as a workspace holds it exclusive for a
// moment; a shard starting then waits for it instead of giving up (this
// failed now and then when the shards of one run started together).
TEST_F(BatchShards, AShardWaitsOutAPartnerOpeningTheFolder) {
  const std::string ws = make_workspace("ws");
  ASSERT_EQ(
      cli({"batch", ws, "--files-from", ws + "/list.txt", "--shard", "1/2", "--no-outline", "-q"}).status, 0);
  // Not inherited by the shard, which would hold the lock on with it.
  const int fd = ::open((ws + "/.kelvo/lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::thread partner([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::close(fd);
  });
  const CliResult r =
      cli({"batch", ws, "--files-from", ws + "/list.txt", "--shard", "2/2", "--no-outline", "-q"});
  partner.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(manifests_in(ws), (std::vector<std::string>{"batch_manifest.shard-1-of-2.json",
                                                        "batch_manifest.shard-2-of-2.json"}));
}

// The recipes of docs/many-machines.md: GNU parallel on local workers (the
// same command reaches other machines through --sshlogin) and the Slurm array
// script run as Slurm would run its tasks.
TEST_F(BatchShards, TheParallelAndSlurmRecipesRunEveryShardAndRevertByteForByte) {
  const std::string whole = make_workspace("whole");
  fs::remove(whole + "/list.txt");
  ASSERT_EQ(cli({"batch", whole, "-r", "--downscale", "-q"}).status, 0);

  const std::string scripts = std::string(KELVO_SOURCE_DIR) + "/scripts/cluster/";
  if (std::system("command -v parallel > /dev/null 2>&1") == 0) {
    const std::string ws = make_workspace("parallel");
    fs::remove(ws + "/list.txt");
    const Files before = images_of(ws);
    const std::string command = scripts + "kelvo-parallel -S 2/: -n 3 -k " + KELVO_CLI_PATH + " " + ws +
                                " --downscale -q > " + dir.file("parallel.log") + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << testing::read_text(dir.file("parallel.log"));
    EXPECT_TRUE(same_files(images_of(ws), images_of(whole)));
    EXPECT_EQ(manifests_in(ws).size(), 3u);
    ASSERT_EQ(cli({"revert", ws}).status, 0);
    EXPECT_TRUE(same_files(images_of(ws), before));
  } else {
    std::printf("GNU parallel is not installed: its recipe is not run\n");
  }

  const std::string ws = make_workspace("slurm");
  fs::remove(ws + "/list.txt");
  const Files before = images_of(ws);
  const std::string list = dir.file("slurm.list");
  ASSERT_EQ(
      std::system(("cd " + ws +
                   " && find . -path ./.kelvo -prune -o -type f -print | sed 's|^\\./||' | sort > " + list)
                      .c_str()),
      0);
  for (int task = 1; task <= 4; ++task) {
    const std::string command = "SLURM_ARRAY_TASK_ID=" + std::to_string(task) +
                                " SLURM_ARRAY_TASK_MAX=4 SLURM_CPUS_PER_TASK=1 KELVO_CLI=" + KELVO_CLI_PATH +
                                " bash " + scripts + "kelvo-slurm.sbatch " + ws + " " + list +
                                " --downscale > " + dir.file("slurm.log") + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << testing::read_text(dir.file("slurm.log"));
  }
  EXPECT_TRUE(same_files(images_of(ws), images_of(whole)));
  ASSERT_EQ(cli({"revert", ws}).status, 0);
  EXPECT_TRUE(same_files(images_of(ws), before));
}

}  // namespace
}  // namespace kelvo
