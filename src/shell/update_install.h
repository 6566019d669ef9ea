// Installing a verified release: it replaces the running executable by a
// rename in the executable's own folder, and a restart starts it anew.
#pragma once

#include <string>
#include <vector>

#include "error/error.h"
#include "shell/update_signature.h"

namespace kelvo::updater {

// Writes the update next to the executable and renames it over it, keeping the
// executable's permission bits. Refuses with a clear error when that folder is
// not writable (a system package's folder).
Status install_update(const VerifiedUpdate& update, const std::string& executable);

// Starts `executable` with `args` as a new, independent process.
Status spawn_detached(const std::string& executable, const std::vector<std::string>& args);

}  // namespace kelvo::updater
