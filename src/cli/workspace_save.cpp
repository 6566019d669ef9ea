/*
 * Runs the workspace commands inside this process, through one command table and one state, and
 * turns their outcome into an optional error text. A caller starts with locate, which takes the
 * workspace's lock, initialises it and fills the WorkspaceFile that back_up and record_version
 * need. back_up has to come before the file is overwritten, while the original is still there to
 * copy. Separate mutexes guard the initialisation and the recording of versions.
 */
#include "cli/workspace_save.h"

#include <chrono>
#include <ctime>
#include <filesystem>

#include "app/dispatcher.h"
#include "app/event_sink.h"
#include "json/json.h"
#include "workspace/workspace.h"

namespace kelvo::cli {

namespace fs = std::filesystem;

namespace {

class NoEvents : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

int64_t epoch_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

PostProcessSettings post_process_record(const ChainSettings& s) {
  PostProcessSettings p;
  p.alpha_enabled = s.alpha.has_value();
  // Values of a step that is off keep the record's defaults; the enabled flag tells the two cases
  // apart.
  if (s.alpha) {
    p.alpha_low_cutoff = s.alpha->low_cutoff;
    p.alpha_high_min = s.alpha->high_min;
  }
  p.merge_enabled = s.merge.has_value();
  if (s.merge) p.merge_threshold = s.merge->threshold;
  p.outline_enabled = s.outline.has_value();
  if (s.outline) {
    p.outline_color = s.outline->color;
    p.outline_thickness = s.outline->thickness;
  }
  return p;
}

}  // namespace

std::string version_id_now() { return "v" + std::to_string(epoch_millis()); }

std::string iso_time_now() {
  // The seconds and the fraction come from one clock reading, so they cannot disagree: 1500 ms
  // gives 1970-01-01T00:00:01.500Z.
  const int64_t ms = epoch_millis();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char buf[40];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(ms % 1000));
  return buf;
}

WorkspaceSaves::WorkspaceSaves() { register_workspace_commands(table_); }

std::optional<std::string> WorkspaceSaves::call(const std::string& name, const Json& args) {
  NoEvents events;
  CommandContext context{state_, events};
  Job job;
  try {
    // `name` must be a command registered by the constructor, as the lookup's result is used
    // directly. Arguments refused by prepare arrive as an exception, while a failing body arrives
    // in the reply.
    job = table_.find(name)->prepare(Args(name, args, {}), context);
  } catch (const ArgumentError& e) {
    return e.message;
  }
  Reply reply = run_guarded(job);
  if (!reply.ok) return std::move(reply.text);
  return std::nullopt;
}

std::optional<std::string> WorkspaceSaves::locate(const std::string& path, WorkspaceFile* out) {
  // Made absolute and free of `..` first, so that climbing by parent_path passes through real
  // ancestors only.
  const fs::path file = fs::absolute(path).lexically_normal();
  fs::path workspace = file.parent_path();
  for (fs::path folder = workspace; !folder.empty(); folder = folder.parent_path()) {
    std::error_code ec;
    if (fs::is_directory(folder / ".kelvo", ec)) {
      workspace = folder;
      break;
    }
    // The parent of the root is the root itself, so without this the loop would not end.
    if (folder == folder.root_path()) break;
  }
  {
    std::lock_guard lock(init_mutex_);
    // An entry is added only after the lock and the initialisation have both succeeded, so a
    // failure is tried again for the next file.
    if (!initialised_.contains(workspace.string())) {
      auto lock = WorkspaceLock::acquire(workspace.string(), WorkspaceLock::Use::Save);
      if (!lock.ok()) return lock.error().display();
      if (auto failed = init_workspace(workspace.string())) return failed;
      initialised_.emplace(workspace.string(), std::move(lock).value());
    }
  }
  *out = {workspace.string(), file.lexically_relative(workspace).string()};
  return std::nullopt;
}

std::optional<std::string> WorkspaceSaves::init_workspace(const std::string& folder) {
  return call("init_workspace_command", {{"workspacePath", folder}});
}

std::optional<std::string> WorkspaceSaves::back_up(const WorkspaceFile& file, bool missing_ok) {
  Json args = {{"workspacePath", file.workspace}, {"relativePath", file.relative}};
  if (missing_ok) args["missingOk"] = true;
  return call("backup_original_command", args);
}

std::optional<std::string> WorkspaceSaves::record_version(const WorkspaceFile& file,
                                                          const ChainSettings& settings,
                                                          std::optional<uint32_t> detected_scale) {
  ImageVersion version;
  version.id = version_id_now();
  version.version_type = settings.downscale ? VersionType::Downscaled : VersionType::PostProcessed;
  version.parent = "v1";
  version.post_process_settings = post_process_record(settings);
  // A save that downscaled without a detected scale is recorded with scale 0.
  if (settings.downscale)
    version.downscale_settings =
        DownscaleSettings{detected_scale.value_or(0), settings.downscale->auto_trim, {}};
  version.created = iso_time_now();
  std::lock_guard lock(version_mutex_);
  return call(
      "add_version_command",
      {{"workspacePath", file.workspace}, {"relativePath", file.relative}, {"version", write_json(version)}});
}

}  // namespace kelvo::cli
