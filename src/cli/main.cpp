// kelvo-cli: Kelvo's commands without the window.
//
//   kelvo-cli invoke [--data-dir DIR] COMMAND [ARGS]
//   kelvo-cli bridge [--data-dir DIR]
//
// Both use the same command table, dispatcher and managed state as the window.
#include <CLI/CLI.hpp>
#include <iostream>
#include <mutex>
#include <string>

#include "app/bridge_request.h"
#include "app/dispatcher.h"
#include "app/setup.h"

namespace {

using namespace kelvo;

// Writes whole lines to stdout, one writer at a time.
class LineWriter {
 public:
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::cout << line << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
};

class PrintingSink : public EventSink {
 public:
  explicit PrintingSink(LineWriter& out) : out_(out) {}
  void emit(std::string_view name, const std::string& payload_json) override {
    out_.write("{\"event\":" + json_quote(name) + ",\"payload\":" + payload_json + "}");
  }

 private:
  LineWriter& out_;
};

std::string reply_line(const Reply& reply, const std::string* id_json) {
  std::string line = "{";
  if (id_json) line += "\"id\":" + *id_json + ",";
  line += reply.ok ? "\"ok\":" + reply.text : "\"error\":" + json_quote(reply.text);
  return line + "}";
}

std::unique_ptr<AppState> open_state(const std::string& data_dir, LineWriter& out) {
  SetupFailure failure;
  auto state = set_up_app_state(data_dir.empty() ? default_data_dir() : data_dir, &failure);
  if (!state) {
    std::cerr << failure.text() << std::endl;
    out.write(reply_line(Reply::error(failure.text()), nullptr));
  }
  return state;
}

int run_invoke(const std::string& data_dir, const std::string& command, std::string args_text) {
  if (args_text == "-") {
    args_text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  LineWriter out;
  std::string error;
  auto parsed = parse_json(args_text, &error);
  if (!parsed) {
    out.write(reply_line(Reply::error("invalid arguments: " + error), nullptr));
    return 1;
  }
  if (!parsed->value.is_object()) {
    out.write(reply_line(Reply::error("invalid arguments: expected a JSON object"), nullptr));
    return 1;
  }
  auto state = open_state(data_dir, out);
  if (!state) return 1;
  PrintingSink sink(out);
  CommandTable table = build_command_table();
  Reply final_reply;
  {
    Dispatcher dispatcher(table, *state, sink);
    dispatcher.dispatch(command, parsed->value, parsed->duplicates,
                        [&](Reply r) { final_reply = std::move(r); });
    dispatcher.wait_idle();
  }
  out.write(reply_line(final_reply, nullptr));
  return final_reply.ok ? 0 : 1;
}

int run_bridge(const std::string& data_dir) {
  LineWriter out;
  auto state = open_state(data_dir, out);
  if (!state) return 1;
  PrintingSink sink(out);
  CommandTable table = build_command_table();
  Dispatcher dispatcher(table, *state, sink);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = read_bridge_request(line);
    if (auto* bad = std::get_if<BridgeRequestError>(&request)) {
      out.write(reply_line(Reply::error(bad->message), bad->id_json.empty() ? nullptr : &bad->id_json));
      continue;
    }
    auto& accepted = std::get<BridgeRequest>(request);
    auto id = std::make_shared<std::string>(std::move(accepted.id_json));
    dispatcher.dispatch(accepted.command, accepted.args, std::move(accepted.arg_duplicates),
                        [&out, id](Reply r) { out.write(reply_line(r, id.get())); });
  }
  dispatcher.wait_idle();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Kelvo's commands without the window"};
  app.require_subcommand(1);
  std::string data_dir;

  auto* invoke = app.add_subcommand("invoke", "Run one command and print its events and result");
  std::string command;
  std::string args_text = "{}";
  invoke->add_option("--data-dir", data_dir, "Folder of kelvo.db (created if missing)");
  invoke->add_option("command", command, "Command name")->required();
  invoke->add_option("args", args_text, "Arguments as a JSON object, or - for standard input");

  auto* bridge = app.add_subcommand("bridge", "Serve requests, one JSON object per line on standard input");
  bridge->add_option("--data-dir", data_dir, "Folder of kelvo.db (created if missing)");

  CLI11_PARSE(app, argc, argv);
  if (invoke->parsed()) return run_invoke(data_dir, command, args_text);
  return run_bridge(data_dir);
}
