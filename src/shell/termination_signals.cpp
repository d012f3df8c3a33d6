// SIGTERM and SIGINT: the awaited children go first, then the signal takes its default course (the
// program ends by it, as a signal end leaves the lock file behind).
#include "shell/termination_signals.hpp"

#include "core/process_runner.hpp"

#include <glib-unix.h>

#include <csignal>

namespace velmora {

namespace {

gboolean on_termination_signal(gpointer data) {
    const int sig = GPOINTER_TO_INT(data);
    end_awaited_children();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return G_SOURCE_REMOVE;
}

}  // namespace

void end_children_on_termination_signals() {
    for (int sig : {SIGTERM, SIGINT}) g_unix_signal_add(sig, on_termination_signal, GINT_TO_POINTER(sig));
}

}  // namespace velmora
