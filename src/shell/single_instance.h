// One Kelvo window per user session: a second `kelvo FILE` hands its paths to
// the window already running and ends. The scope of "already running" is the
// data folder and the display: two Kelvos on different databases or screens
// (tests, a second X server) never talk to each other. GApplication provides
// the D-Bus side; without a session bus every start is its own window.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace kelvo {

// The application id for this data folder and display: Kelvo's own id plus
// a digest of both, a valid D-Bus name.
std::string instance_id(std::string_view data_dir, std::string_view display);

// Whether a session bus is there to ask. Without one GLib would try to start
// a bus of its own (dbus-launch), which would outlive the window.
bool session_bus_available();

// The local path of each file handed over; other locations (sftp://...) keep
// their address so that the page can say it cannot open them.
std::vector<std::string> handed_over_paths(GFile** files, int count);

// Absolute paths of command-line arguments, resolved against this process's
// working folder, as GApplication sends them.
std::vector<std::string> command_line_paths(const std::vector<std::string>& arguments);

class SingleInstance {
 public:
  enum class Role { kPrimary, kHandedOver };
  // Called on the main thread with the paths another start handed over;
  // empty when it only asked the window to come to the front.
  using OpenHandler = std::function<void(std::vector<std::string>)>;

  SingleInstance(const std::string& id, bool unique, OpenHandler on_open);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the primary instance, or hands `paths` to the one that is.
  Result<Role> claim(const std::vector<std::string>& paths);
  // Gives the id up at once, so that a Kelvo started next (a restart)
  // becomes the primary instead of handing over to this one.
  void release();

 private:
  static void on_open_signal(GApplication*, GFile** files, int count, const char*, gpointer self);
  static void on_activate_signal(GApplication*, gpointer self);

  GApplication* app_ = nullptr;
  std::string id_;
  OpenHandler on_open_;
};

}  // namespace kelvo
