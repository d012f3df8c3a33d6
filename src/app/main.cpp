// Program entry: prepares the web engine's environment, then hands over to run().
#include "app/run.hpp"

#include <cstdlib>

int main() {
    // Only when unset: a value already present, also an empty one, is the user's choice.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    return velmora::run();
}
