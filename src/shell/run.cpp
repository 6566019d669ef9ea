// Start-up of the desktop application, in order: read the arguments,
// remember the executable, build the application context on a thread with a
// large stack, open the display, hand the paths to a Kelvo already running
// for this data folder and display (and end), else create the window,
// prepare the data folder and database, then load the page and serve it
// until the window closes.
#include "shell/run.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "app/dispatcher.h"
#include "app/setup.h"
#include "shell/bridge.h"
#include "shell/main_thread.h"
#include "shell/services.h"
#include "shell/single_instance.h"
#include "shell/updater.h"
#include "shell/version.h"
#include "shell/window.h"

namespace kelvo {

namespace {

constexpr size_t kContextStack = size_t{8} << 20;
constexpr int kContextFailureStatus = 101;
constexpr int kUsageStatus = 2;
// Paths waiting for the page: more than anyone hands over, bounded because
// they come from other processes.
constexpr size_t kMaxWaitingPaths = 1024;

constexpr const char* kUsage =
    "Usage: kelvo [FILE|FOLDER]...\n"
    "Opens Kelvo's window: a folder as the workspace, one image in the editor, several\n"
    "images in their common folder. With Kelvo already running, the paths go to its window.\n";

// The paths to open, or the exit status when the arguments were answered here.
struct Arguments {
  std::vector<std::string> paths;
  std::optional<int> exit_status;
};

Arguments read_arguments(const std::vector<std::string>& arguments) {
  Arguments read;
  bool options_ended = false;
  for (const auto& a : arguments) {
    if (options_ended || a.empty() || a[0] != '-' || a == "-") {
      read.paths.push_back(a);
    } else if (a == "--") {
      options_ended = true;
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      read.exit_status = 0;
      return read;
    } else if (a == "--version") {
      std::cout << "kelvo " << kVersion << std::endl;
      read.exit_status = 0;
      return read;
    } else {
      std::cerr << "kelvo: unknown option " << a << "\n" << kUsage;
      read.exit_status = kUsageStatus;
      return read;
    }
  }
  return read;
}

// What the program is made of, fixed when it was built.
struct AppContext {
  WindowConfig window;
  updater::Config updater;
  CommandTable commands;
};

AppContext build_context() {
  AppContext context{};
  context.window.title = kProductName;
  context.updater.endpoint = kUpdateEndpoint;
  context.updater.public_key = kUpdatePublicKey;
  context.updater.current_version = kVersion;
  context.commands = build_command_table();
#ifdef KELVO_UPDATE_SERVER_FROM_TEST
  // Only in the window tests' own build (see src/shell/CMakeLists.txt).
  const char* endpoint = std::getenv("KELVO_TEST_UPDATE_ENDPOINT");
  context.updater.endpoint = endpoint ? endpoint : "";
  context.updater.allow_loopback_http = true;
#endif
  return context;
}

struct ContextJob {
  std::unique_ptr<AppContext> context;
  std::string error;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = std::make_unique<AppContext>(build_context());
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

// Builds the context on its own thread with an 8 MiB stack and waits for it.
std::unique_ptr<AppContext> build_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int made = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (made != 0) {
    std::cerr << "unable to create thread with 8MiB stack" << std::endl;
    std::exit(kContextFailureStatus);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::cerr << "error while building the application context: " << job.error << std::endl;
    std::exit(kContextFailureStatus);
  }
  return std::move(job.context);
}

// The executable's path, read before anything can replace the file: after an
// update /proc/self/exe names the deleted old file.
std::string executable_path(const char* argv0) {
  g_autofree char* link = g_file_read_link("/proc/self/exe", nullptr);
  if (link) return link;
  g_autofree char* found = g_find_program_in_path(argv0);
  return found ? found : argv0;
}

}  // namespace

int run(int argc, char** argv) {
  const std::string executable = executable_path(argc > 0 ? argv[0] : "kelvo");
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  Arguments read = read_arguments(arguments);
  if (read.exit_status) return *read.exit_status;
  std::unique_ptr<AppContext> context = build_context_on_large_stack();

  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "Kelvo cannot open its window: no display. Start it from a desktop session "
                 "(or under a virtual display: xvfb-run -a kelvo)."
              << std::endl;
    return 1;
  }
  g_set_application_name(kProductName);
  g_set_prgname(kAppIdentifier);

  const std::string data_dir = default_data_dir();
  std::vector<std::string> waiting = command_line_paths(read.paths);
  std::unique_ptr<MainWindow> window;
  Bridge* events = nullptr;
  SingleInstance instance(instance_id(data_dir, gdk_display_get_name(gdk_display_get_default())),
                          session_bus_available(), [&](std::vector<std::string> paths) {
                            for (auto& p : paths) {
                              if (waiting.size() < kMaxWaitingPaths) waiting.push_back(std::move(p));
                            }
                            if (window) window->present();
                            if (events && !paths.empty()) events->emit_now("open-paths", "{}");
                          });
  auto role = instance.claim(waiting);
  if (!role.ok()) {
    // Still a window of its own, as without a session bus.
    std::cerr << role.error().message() << std::endl;
  } else if (*role == SingleInstance::Role::kHandedOver) {
    // The launcher's busy cursor waits for a window from this start; the
    // running window answers instead.
    gdk_notify_startup_complete();
    return 0;
  }

  MainThreadQueue main_thread;
  bool restart = false;
  ServiceHost host{[&window]() -> GtkWindow* { return window ? window->window() : nullptr; },
                   context->updater, executable,
                   [&] {
                     restart = true;
                     // Not from inside the page's call: the view must outlive it.
                     main_thread.post([&window] { window->close(); });
                   },
                   [&waiting] { return std::exchange(waiting, {}); }};
  Services services(std::move(host));
  Bridge bridge(main_thread, services);
  events = &bridge;
  window = std::make_unique<MainWindow>(context->window, bridge);
  // WebKit starts its processes and asks for the page while the data folder
  // is prepared; requests wait in the event loop until it runs. A failure
  // below still ends before anything is shown.
  window->load();

  SetupFailure failure;
  std::unique_ptr<AppState> state = set_up_app_state(data_dir, &failure);
  if (!state) {
    // The window was never shown; nothing is served.
    std::cerr << failure.text() << std::endl;
    return 1;
  }
  auto dispatcher = std::make_unique<Dispatcher>(context->commands, *state, bridge);
  bridge.set_dispatcher(dispatcher.get());

  window->show();
  gtk_main();
  main_thread.close();

  int status = 0;
  events = nullptr;
  // The next Kelvo, a restart or a later start, must not hand over to this one.
  instance.release();
  if (restart) {
    auto spawned = updater::spawn_detached(executable, arguments);
    if (!spawned.ok()) {
      std::cerr << spawned.error().message() << std::endl;
      status = 1;
    }
  }
  // Commands still running when the window closes would hold the exit up
  // (a bulk run can take minutes); their files are written by rename, so
  // ending now loses nothing already written.
  if (bridge.pending_calls() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  bridge.set_dispatcher(nullptr);
  dispatcher.reset();
  return status;
}

}  // namespace kelvo
