// kelvo-cli's subcommands. Each adds itself to the parser and returns what
// runs it once the command line has been parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace kelvo::cli {

struct Subcommand {
  CLI::App* parser = nullptr;
  std::function<int()> run;  // the exit status; may throw UsageError
};

Subcommand add_invoke(CLI::App& app);
Subcommand add_bridge(CLI::App& app);
Subcommand add_detect(CLI::App& app);
Subcommand add_downscale(CLI::App& app);
Subcommand add_clean(CLI::App& app);
Subcommand add_batch(CLI::App& app);
Subcommand add_revert(CLI::App& app);
Subcommand add_pack(CLI::App& app);
Subcommand add_palette(CLI::App& app);
Subcommand add_set(CLI::App& app);

}  // namespace kelvo::cli
