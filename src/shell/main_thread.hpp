// The main-thread hop: which thread runs the GTK event loop, and running a function there later.
#pragma once

#include <functional>

namespace velmora {

// Called once on the thread that will run the event loop, before anything is posted.
void remember_main_thread();
bool on_main_thread();
// Runs `fn` on the main thread later (thread-safe; never inline).
void post_to_main(std::function<void()> fn);

}  // namespace velmora
