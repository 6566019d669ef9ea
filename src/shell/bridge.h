// The page's channel to the back end: calls arrive as script messages
// ({cmd, args} for a command of the dispatcher, {service, args} for a platform
// service) and are answered with one JSON envelope string; events go the other
// way as small scripts. Everything touching WebKit runs on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>

#include "app/dispatcher.h"
#include "app/event_sink.h"
#include "shell/main_thread.h"
#include "shell/services.h"

namespace kelvo {

class Bridge : public EventSink {
 public:
  Bridge(MainThreadQueue& main_thread, Services& services) : main_thread_(main_thread), services_(services) {}

  // Set once the managed state exists; calls are refused before that.
  void set_dispatcher(Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
  // Listens for calls on this content manager's "kelvo" channel.
  void attach(WebKitUserContentManager* manager);
  // Where events go (the window's current web view). Main thread only.
  void set_view(WebKitWebView* view) { view_ = view; }

  // EventSink: from any thread; delivered in order on the main thread.
  void emit(std::string_view name, const std::string& payload_json) override;
  // Delivers an event now. Main thread only.
  void emit_now(std::string_view name, const std::string& payload_json);

  // Calls whose reply has not been handed to the page yet.
  size_t pending_calls() const { return pending_.load(); }

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(const std::string& message_json, Responder respond);

  MainThreadQueue& main_thread_;
  Services& services_;
  Dispatcher* dispatcher_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<size_t> pending_{0};
};

}  // namespace kelvo
