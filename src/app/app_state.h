// State that lives from start-up to exit and that commands reach.
#pragma once

#include <atomic>
#include <memory>

#include "db/database.h"

namespace kelvo {

struct AppState {
  // The database; it serialises its calls itself, so no second lock is
  // kept here.
  std::unique_ptr<Database> database;
  // Set by batch_cancel_command, cleared when a bulk run starts, read before each file.
  std::shared_ptr<std::atomic<bool>> batch_cancel = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kelvo
