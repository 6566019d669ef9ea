/*
 * Carries page calls to the services or the dispatcher, and replies and events back. A message is
 * turned into JSON text, parsed and routed together with a Responder that holds on to the WebKit
 * reply. Replies and `emit` go through the main-thread queue, which fixes their order; `emit_now`
 * skips it. The pending count covers a call from its arrival until its reply is handed to WebKit.
 */
#include "shell/bridge.h"

#include "json/json.h"
#include "shell/protocol.h"

namespace kelvo {

namespace {

// One call waiting for its reply. The reply value is built in the context of
// the message being answered: a context of our own crashed or stopped pages
// from loading.
struct PendingCall {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Releases both references held by `call` and frees it, so it must run only once per call.
void answer(PendingCall* call, const std::string& envelope) {
  JSCValue* value = jsc_value_new_string(call->context, envelope.c_str());
  webkit_script_message_reply_return_value(call->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(call->reply);
  g_object_unref(call->context);
  delete call;
}

std::vector<DuplicateKey> duplicates_under(const std::vector<DuplicateKey>& all, const std::string& key) {
  std::vector<DuplicateKey> out;
  for (const auto& d : all) {
    // A duplicate at ["args", "x"] is passed on at ["x"]; one at the message's top level has an
    // empty path and is dropped.
    if (!d.path.empty() && d.path.front() == key) out.push_back({{d.path.begin() + 1, d.path.end()}, d.key});
  }
  return out;
}

}  // namespace

void Bridge::attach(WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "kelvo", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::kelvo", G_CALLBACK(&Bridge::on_message), this);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto* self = static_cast<Bridge*>(data);
  g_autofree char* text = jsc_value_to_json(message, 0);
  // Both objects are referenced because the answer may come long after this handler has returned.
  auto* call = new PendingCall{webkit_script_message_reply_ref(reply),
                               JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  self->pending_.fetch_add(1);
  // Replies always travel through the main-thread queue, also when they are
  // ready at once, so a reply never overtakes events sent before it.
  Responder respond = [self, call](Reply r) {
    self->main_thread_.post([self, call, envelope = reply_envelope(r)] {
      answer(call, envelope);
      // Once the queue is closed this no longer runs, so the count stays up and `run` sees the
      // call as unfinished.
      self->pending_.fetch_sub(1);
    });
  };
  // A message without a JSON form becomes "null", which `handle` refuses as not an object.
  self->handle(text ? text : "null", std::move(respond));
  return TRUE;
}

void Bridge::handle(const std::string& message_json, Responder respond) {
  std::string error;
  auto parsed = parse_json(message_json, &error);
  if (!parsed || !parsed->value.is_object()) {
    return respond(Reply::error("invalid message: expected {cmd, args} or {service, args}"));
  }
  const Json& message = parsed->value;
  static const Json kNoArgs = Json::object();
  auto args_it = message.find("args");
  // `args` points into `parsed`, which ends with this call, so work that outlasts it needs its own
  // copy.
  const Json& args = args_it == message.end() || args_it->is_null() ? kNoArgs : *args_it;

  auto service = message.find("service");
  // "service" wins when both keys are present; if it is not text, "cmd" is tried.
  if (service != message.end() && service->is_string()) {
    return services_.call(service->get<std::string>(), args, std::move(respond));
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return respond(Reply::error("invalid message: missing \"cmd\""));
  if (!dispatcher_) return respond(Reply::error("Kelvo is still starting"));
  dispatcher_->dispatch(cmd->get<std::string>(), args, duplicates_under(parsed->duplicates, "args"),
                        std::move(respond));
}

void Bridge::emit(std::string_view name, const std::string& payload_json) {
  main_thread_.post([this, name = std::string(name), payload_json] { emit_now(name, payload_json); });
}

void Bridge::emit_now(std::string_view name, const std::string& payload_json) {
  // Events sent before a view is set are dropped, not kept.
  if (!view_) return;
  std::string script = event_script(name, payload_json);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace kelvo
