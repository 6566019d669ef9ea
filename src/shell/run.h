#pragma once

namespace kelvo {

// Kelvo's entry point: start-up, window and event loop.
int run(int argc, char** argv);

}  // namespace kelvo
