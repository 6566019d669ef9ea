#include "shell/window.h"

#include <string_view>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "shell/assets.h"
#include "shell/dragdrop.h"
#include "shell/services.h"
#include "shell/version.h"

namespace kelvo {

namespace {

constexpr const char* kScheme = "kelvo";
constexpr const char* kPageResources = "/org/kelvo/Kelvo/ui";
constexpr const char* kPreloadResource = "/org/kelvo/Kelvo/shell/preload.js";

bool page_file_exists(const std::string& path) {
  std::string name = kPageResources + path;
  return g_resources_get_info(name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr);
}

std::string resource_text(const char* name) {
  g_autoptr(GBytes) bytes = g_resources_lookup_data(name, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data, size);
}

std::string scheme_of(std::string_view uri) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(uri.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme;
}

void open_externally(const char* uri) {
  g_autoptr(GError) error = nullptr;
  // Nothing to report to: the page asked for a plain navigation.
  g_app_info_launch_default_for_uri(uri, nullptr, &error);
}

const char* navigation_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

void close_window(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// The icon is drawn from SVG, which loads the SVG renderer: on a worker
// thread, once the page has loaded, so that neither the window's first
// picture nor the main thread (which hands WebKit's first paint to the
// screen) waits for it.
void draw_icon(GTask* task, gpointer, gpointer, GCancellable*) {
  std::string icon = std::string(kPageResources) + "/icon.svg";
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource_at_scale(icon.c_str(), 128, 128, TRUE, nullptr);
  g_task_return_pointer(task, pixbuf, g_object_unref);
}

void set_drawn_icon(GObject* window, GAsyncResult* result, gpointer) {
  g_autoptr(GdkPixbuf) pixbuf = static_cast<GdkPixbuf*>(g_task_propagate_pointer(G_TASK(result), nullptr));
  if (pixbuf) gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
}

void set_icon_once_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&set_icon_once_loaded), window);
  // The task holds the window until the icon is set; a closed window only
  // gets an icon nobody sees.
  g_autoptr(GTask) task = g_task_new(window, nullptr, set_drawn_icon, nullptr);
  g_task_run_in_thread(task, draw_icon);
}

}  // namespace

MainWindow::MainWindow(const WindowConfig& config, Bridge& bridge) : config_(config), bridge_(bridge) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title);
  gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
  GdkGeometry limits{};
  limits.min_width = config_.min_width;
  limits.min_height = config_.min_height;
  // Hints, not a size request on the view: the window manager then stops the
  // user at the minimum instead of clipping the page.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, kScheme, &MainWindow::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // WebKit opens its automation endpoint only when WebDriver starts the
  // program (WEBKIT_INSPECTOR_SERVER); allowing it adds nothing otherwise.
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(context_, "automation-started", G_CALLBACK(&MainWindow::on_automation_started), this);

  content_ = webkit_user_content_manager_new();
  std::string preload = resource_text(kPreloadResource);
  WebKitUserScript* script =
      webkit_user_script_new(preload.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  bridge_.attach(content_);

  settings_ = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  // A flat page of panels and pixel art gains nothing from GPU compositing,
  // and setting up GL costs start-up time (and fails on displays without it).
  webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  install_view(create_view(false));
  g_signal_connect(view_, "load-changed", G_CALLBACK(set_icon_once_loaded), window_);
}

WebKitWebView* MainWindow::create_view(bool automation) {
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                   "settings", settings_, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(&MainWindow::decide_policy), this);
  // The page never opens windows of its own.
  g_signal_connect(
      view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
      nullptr);
  g_signal_connect(view, "close", G_CALLBACK(close_window), window_);
  enable_file_drops(GTK_WIDGET(view), [this](std::string_view name, const std::string& payload) {
    bridge_.emit_now(name, payload);
  });
  return view;
}

void MainWindow::install_view(WebKitWebView* view) {
  if (view_) gtk_widget_destroy(GTK_WIDGET(view_));
  view_ = view;
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  bridge_.set_view(view_);
}

void MainWindow::load() {
  if (!loading_) webkit_web_view_load_uri(view_, config_.start_url);
  loading_ = true;
}

void MainWindow::show() {
  load();
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void MainWindow::present() {
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // Window managers keep a window without a recent user time behind the
  // others; the request comes from the user's new launch, so now is right.
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

void MainWindow::close() {
  if (window_) gtk_widget_destroy(window_);
}

void MainWindow::serve(WebKitURISchemeRequest* request, gpointer) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  auto path = resolve_asset(raw ? raw : "/", page_file_exists);
  g_autoptr(GBytes) bytes = nullptr;
  if (path) {
    std::string name = kPageResources + *path;
    bytes = g_resources_lookup_data(name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  if (!bytes) {
    g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", raw ? raw : "");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  std::string mime(mime_type_for(*path));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Without the header fetch() reports no content type.
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean MainWindow::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  const char* uri = navigation_uri(decision);
  std::string scheme = scheme_of(uri ? uri : "");
  if (uri && is_openable_url(uri)) {
    open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The page stays inside its scheme; file: is WebKit's own to refuse.
  bool stays = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
               (scheme == kScheme || scheme == "about" || scheme == "file");
  if (stays) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&MainWindow::on_automation_view), self);
}

WebKitWebView* MainWindow::on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Only a view built for automation can be driven, and that is fixed when
  // the view is made: swap the window's view for one.
  WebKitWebView* view = self->create_view(true);
  self->install_view(view);
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, self->config_.start_url);
  return view;
}

}  // namespace kelvo
