// Shared by the fuzz targets: the command table with a context whose
// bodies never run, and a check that ends the run with a message.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/command_table.h"

namespace kelvo::fuzzing {

class NullSink : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

// The table and a context for preparing (decoding) calls; no database is
// open and no job is run, so nothing touches the disk.
struct CommandBench {
  CommandTable table = build_command_table();
  AppState state;
  NullSink sink;
  CommandContext context{state, sink};
};

inline CommandBench& command_bench() {
  static CommandBench bench;
  return bench;
}

// Decodes `args` for the named command as the dispatcher does; only the
// argument error may come out of it. Returns whether the arguments were accepted.
inline bool decode_arguments(const Command& command, const Json& args, std::vector<DuplicateKey> duplicates) {
  try {
    Args decoded(command.name, args, std::move(duplicates));
    Job job = command.prepare(decoded, command_bench().context);
    return static_cast<bool>(job);
  } catch (const ArgumentError& e) {
    if (e.message.rfind("invalid args `", 0) != 0) {
      std::fprintf(stderr, "argument error of an unexpected form: %s\n", e.message.c_str());
      std::abort();
    }
    return false;
  }
}

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace kelvo::fuzzing
