// The project and settings store "kelvo.db": application settings, projects
// and per-project settings. Every statement binds its parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "json/codec.h"

struct sqlite3;

namespace kelvo {

struct Project {
  int64_t id = 0;
  std::string name;
  std::string path;
};
KELVO_RECORD(Project, field("id", &Project::id), field("name", &Project::name),
             field("path", &Project::path));

struct ProjectSettings {
  std::optional<std::string> downscale_folder;
  std::optional<std::string> process_folder;
  std::optional<std::string> pack_folder;
  std::string downscale_output_folder = "downscaled";
  std::string process_output_folder = "processed";
  std::string pack_output_filename = "spritesheet.png";
};
KELVO_RECORD(ProjectSettings, field("downscale_folder", &ProjectSettings::downscale_folder),
             field("process_folder", &ProjectSettings::process_folder),
             field("pack_folder", &ProjectSettings::pack_folder),
             field("downscale_output_folder", &ProjectSettings::downscale_output_folder),
             field("process_output_folder", &ProjectSettings::process_output_folder),
             field("pack_output_filename", &ProjectSettings::pack_output_filename));

// Parses a stored current-project id: optional sign, decimal digits only.
std::optional<int64_t> parse_project_id(const std::string& text);

// One connection, used by one caller at a time under the class's lock (the
// only lock around the database in the process). Writes run in BEGIN
// IMMEDIATE transactions on a write-ahead-logged file, so another process on
// the same file (the window and kelvo-cli) makes a call wait, not fail.
class Database {
 public:
  static constexpr int kBusyTimeoutMs = 5000;

  // Opens or creates the file and puts the schema in place.
  static Result<std::unique_ptr<Database>> open(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Result<Project> add_project(const std::string& name, const std::string& path);
  Result<std::vector<Project>> get_projects();
  Status remove_project(int64_t id);
  Result<std::optional<std::string>> get_app_setting(const std::string& key);
  Status set_app_setting(const std::string& key, const std::string& value);
  Result<std::optional<std::string>> get_project_setting(int64_t project_id, const std::string& key);
  Status set_project_setting(int64_t project_id, const std::string& key, const std::string& value);
  Result<ProjectSettings> get_project_settings(int64_t project_id);
  Result<std::optional<int64_t>> get_current_project_id();
  Status set_current_project_id(std::optional<int64_t> id);

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::mutex mutex_;  // the connection lock: every operation holds it for all of its statements
};

}  // namespace kelvo
