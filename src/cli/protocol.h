// The bridge protocol on the command line: `invoke` runs one command and
// `bridge` serves requests line by line, both through the window's command
// table, dispatcher and managed state.
#pragma once

#include <string>

namespace kelvo::cli {

int run_invoke(const std::string& data_dir, const std::string& command, std::string args_text);
int run_bridge(const std::string& data_dir);

}  // namespace kelvo::cli
