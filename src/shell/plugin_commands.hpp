// The shell's own `plugin:` commands as a command table: event emit, the directory picker and
// message box, and opening a URL with the desktop's default program. Their handlers reach only the
// event sink, the URI launcher and the dialogs of the context they run with, and the main-thread hop.
//
//   plugin:event|emit      {event, payload}                     -> null (broadcast to all windows)
//   plugin:dialog|open     {options?: {directory, multiple, title, defaultPath}} (or the same keys
//                          at top level)                        -> chosen directory or null
//   plugin:dialog|message  {message, title?}                    -> null
//   plugin:shell|open      {path}                               -> null, or the refusal text
#pragma once

#include "core/command.hpp"

#include <functional>
#include <span>
#include <string_view>

namespace velmora {

// Runs a function later on the main thread: dialogs never run inside the signal that delivered the
// call. Registered as a service of the context the plugin commands run with.
struct MainThreadHop {
    std::function<void(std::function<void()>)> post;
};

// Told of every event a page emits (`call.window` names its window); optional.
struct PageEmitObserver {
    std::function<void(std::string_view window, std::string_view event)> seen;
};

std::span<const CommandEntry> plugin_commands();

}  // namespace velmora
