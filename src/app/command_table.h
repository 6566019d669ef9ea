// The table of named commands the page (and kelvo-cli) may call. Each entry
// decodes its arguments into a job; the dispatcher runs the job by its kind.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/args.h"
#include "app/event_sink.h"
#include "app/reply.h"

namespace kelvo {

enum class CommandKind {
  Blocking,     // on its own worker thread
  Async,        // short body on the async runtime
  Synchronous,  // on the delivering thread, answered before dispatch returns
};

struct CommandContext {
  AppState& state;
  EventSink& events;
};

using Job = std::function<Reply()>;
// Decodes the arguments (throwing ArgumentError) and returns the body to run.
using Prepare = std::function<Job(const Args&, CommandContext&)>;

struct Command {
  std::string name;
  CommandKind kind;
  Prepare prepare;
};

class CommandTable {
 public:
  // Throws std::logic_error when the name is taken.
  void add(std::string name, CommandKind kind, Prepare prepare);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Every command of Kelvo.
CommandTable build_command_table();

void register_database_commands(CommandTable& table);
void register_batch_commands(CommandTable& table);
void register_image_commands(CommandTable& table);
void register_workspace_commands(CommandTable& table);
void register_grid_commands(CommandTable& table);
void register_palette_commands(CommandTable& table);
void register_pack_commands(CommandTable& table);
void register_original_commands(CommandTable& table);
void register_frames_commands(CommandTable& table);
void register_backdrop_commands(CommandTable& table);
void register_thumbnail_commands(CommandTable& table);

}  // namespace kelvo
