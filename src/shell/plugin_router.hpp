// PluginRouter: the `plugin:` commands pages may call, answered by the shell itself (never by the
// dispatcher): event emit, the directory picker and message box, and opening a URL with the
// desktop's default program. Nothing else of the desktop is reachable from a page.
//
//   plugin:event|emit      {event, payload}                     -> null (broadcast to all windows)
//   plugin:dialog|open     {options?: {directory, multiple, title, defaultPath}} (or the same keys
//                          at top level)                        -> chosen directory or null
//   plugin:dialog|message  {message, title?}                    -> null
//   plugin:shell|open      {path}                               -> null, or the refusal text
#pragma once

#include "core/dispatcher.hpp"
#include "core/events.hpp"
#include "core/platform.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kPluginPrefix = "plugin:";

inline bool is_plugin_command(std::string_view name) { return name.substr(0, kPluginPrefix.size()) == kPluginPrefix; }

// The shell's answer to a name that is neither a command nor a plugin command.
std::string command_not_found_text(std::string_view name);

class PluginRouter {
public:
    // `defer` runs a function later on the main thread: dialogs are never run inside the signal
    // that delivered the call.
    using Defer = std::function<void(std::function<void()>)>;

    PluginRouter(EventSink& events, UriLauncher& launcher, DialogProvider& dialogs, Defer defer);

    // Main thread. Answers `reply` exactly once (possibly later, for dialogs).
    void handle(std::string_view name, const std::string& args_json, ReplyFn reply);

private:
    EventSink& events_;
    UriLauncher& launcher_;
    DialogProvider& dialogs_;
    Defer defer_;
};

}  // namespace velmora
