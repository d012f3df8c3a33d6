// Routing of the shell's own plugin commands through their table.
#include "shell/plugin_router.hpp"

#include "shell/plugin_commands.hpp"

#include <memory>

namespace velmora {

std::string command_not_found_text(std::string_view name) {
    // Control characters are shown escaped: the page gets the text as a C string, and a NUL would
    // cut it to the name of a command that exists.
    std::string shown;
    shown.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            shown += "\\u00";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xf];
        } else {
            shown += c;
        }
    }
    return "Befehl `" + shown + "` nicht gefunden";
}

PluginRouter::PluginRouter(EventSink& events, UriLauncher& launcher, DialogProvider& dialogs, Defer defer)
    : index_(plugin_commands()) {
    plugin_context_.events = &events;
    plugin_context_.launcher = &launcher;
    plugin_context_.dialogs = &dialogs;
    plugin_context_.services.put<MainThreadHop>(std::make_shared<MainThreadHop>(MainThreadHop{std::move(defer)}));
}

void PluginRouter::set_page_emit_observer(std::function<void(std::string_view, std::string_view)> observer) {
    plugin_context_.services.put<PageEmitObserver>(
        std::make_shared<PageEmitObserver>(PageEmitObserver{std::move(observer)}));
}

void PluginRouter::handle(std::string_view name, const std::string& args_json, ReplyFn reply, std::string_view window) {
    const CommandEntry* entry = index_.find(name);
    if (!entry) {
        reply(Reply::error(command_not_found_text(name)));
        return;
    }
    Dispatcher::run(*entry, args_json, std::string(window), plugin_context_, std::move(reply));
}

}  // namespace velmora
