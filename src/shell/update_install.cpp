// Replacing the running executable with a verified release, and starting the
// new one. The folder is probed with a real file first so that a system
// package's folder is refused with a reason the user can act on.
#include "shell/update_install.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "fileio/fileio.h"

namespace kelvo::updater {

namespace {

KelvoError update_error(std::string message) { return KelvoError::processing(std::move(message)); }

}  // namespace

Status install_update(const VerifiedUpdate& update, const std::string& executable) {
  std::string folder = parent_folder(executable);
  if (folder.empty()) folder = ".";
  // A real attempt rather than access(): it also catches read-only mounts.
  std::string probe = join_path(folder, ".kelvo-update-XXXXXX");
  int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS) {
      return update_error("Cannot install the update: the folder " + folder +
                          " is not writable (Kelvo was installed by a system package or an administrator; "
                          "update it the same way)");
    }
    return update_error("Cannot install the update into " + folder + ": " + os_message(err));
  }
  ::close(fd);
  ::unlink(probe.c_str());
  auto written = write_file_atomic(executable, update.bytes().data(), update.bytes().size());
  if (!written.ok()) return update_error("Cannot install the update: " + written.error().message());
  return ok_status();
}

Status spawn_detached(const std::string& executable, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    return update_error("Could not start " + executable + ": " + error->message);
  }
  return ok_status();
}

}  // namespace kelvo::updater
