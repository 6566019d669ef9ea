/*
 * Picks the per-user data folder and builds the application state on it: the folder is made first,
 * then the database is opened inside, and the first failed step fills *failure and returns null.
 */
#include "app/setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "fileio/fileio.h"

namespace kelvo {

std::string default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is passed over like an unset or empty one, and HOME decides instead.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return "";
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return (base / kAppIdentifier).string();
}

std::unique_ptr<AppState> set_up_app_state(const std::string& data_dir, SetupFailure* failure) {
  // default_data_dir gives an empty string when it finds no base folder.
  if (data_dir.empty()) {
    *failure = {"Failed to get app data directory", "UnknownPath"};
    return nullptr;
  }
  if (auto made = create_folders(data_dir); !made.ok()) {
    *failure = {"Failed to create app directory", made.error().debug()};
    return nullptr;
  }
  auto db = Database::open(join_path(data_dir, kDatabaseFile));
  if (!db.ok()) {
    *failure = {"Failed to initialize database", db.error().debug()};
    return nullptr;
  }
  auto state = std::make_unique<AppState>();
  state->database = std::move(db).value();
  state->batch_cancel->store(false);
  return state;
}

}  // namespace kelvo
