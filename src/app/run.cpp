// Application assembly (placeholder until the shell lands).
#include "app/run.hpp"

namespace velmora {

int run() { return 0; }

}  // namespace velmora
