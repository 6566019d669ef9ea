// Start-up of the desktop application. The window and its web view are not
// built yet: this prepares the data folder and the database exactly as the
// window will, then says so and points at kelvo-cli.
#include "shell/run.h"

#include <iostream>

#include "app/setup.h"

namespace kelvo {

int run(int, char**) {
  SetupFailure failure;
  auto state = set_up_app_state(default_data_dir(), &failure);
  if (!state) {
    std::cerr << failure.text() << std::endl;
    return 1;
  }
  std::cerr << "Kelvo 1.3.0: the window is not built yet. Every command is available through kelvo-cli:\n"
               "  build/kelvo-cli invoke COMMAND '{...}'\n"
               "  build/kelvo-cli bridge\n";
  return 0;
}

}  // namespace kelvo
