// The termination signals (SIGTERM, SIGINT): the child programs still awaited are ended with their
// process groups before the signal ends this program as it would have without a handler.
#pragma once

namespace velmora {

// Installs the handlers on the main loop's context; call once after GTK is up.
void end_children_on_termination_signals();

}  // namespace velmora
