/*
 * Answers the page's platform calls, which `call` picks by name. Short ones reply at once; dialogs
 * reply from their "response" signal while the event loop keeps running; file and update work
 * replies from a detached thread. Whichever way is taken, the responder must be used only once,
 * since the bridge frees the call with its reply. An update takes two calls: the check stores the
 * release it found under a mutex, and the install works on that stored release, not on anything
 * the page sends.
 */
#include "shell/services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "fileio/fileio.h"
#include "json/json.h"

namespace kelvo {

namespace {

// A service failure is a plain text, like a command's error.
Reply failure(std::string text) { return Reply::error(std::move(text)); }

// Gives nullopt for a missing key, a null or any other type; empty text counts as given.
std::optional<std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Reply missing_text(const std::string& service, const char* key) {
  return failure("invalid args for " + service + ": \"" + key + "\" must be text");
}

// Anything but a JSON true is false, even the text "true".
bool bool_arg(const Json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Runs slow work (disk, network) off the main thread.
void run_detached(std::function<Reply()> work, Responder respond) {
  try {
    // `respond` is copied, not moved, so the handler below can still answer if no thread could be
    // started.
    std::thread([work = std::move(work), respond]() { respond(run_guarded(work)); }).detach();
  } catch (const std::system_error& e) {
    respond(failure(std::string("Could not start a worker: ") + e.what()));
  }
}

std::string os_failure(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + os_message(err);
}

Json stat_json(const struct stat& target, bool is_symlink) {
  Json j = Json::object();
  j["isFile"] = S_ISREG(target.st_mode);
  j["isDirectory"] = S_ISDIR(target.st_mode);
  j["isSymlink"] = is_symlink;
  j["size"] = static_cast<uint64_t>(target.st_size);
  // In milliseconds: 1 s and 500000000 ns give 1500.
  j["mtime"] = static_cast<int64_t>(target.st_mtim.tv_sec) * 1000 + target.st_mtim.tv_nsec / 1000000;
  return j;
}

// "*.png" matching any letter case: GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  // "png" becomes "*.[pP][nN][gG]". Brackets around a wildcard make it stand for itself: "*"
  // becomes "[*]".
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const Json& args) {
  auto it = args.is_object() ? args.find("filters") : args.end();
  if (it == args.end() || !it->is_array()) return;
  for (const Json& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    auto name = text_arg(f, "name");
    gtk_file_filter_set_name(filter, name ? name->c_str() : "Files");
    auto exts = f.find("extensions");
    if (exts != f.end() && exts->is_array()) {
      for (const Json& e : *exts) {
        if (e.is_string())
          gtk_file_filter_add_pattern(filter, any_case_pattern(e.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Carries the responder through the C callback's data pointer; the response handler deletes it.
struct DialogCall {
  Responder respond;
};

void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // The path is null when the choice has no local file name; the page then gets null, as after a
    // cancel.
    call->respond(path ? Reply::value(json_quote(path)) : null_reply());
  } else {
    call->respond(null_reply());
  }
  delete call;
  // Drops the reference that `gtk_file_chooser_native_new` gave; a native dialog is not a widget,
  // so there is no destroy call to do it.
  g_object_unref(dialog);
}

void on_message_response(GtkDialog* dialog, int response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  // Cancel, Escape and closing the window count as false.
  call->respond(Reply::value(response == GTK_RESPONSE_OK ? "true" : "false"));
  delete call;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Returns as soon as the dialog is shown; the answer comes later from `on_chooser_response`.
// Title, filters and start path are optional.
void show_chooser(GtkWindow* parent, GtkFileChooserAction action, const char* default_title,
                  const char* accept, const Json& args, Responder respond) {
  auto title = text_arg(args, "title");
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title ? title->c_str() : default_title, parent, action, accept, "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  if (action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) add_filters(fc, args);
  if (auto start = text_arg(args, "defaultPath")) {
    // The file to save need not exist yet, so folder and name are set separately:
    // "/home/a/pic.png" starts in "/home/a" with "pic.png" filled in.
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      std::string folder = parent_folder(*start);
      g_autofree char* name = g_path_get_basename(start->c_str());
      if (!folder.empty()) gtk_file_chooser_set_current_folder(fc, folder.c_str());
      gtk_file_chooser_set_current_name(fc, name);
    } else if (g_file_test(start->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fc, start->c_str());
    } else {
      gtk_file_chooser_set_filename(fc, start->c_str());
    }
  }
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), new DialogCall{std::move(respond)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

bool is_openable_url(std::string_view url) {
  auto starts = [&](std::string_view prefix) {
    return url.size() >= prefix.size() && g_ascii_strncasecmp(url.data(), prefix.data(), prefix.size()) == 0;
  };
  return starts("http://") || starts("https://") || starts("mailto:") || starts("tel:");
}

// Describes a link by its target: a link to a folder has both isDirectory and isSymlink set.
// `lstat` comes first because `stat` alone would hide the link.
Reply Services::stat_path(const std::string& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) return failure(os_failure("Cannot stat", path, errno));
  bool is_symlink = S_ISLNK(link.st_mode);
  struct stat target = link;
  // A link that points nowhere is still described, as the link itself.
  if (is_symlink && ::stat(path.c_str(), &target) != 0) target = link;
  return Reply::value(dump_compact(stat_json(target, is_symlink)));
}

// Lists entries in the order the system returns them, without following links: a link to a folder
// is only isSymlink here, unlike in `stat_path`. A read error discards the entries gathered so
// far.
Reply Services::read_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return failure(os_failure("Cannot read the folder", path, errno));
  Json entries = Json::array();
  // `readdir` returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each read.
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems do not fill in the type. If the lookup fails too, or the entry is a socket
    // or pipe, the three flags stay false.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode)   ? DT_DIR
               : S_ISLNK(st.st_mode) ? DT_LNK
               : S_ISREG(st.st_mode) ? DT_REG
                                     : DT_UNKNOWN;
      }
    }
    Json entry = Json::object();
    entry["name"] = lossy_utf8(name);
    entry["isFile"] = type == DT_REG;
    entry["isDirectory"] = type == DT_DIR;
    entry["isSymlink"] = type == DT_LNK;
    entries.push_back(std::move(entry));
    errno = 0;
  }
  // Saved before `closedir`, which may change it.
  int err = errno;
  ::closedir(dir);
  if (err != 0) return failure(os_failure("Cannot read the folder", path, err));
  return Reply::value(dump_compact(entries));
}

Reply Services::read_file_base64(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes.ok()) return failure("Cannot read " + path + ": " + bytes.error().message());
  g_autofree char* encoded = g_base64_encode(bytes->data(), bytes->size());
  std::string out;
  // Each started group of 3 bytes gives 4 characters: 10 bytes give 16, with the quotes 18, and 10
  // / 3 * 4 + 8 reserves 20.
  out.reserve(bytes->size() / 3 * 4 + 8);
  // Base64 has no character that JSON must escape, so plain quotes are enough.
  out += '"';
  out += encoded;
  out += '"';
  return Reply::value(std::move(out));
}

void Services::call(const std::string& name, const Json& args, Responder respond) {
  if (name == "dialog.open") return open_dialog(args, std::move(respond));
  if (name == "dialog.save") return save_dialog(args, std::move(respond));
  if (name == "dialog.message") return message_box(args, false, std::move(respond));
  if (name == "dialog.confirm") return message_box(args, true, std::move(respond));
  if (name == "fs.stat" || name == "fs.read_dir" || name == "fs.read_file") {
    auto path = text_arg(args, "path");
    if (!path) return respond(missing_text(name, "path"));
    Reply (*op)(const std::string&) = name == "fs.stat"       ? &Services::stat_path
                                      : name == "fs.read_dir" ? &Services::read_dir
                                                              : &Services::read_file_base64;
    // The worker gets its own copy of the path, since `args` does not outlive the bridge's call.
    return run_detached([op, path = *path] { return op(path); }, std::move(respond));
  }
  if (name == "opener.open_url") return open_url(args, std::move(respond));
  if (name == "process.restart") {
    // The reply is queued before the restart puts the window's closing on the same queue, so the
    // page is answered first.
    respond(null_reply());
    if (host_.request_restart) host_.request_restart();
    return;
  }
  if (name == "launch.take_paths") {
    Json paths = Json::array();
    // Taking empties the host's list, so a second call gets only the paths that came in since.
    if (host_.take_handed_paths) {
      for (const auto& p : host_.take_handed_paths()) paths.push_back(lossy_utf8(p));
    }
    return respond(Reply::value(dump_compact(paths)));
  }
  if (name == "updater.check") return check_update(std::move(respond));
  if (name == "updater.download_and_install") return download_and_install(std::move(respond));
  respond(failure("Service " + name + " not found"));
}

void Services::open_dialog(const Json& args, Responder respond) {
  bool folder = bool_arg(args, "directory");
  show_chooser(host_.window(), folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
               folder ? "Open Folder" : "Open Image", "_Open", args, std::move(respond));
}

void Services::save_dialog(const Json& args, Responder respond) {
  show_chooser(host_.window(), GTK_FILE_CHOOSER_ACTION_SAVE, "Save As", "_Save", args, std::move(respond));
}

void Services::message_box(const Json& args, bool confirm, Responder respond) {
  auto message = text_arg(args, "message");
  if (!message) return respond(missing_text(confirm ? "dialog.confirm" : "dialog.message", "message"));
  // "%s" keeps percent signs in the message from being read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      host_.window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
      "%s", message->c_str());
  auto title = text_arg(args, "title");
  gtk_window_set_title(GTK_WINDOW(dialog), title ? title->c_str() : "Kelvo");
  // Enter answers OK, as in other programs' message boxes.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)) {
    gtk_widget_grab_focus(ok);
  }
  if (confirm) {
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new DialogCall{std::move(respond)});
  } else {
    // A message box answers once it is closed, whichever way.
    Responder done = [respond = std::move(respond)](Reply) { respond(null_reply()); };
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new DialogCall{std::move(done)});
  }
  // Shown without `gtk_dialog_run`, so no nested event loop starts; the responder is answered from
  // the signal.
  gtk_widget_show_all(dialog);
}

