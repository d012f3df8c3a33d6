// Program entry: prepares the web engine's environment, then hands over to run().
#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main() {
    // Only when unset: a value already present, also an empty one, is the user's choice.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    const int code = velmora::run();
    // End at once with the loop's code: worker tasks may still be blocked in a child program or a
    // network wait, and nothing of theirs must be torn down under them.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}
