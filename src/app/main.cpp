// Program entry: prepares the web engine's environment, then hands over to run().
#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main() {
    velmora::prepare_web_engine_environment();
    const int code = velmora::run();
    // End at once with the loop's code: worker tasks may still be blocked in a child program or a
    // network wait, and nothing of theirs must be torn down under them.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}