void Services::open_url(const Json& args, Responder respond) {
  auto url = text_arg(args, "url");
  if (!url) return respond(missing_text("opener.open_url", "url"));
  if (!is_openable_url(*url)) return respond(failure("Not allowed to open " + *url));
  g_autoptr(GError) error = nullptr;
  // GLib sets `error` whenever this returns FALSE, so its message can be read unchecked.
  if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
    return respond(failure("Could not open " + *url + ": " + error->message));
  }
  respond(null_reply());
}

// The worker uses `this`, so Services must outlive it; `run` ends the process without destructors
// while a call is unanswered. A failed check leaves the release of an earlier one in place.
void Services::check_update(Responder respond) {
  run_detached(
      [this] {
        auto found = updater::check_for_update(host_.updater);
        if (!found.ok()) return Reply::error(found.error().message());
        Json j = Json::object();
        j["available"] = found->has_value();
        j["currentVersion"] = host_.updater.current_version;
        j["version"] = found->has_value() ? Json((*found)->version) : Json(nullptr);
        j["notes"] = found->has_value() ? Json((*found)->notes) : Json(nullptr);
        j["date"] =
            found->has_value() && !(*found)->pub_date.empty() ? Json((*found)->pub_date) : Json(nullptr);
        // Stored after the fields above are read, since the move empties `found`, and before the
        // reply goes out, so an install call that follows the reply finds it. Finding no update
        // stores nullopt over an older release.
        std::lock_guard lock(release_mutex_);
        checked_release_ = std::move(found).value();
        return Reply::value(dump_compact(j));
      },
      std::move(respond));
}

// Downloads and installs what the last successful check found. Success only replies null; the
// running program goes on until a restart is asked for.
void Services::download_and_install(Responder respond) {
  std::optional<updater::Release> release;
  {
    std::lock_guard lock(release_mutex_);
    // Copied, not moved out, so a failed install can be tried again without a new check. The lock
    // covers just this copy, not the download.
    release = checked_release_;
  }
  if (!release) return respond(failure("No update to install: check for updates first"));
  run_detached(
      [this, release = std::move(*release)] {
        auto update = updater::download_verified(release, host_.updater);
        if (!update.ok()) return Reply::error(update.error().message());
        auto installed = updater::install_update(*update, host_.executable);
        if (!installed.ok()) return Reply::error(installed.error().message());
        return null_reply();
      },
      std::move(respond));
}

}  // namespace kelvo
