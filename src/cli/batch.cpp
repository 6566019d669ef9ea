// `batch` and `revert`: the window's bulk run over a workspace folder, with
// its backups, manifest and events, and the one-step revert of the last run.
#include "app/batch.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>

#include "app/batch_manifest.h"
#include "cli/chain_options.h"
#include "cli/common.h"
#include "cli/file_runner.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/subcommands.h"
#include "cli/workspace_save.h"
#include "codec/image_io.h"
#include "fileio/fileio.h"
#include "json/json.h"
#include "workspace/workspace.h"

namespace kelvo::cli {

namespace fs = std::filesystem;

namespace {

struct BatchOptions {
  std::string folder;
  bool recursive = false;
  std::string files_from;
  std::string shard;
  bool downscale = false;
  bool grid = false;  // the default; accepted for older scripts
  bool rule = false;
  ChainOptions chain;
  unsigned jobs = default_jobs();
  bool json = false;
  bool quiet = false;
};

// Shows the run's events: JSON lines on stdout with --json, progress and
// failures on stderr always.
class RunEvents : public EventSink {
 public:
  RunEvents(Progress& progress, bool json) : progress_(progress), json_(json) {}

  void emit(std::string_view name, const std::string& payload_json) override {
    if (json_) {
      const std::string line = "{\"event\":" + json_quote(name) + ",\"payload\":" + payload_json + "}\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    const Json payload = Json::parse(payload_json);
    if (name == "batch-complete") {
      complete_ = read_json<BatchCompleteEvent>(payload);
      return;
    }
    const BatchProgressEvent event = read_json<BatchProgressEvent>(payload);
    if (event.status == "processing") progress_.started(event.current_file);
    if (event.status == "done") progress_.finished(event.current_file, nullptr);
    if (event.status == "error") progress_.finished(event.current_file, &*event.error);
  }

  const BatchCompleteEvent& complete() const { return complete_; }

 private:
  Progress& progress_;
  bool json_;
  BatchCompleteEvent complete_;
};

std::string absolute_folder(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw UsageError(folder + " is not a folder");
  return fs::absolute(folder).lexically_normal().string();
}

// The files a list names, one a line ("-": standard input). Relative paths
// are taken from the workspace, as rsync takes them from its source, so the
// same list works on every machine that mounts the folder. Empty lines are
// skipped; a name that is not an image Kelvo reads is refused before
// anything runs. Files outside the workspace are refused by the run itself.
std::vector<std::string> read_file_list(const std::string& list, const std::string& workspace) {
  std::string text;
  if (list == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    auto read = read_text_file(list);
    if (!read.ok()) throw UsageError("--files-from " + list + ": " + read.error().message());
    text = std::move(read).value();
  }
  std::vector<std::string> paths;
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.empty()) continue;
    if (has_nul(line) || !format_for_path(line))
      throw UsageError("--files-from " + list + ", line " + std::to_string(number) + ": " + lossy_utf8(line) +
                       " is not an image file Kelvo reads");
    paths.push_back(fs::path(line).is_absolute() ? line : join_path(workspace, line));
  }
  return paths;
}

// The window opens the folder as a workspace before any bulk run: that makes
// the cache. Shards start side by side, and opening takes the folder's lock
// for a moment: a shard finds the workspace made (by a partner or an earlier
// run) and leaves it as it is, or waits a little for the partner making it.
std::optional<std::string> prepare_workspace(WorkspaceSaves& saves, const std::string& workspace,
                                             bool shard) {
  using namespace std::chrono_literals;
  for (int attempt = 0;; ++attempt) {
    if (shard && entry_kind(cache_dir(workspace)) == EntryKind::Folder) return std::nullopt;
    auto failed = saves.init_workspace(workspace);
    if (!failed || !shard || attempt >= 100 || failed->find(kWorkspaceBusy) == std::string::npos)
      return failed;
    std::this_thread::sleep_for(50ms);
  }
}

int run_bulk(const BatchOptions& o) {
  const std::string workspace = absolute_folder(o.folder);
  BatchRequest request;
  if (!o.files_from.empty() && o.recursive)
    throw UsageError("--files-from and --recursive exclude each other");
  // Every shard must deal out the same list: a folder read by each shard at
  // its own start could differ between them, and a file could be done twice.
  if (!o.shard.empty() && o.files_from.empty())
    throw UsageError("--shard needs --files-from LIST: every shard deals out the same list");
  if (!o.shard.empty() && !(request.shard = parse_batch_shard(o.shard)))
    throw UsageError("--shard " + o.shard + " is not a shard like 3/8 (the third of eight)");
  request.paths =
      o.files_from.empty() ? list_images(workspace, o.recursive) : read_file_list(o.files_from, workspace);
  request.downscale = o.downscale;
  request.settings = post_processing_settings(o.chain);
  if (o.rule) request.settings.downscale_detector = DownscaleDetector::FixedRule;
  // Chosen from the whole list, so that every shard of a split run maps onto
  // the same palette.
  if (!request.paths.empty())
    apply_shared_palette(o.chain, request.paths, request.downscale, request.settings);
  if (request.shard) request.paths = paths_of_shard(request.paths, *request.shard);
  // The window offers no run without images; a run would only replace the
  // manifest of the last run, which could then no longer be reverted. A
  // shard with no share still runs: its empty manifest replaces the one an
  // older run of the same shard left, which a revert would otherwise undo.
  if (request.paths.empty() && !request.shard) {
    const std::string where = !o.files_from.empty() ? "the list " + o.files_from : workspace;
    std::fprintf(stderr, "kelvo-cli: %s holds no images; nothing to do\n", where.c_str());
    return kExitOk;
  }
  request.workspace = workspace;

  WorkspaceSaves saves;
  if (auto failed = prepare_workspace(saves, workspace, request.shard.has_value())) {
    std::fprintf(stderr, "kelvo-cli: %s: %s\n", workspace.c_str(), failed->c_str());
    return kExitFileFailed;
  }

  std::atomic<bool> cancel{false};
  InterruptToCancel interrupt(cancel);
  Progress progress(Progress::style_for_stderr(o.quiet), request.paths.size());
  RunEvents events(progress, o.json);
  const Status ran = run_batch_parallel(request, o.jobs, cancel, events);
  progress.close();
  if (!ran.ok()) {
    std::fprintf(stderr, "kelvo-cli: %s: %s\n", workspace.c_str(), ran.error().display().c_str());
    return kExitFileFailed;
  }

  const BatchCompleteEvent& done = events.complete();
  if (!o.quiet) {
    std::fprintf(stderr, "%s: %u processed, %u failed%s\n", done.cancelled ? "Cancelled" : "Done",
                 done.processed, done.failed,
                 done.processed + done.failed > 0 ? " (`kelvo-cli revert` undoes the run)" : "");
  }
  if (done.cancelled) return kExitInterrupted;
  return done.failed ? kExitFileFailed : kExitOk;
}

// The window's revert texts, plus how many files had nothing to undo, so
// that the count of reverted files is the count the run changed.
std::string revert_summary(const BatchRevertResult& r) {
  std::string text = r.failed == 0
                         ? "Reverted " + std::to_string(r.reverted) + " images to originals"
                         : "Reverted " + std::to_string(r.reverted) + ", failed " + std::to_string(r.failed);
  if (r.already_original > 0) text += ", " + std::to_string(r.already_original) + " already original";
  return text;
}

int run_revert(const std::string& folder) {
  const std::string workspace = absolute_folder(folder);
  auto result = revert_batch(workspace);
  if (!result.ok()) {
    std::fprintf(stderr, "kelvo-cli: %s: %s\n", workspace.c_str(), result.error().display().c_str());
    return kExitFileFailed;
  }
  for (const auto& error : result->errors) std::fprintf(stderr, "kelvo-cli: %s\n", error.c_str());
  std::printf("%s\n", revert_summary(*result).c_str());
  return result->failed ? kExitFileFailed : kExitOk;
}

}  // namespace

