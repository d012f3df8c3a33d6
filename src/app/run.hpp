// run(): assembles the application (services, dispatcher, setup hook) and runs the GUI event loop.
#pragma once

namespace velmora {

// Returns the event loop's exit code; main() ends the process with it.
int run();

}  // namespace velmora
