// The ten database commands: synchronous, each one Database call (which holds
// the database's lock for all of its statements).
#include "app/command_table.h"

namespace kelvo {

namespace {

// Registers a synchronous command whose body calls `op` on the locked database.
template <class Decode>
void add_database_command(CommandTable& table, const char* name, Decode decode) {
  // Decode is a template parameter because every caller passes a lambda of its own type, each
  // returning another lambda. The outer one reads the arguments when the command is prepared, so a
  // missing or mistyped argument throws before there is a job to run.
  table.add(name, CommandKind::Synchronous, [decode](const Args& args, CommandContext& ctx) -> Job {
    auto op = decode(args);
    AppState* state = &ctx.state;
    // The job holds op by value, since args may be gone when it runs, but state only by pointer,
    // so the AppState must outlive the job. The lambda is not mutable, so op is called as const
    // and the closures passed in below cannot be mutable either.
    return [state, op]() -> Reply {
      // Tested on each run and not at registration, so the commands can be registered while no
      // database is open; until one is, they answer with this error.
      if (!state->database) return Reply::error(KelvoError::database("database is not open"));
      return to_reply(op(*state->database));
    };
  });
}

}  // namespace

void register_database_commands(CommandTable& table) {
  add_database_command(table, "get_projects",
                       [](const Args&) { return [](Database& db) { return db.get_projects(); }; });
  add_database_command(table, "add_project", [](const Args& a) {
    auto name = a.required<std::string>("name");
    auto path = a.required<std::string>("path");
    return [name, path](Database& db) { return db.add_project(name, path); };
  });
  add_database_command(table, "remove_project", [](const Args& a) {
    auto id = a.required<int64_t>("id");
    return [id](Database& db) { return db.remove_project(id); };
  });
  add_database_command(table, "get_current_project_id",
                       [](const Args&) { return [](Database& db) { return db.get_current_project_id(); }; });
  add_database_command(table, "set_current_project_id", [](const Args& a) {
    // The id may be left out: the empty optional is passed on as it is, whereas remove_project
    // requires its id.
    auto id = a.optional<int64_t>("id");
    return [id](Database& db) { return db.set_current_project_id(id); };
  });
  add_database_command(table, "get_project_settings", [](const Args& a) {
    auto project_id = a.required<int64_t>("projectId");
    return [project_id](Database& db) { return db.get_project_settings(project_id); };
  });
  add_database_command(table, "get_project_setting", [](const Args& a) {
    auto project_id = a.required<int64_t>("projectId");
    auto key = a.required<std::string>("key");
    return [project_id, key](Database& db) { return db.get_project_setting(project_id, key); };
  });
  add_database_command(table, "set_project_setting", [](const Args& a) {
    auto project_id = a.required<int64_t>("projectId");
    auto key = a.required<std::string>("key");
    // The value is taken as a string, so a caller has to turn numbers and flags into text first.
    auto value = a.required<std::string>("value");
    return [project_id, key, value](Database& db) { return db.set_project_setting(project_id, key, value); };
  });
  add_database_command(table, "get_app_setting", [](const Args& a) {
    auto key = a.required<std::string>("key");
    return [key](Database& db) { return db.get_app_setting(key); };
  });
  add_database_command(table, "set_app_setting", [](const Args& a) {
    auto key = a.required<std::string>("key");
    auto value = a.required<std::string>("value");
    return [key, value](Database& db) { return db.set_app_setting(key, value); };
  });
}

}  // namespace kelvo
