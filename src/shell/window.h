// Kelvo's one window: the embedded page under the kelvo:// scheme, the
// bridge, navigation kept inside the page, file drops, and a web view that
// WebDriver can take over for end-to-end tests.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/bridge.h"

namespace kelvo {

struct WindowConfig {
  const char* title = "Kelvo";
  int width = 1200;
  int height = 800;
  int min_width = 1000;
  int min_height = 700;
  const char* start_url = "kelvo://localhost/index.html";
};

class MainWindow {
 public:
  MainWindow(const WindowConfig& config, Bridge& bridge);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return GTK_WINDOW(window_); }
  // Starts loading the page (its web process starts now), without showing
  // the window; show() starts it when this was not called.
  void load();
  // Loads the page and shows the window.
  void show();
  // Brings the window to the front, also from behind other programs' windows.
  void present();
  // Closes the window, which ends the event loop.
  void close();

 private:
  WebKitWebView* create_view(bool automation);
  void install_view(WebKitWebView* view);

  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession* session, gpointer self);

  WindowConfig config_;
  Bridge& bridge_;
  GtkWidget* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loading_ = false;
};

}  // namespace kelvo
