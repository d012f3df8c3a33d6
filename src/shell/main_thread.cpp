// The main-thread hop on the GLib main loop's idle queue.
#include "shell/main_thread.hpp"

#include <glib.h>

#include <thread>

namespace velmora {

namespace {

// A function bound for the main thread travels as a heap copy owned by a GLib source that runs
// once.
std::thread::id g_main_thread;

}  // namespace

void remember_main_thread() { g_main_thread = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_to_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    // Default priority ranks ahead of GLib's usual idle priority. The destroy notify frees the
    // copy even if the source is removed before running.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace velmora
