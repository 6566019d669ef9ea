// GApplication used for its uniqueness alone: registered by hand, without
// g_application_run, so that GTK's main loop stays the one loop; the D-Bus
// calls of another start arrive through the default main context it runs.
#include "shell/single_instance.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdlib>

namespace kelvo {

namespace {

constexpr const char* kBaseId = "org.kelvo.Kelvo";
// Enough to tell scopes apart; D-Bus names stay short.
constexpr size_t kDigestChars = 16;
// A hand-over is another process's input: bounded in count and size.
constexpr size_t kMaxHandedPaths = 1024;
constexpr size_t kMaxPathBytes = 4096;

// The folder as the file system resolves it. A data folder that does not
// exist yet (the first start) is resolved through its nearest existing
// parent, so that it names the same folder before and after it is made.
std::string canonical(std::string_view path) {
  std::string head(path);
  std::string tail;
  while (!head.empty()) {
    if (g_autofree char* resolved = realpath(head.c_str(), nullptr)) return resolved + tail;
    size_t cut = head.find_last_of('/');
    if (cut == std::string::npos) break;
    tail = head.substr(cut) + tail;
    head.resize(cut);
  }
  return std::string(path);
}

}  // namespace

std::string instance_id(std::string_view data_dir, std::string_view display) {
  std::string scope = canonical(data_dir);
  scope += '\n';
  scope += display;
  g_autofree char* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, scope.c_str(), -1);
  // An element may not start with a digit.
  return std::string(kBaseId) + ".s" + std::string(digest, kDigestChars);
}

bool session_bus_available() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  g_autofree char* socket = g_build_filename(runtime, "bus", nullptr);
  GStatBuf info;
  return g_stat(socket, &info) == 0 && S_ISSOCK(info.st_mode);
}

std::vector<std::string> handed_over_paths(GFile** files, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count && paths.size() < kMaxHandedPaths; ++i) {
    g_autofree char* path = g_file_get_path(files[i]);
    g_autofree char* uri = path ? nullptr : g_file_get_uri(files[i]);
    std::string text = path ? path : (uri ? uri : "");
    if (text.empty() || text.size() > kMaxPathBytes) continue;
    paths.push_back(std::move(text));
  }
  return paths;
}

std::vector<std::string> command_line_paths(const std::vector<std::string>& arguments) {
  std::vector<GFile*> files;
  for (const auto& a : arguments) files.push_back(g_file_new_for_commandline_arg(a.c_str()));
  auto paths = handed_over_paths(files.data(), static_cast<int>(files.size()));
  for (GFile* f : files) g_object_unref(f);
  return paths;
}

SingleInstance::SingleInstance(const std::string& id, bool unique, OpenHandler on_open)
    : id_(id), on_open_(std::move(on_open)) {
  auto flags = static_cast<GApplicationFlags>(
      G_APPLICATION_HANDLES_OPEN | (unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE));
  app_ = g_application_new(id_.c_str(), flags);
  g_signal_connect(app_, "open", G_CALLBACK(&SingleInstance::on_open_signal), this);
  g_signal_connect(app_, "activate", G_CALLBACK(&SingleInstance::on_activate_signal), this);
}

SingleInstance::~SingleInstance() { release(); }

Result<SingleInstance::Role> SingleInstance::claim(const std::vector<std::string>& paths) {
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(app_, nullptr, &error)) {
    return KelvoError::processing(std::string("Could not register with the session: ") + error->message);
  }
  if (!g_application_get_is_remote(app_)) return Role::kPrimary;
  std::vector<GFile*> files;
  for (const auto& p : paths) files.push_back(g_file_new_for_commandline_arg(p.c_str()));
  if (files.empty()) {
    g_application_activate(app_);
  } else {
    g_application_open(app_, files.data(), static_cast<int>(files.size()), "");
  }
  for (GFile* f : files) g_object_unref(f);
  // The calls above are only queued; they must leave before this process does.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app_)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  return Role::kHandedOver;
}

void SingleInstance::release() {
  if (!app_) return;
  GDBusConnection* bus = g_application_get_dbus_connection(app_);
  if (bus && g_application_get_is_registered(app_) && !g_application_get_is_remote(app_)) {
    // GLib releases the name without waiting; a restart must not find it taken.
    [[maybe_unused]] g_autoptr(GVariant) released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", id_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  }
  g_clear_object(&app_);
}

void SingleInstance::on_open_signal(GApplication*, GFile** files, int count, const char*, gpointer self) {
  auto* instance = static_cast<SingleInstance*>(self);
  if (instance->on_open_) instance->on_open_(handed_over_paths(files, count));
}

void SingleInstance::on_activate_signal(GApplication*, gpointer self) {
  auto* instance = static_cast<SingleInstance*>(self);
  if (instance->on_open_) instance->on_open_({});
}

}  // namespace kelvo
