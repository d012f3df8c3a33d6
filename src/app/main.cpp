// Program entry: prepares the web engine's environment, then hands over to run().
#include "app/run.hpp"
#include "core/process_runner.hpp"
#include "update/restart_failure.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main() {
    // Before anything else: no thread may read the environment meanwhile and no child program may
    // inherit the handed-over failure.
    auto restart_failure = velmora::take_handed_over_restart_failure();
    velmora::prepare_web_engine_environment();
    const int code = velmora::run(std::move(restart_failure));
    // Child programs still awaited (a hung notify-send, a region screenshot waiting for a selection)
    // end with their process groups: the exit below runs no exit handlers.
    velmora::end_awaited_children();
    // End at once with the loop's code: worker tasks may still be blocked in a child program or a
    // network wait, and nothing of theirs must be torn down under them.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}
