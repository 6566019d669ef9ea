/*
 * Maps each command name to its kind and its argument decoder, and builds the full table by
 * handing one empty table to each register function in turn. A name registered twice ends the
 * build with an exception.
 */
#include "app/command_table.h"

#include <stdexcept>

namespace kelvo {

void CommandTable::add(std::string name, CommandKind kind, Prepare prepare) {
  Command command{name, kind, std::move(prepare)};
  // The key may be moved here because command already holds its own copy of the name. On a clash,
  // `it` points at the earlier entry, which stays unchanged.
  auto [it, added] = commands_.try_emplace(std::move(name), std::move(command));
  // Two bodies under one name is a mistake in the table; keeping either would hide it.
  if (!added) throw std::logic_error("command " + it->first + " is registered twice");
}

const Command* CommandTable::find(std::string_view name) const {
  // The map's std::less<> compares a string_view with the keys directly, so no temporary string is
  // built.
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

CommandTable build_command_table() {
  CommandTable table;
  register_database_commands(table);
  register_batch_commands(table);
  register_image_commands(table);
  register_workspace_commands(table);
  register_grid_commands(table);
  register_palette_commands(table);
  register_pack_commands(table);
  register_original_commands(table);
  register_frames_commands(table);
  register_backdrop_commands(table);
  register_thumbnail_commands(table);
  return table;
}

}  // namespace kelvo
