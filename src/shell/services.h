// The platform services the page may use, by name. They live apart from the
// back end's command table: a page call names either a command or a service.
//
// Only what the page needs is offered:
//   dialog.open, dialog.save, dialog.message, dialog.confirm
//   fs.stat, fs.read_dir, fs.read_file          (read only, no writes)
//   opener.open_url                             (http, https, mailto, tel)
//   process.restart
//   updater.check, updater.download_and_install
//   launch.take_paths                           (paths given to `kelvo`, once)
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "shell/updater.h"

namespace kelvo {

struct ServiceHost {
  std::function<GtkWindow*()> window;  // parent of dialogs
  updater::Config updater;
  std::string executable;  // saved at start-up, before any update can replace it
  std::function<void()> request_restart;
  // The paths handed to Kelvo (its command line, another start) that the
  // page has not taken yet; taking empties the list.
  std::function<std::vector<std::string>()> take_handed_paths;
};

class Services {
 public:
  explicit Services(ServiceHost host) : host_(std::move(host)) {}

  // Called on the main thread. `respond` may be called later, from any thread.
  void call(const std::string& name, const Json& args, Responder respond);

  // The fs service's answers, also used without a window.
  static Reply stat_path(const std::string& path);
  static Reply read_dir(const std::string& path);
  static Reply read_file_base64(const std::string& path);

 private:
  void open_dialog(const Json& args, Responder respond);
  void save_dialog(const Json& args, Responder respond);
  void message_box(const Json& args, bool confirm, Responder respond);
  void open_url(const Json& args, Responder respond);
  void check_update(Responder respond);
  void download_and_install(Responder respond);

  ServiceHost host_;
  std::mutex release_mutex_;
  std::optional<updater::Release> checked_release_;
};

// Whether the opener may hand a URL to the system: http://, https://,
// mailto: and tel: only (letter case ignored).
bool is_openable_url(std::string_view url);

}  // namespace kelvo
