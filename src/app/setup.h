// Start-up steps shared by the window and kelvo-cli: the per-user data folder
// and the database opened in it.
#pragma once

#include <memory>
#include <string>

#include "app/app_state.h"
#include "error/error.h"

namespace kelvo {

// Names the per-user data folder.
inline constexpr const char* kAppIdentifier = "org.kelvo.Kelvo";
inline constexpr const char* kDatabaseFile = "kelvo.db";

// The application identifier's folder inside the XDG data directory
// ($XDG_DATA_HOME, else $HOME/.local/share). Empty when neither is known.
std::string default_data_dir();

// A start-up failure: the message of the failed step and the error's debug form.
struct SetupFailure {
  std::string step;  // e.g. "Failed to create app directory"
  std::string detail;
  std::string text() const { return step + ": " + detail; }
};

// Creates the data folder and opens the database in it, then registers the
// managed state: the database, then the cleared batch cancel flag.
std::unique_ptr<AppState> set_up_app_state(const std::string& data_dir, SetupFailure* failure);

}  // namespace kelvo
