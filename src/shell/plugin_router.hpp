// PluginRouter: answers the `plugin:` commands pages may call from the shell's own table (never
// from the dispatcher's), through the dispatcher's argument parsing and error handling. Nothing
// else of the desktop is reachable from a page.
#pragma once

#include "core/app_context.hpp"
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
    PluginRouter(const PluginRouter&) = delete;
    PluginRouter& operator=(const PluginRouter&) = delete;

    // Main thread. Answers `reply` exactly once (possibly later, for dialogs). `window` is the
    // label of the calling window.
    void handle(std::string_view name, const std::string& args_json, ReplyFn reply, std::string_view window = {});

    // Told (main thread) of every event a page emits, with the label of its window.
    void set_page_emit_observer(std::function<void(std::string_view window, std::string_view event)> observer);

private:
    CommandIndex index_;
    AppContext plugin_context_;  // the seams above and the main-thread hop; nothing else
};

}  // namespace velmora
