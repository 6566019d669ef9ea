// kelvo-cli: Kelvo's commands without the window.
//
//   kelvo-cli detect | downscale | clean | batch | revert | pack | palette ...   for people and scripts
//   kelvo-cli invoke [--data-dir DIR] COMMAND [ARGS]                    one bridge command
//   kelvo-cli bridge [--data-dir DIR]                                   the bridge protocol
//
// Every subcommand runs the window's own command bodies and processing chain.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>

#include "cli/chain_options.h"
#include "cli/common.h"
#include "cli/subcommands.h"

#ifndef KELVO_VERSION
#define KELVO_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  using namespace kelvo::cli;
  CLI::App app{
      "Clean up enlarged pixel art: detect the scale, reduce to native pixels, tidy colours,\n"
      "alpha and outline, process whole folders with one-step revert, pack sprite sheets."};
  app.name("kelvo-cli");
  app.set_version_flag("--version", "kelvo-cli " KELVO_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Run `kelvo-cli SUBCOMMAND --help` for the options and examples of each subcommand.\n"
      "Exit status: 0 all files done, 1 some file failed, 2 usage error, 130 interrupted.");

  const Subcommand subcommands[] = {add_detect(app), add_downscale(app), add_clean(app), add_batch(app),
                                    add_revert(app), add_pack(app),      add_set(app),   add_invoke(app),
                                    add_bridge(app), add_palette(app)};
  std::vector<std::string> args(argv + 1, argv + argc);
  join_background_auto(args);
  std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    const int shown = app.exit(e);
    return shown == 0 ? kExitOk : kExitUsage;
  }
  try {
    for (const auto& sub : subcommands)
      if (sub.parser->parsed()) return sub.run();
  } catch (const UsageError& e) {
    std::cerr << "kelvo-cli: " << e.what() << "\nRun with --help for more information.\n";
    return kExitUsage;
  }
  return kExitUsage;
}