Subcommand add_batch(CLI::App& app) {
  auto o = std::make_shared<BatchOptions>();
  auto* cmd = app.add_subcommand("batch", "Process every image of a folder in place, revertable in one step");
  cmd->add_option("DIR", o->folder, "The workspace folder")->required();
  cmd->add_flag("-r,--recursive", o->recursive, "Include the images of subfolders");
  cmd->add_option("--files-from", o->files_from,
                  "Process the images this file lists, one a line (- for standard input), instead of DIR's; "
                  "relative paths are taken from DIR")
      ->type_name("LIST");
  cmd->add_option("--shard", o->shard,
                  "Take the K-th of N shares of the list, keeping a manifest of its own, so that N runs "
                  "(on one machine or several sharing DIR) split the work; `kelvo-cli revert DIR` undoes "
                  "them together")
      ->type_name("K/N");
  cmd->add_flag(
      "--downscale,!--no-downscale", o->downscale,
      "Downscale every enlarged image on the grid the grid finder finds, then trim it (default: off, "
      "as in the window)");
  cmd->add_flag("--grid", o->grid,
                "The grid finder decides the downscale: the default, accepted for older scripts");
  cmd->add_flag("--rule", o->rule,
                "Downscale by the fixed integer scale rule alone (which also reduces native art)");
  add_chain_options(*cmd, o->chain);
  add_shared_palette_option(*cmd, o->chain);
  add_run_options(*cmd, o->jobs, nullptr);
  cmd->add_flag("--json", o->json, "Print the run's events as JSON lines on standard output");
  cmd->add_flag("-q,--quiet", o->quiet, "No progress, only failures");
  cmd->footer(
      "Exactly the window's bulk run: each file is copied into DIR/.kelvo/cache before it is overwritten,\n"
      "and the manifest of the run lets `kelvo-cli revert DIR` (or the window's Revert All) undo it.\n"
      "Ctrl-C cancels like the window's Cancel: files in progress finish, the manifest covers them.\n"
      "A JPEG stays as it is: its result is written as a PNG of the same name beside it.\n"
      "One run, revert or in-place save at a time works in a folder; another is refused (the shards of a\n"
      "run split with --shard K/N work side by side; a shard that is still running is refused).\n"
      "--downscale leaves images the grid finder calls not enlarged at their size (where it is unsure and\n"
      "near the fixed scale rule's whole cell, the rule decides, as in the window).\n\n"
      "Examples:\n"
      "  kelvo-cli batch sprites/ --downscale\n"
      "  kelvo-cli batch -r assets/ --no-outline --merge 2 --json > run.jsonl\n"
      "  kelvo-cli batch sprites/ --downscale --files-from list.txt --shard 2/4\n"
      "  kelvo-cli revert sprites/");
  return {cmd, [o] { return run_bulk(*o); }};
}

Subcommand add_revert(CLI::App& app) {
  auto folder = std::make_shared<std::string>();
  auto* cmd = app.add_subcommand("revert", "Undo the last bulk run on a folder");
  cmd->add_option("DIR", *folder, "The workspace folder of the run")->required();
  cmd->footer(
      "Copies every backup named in the manifest of the last run (DIR/.kelvo/cache) back over its file and\n"
      "removes the PNGs the run wrote beside JPEGs, then removes the manifest; the backups stay in the\n"
      "cache. A run split with --shard is undone whole: every shard's manifest is reverted. Files that\n"
      "could not be restored stay in their manifest, so a later revert can try again.\n\n"
      "Example:\n"
      "  kelvo-cli revert sprites/");
  return {cmd, [folder] { return run_revert(*folder); }};
}

}  // namespace kelvo::cli
