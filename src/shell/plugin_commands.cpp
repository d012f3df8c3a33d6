// Handlers of the shell's plugin commands.
#include "shell/plugin_commands.hpp"

#include <array>
#include <optional>

namespace velmora {

namespace {

// Carries out what pages ask of the shell. Emitting an event and opening a target are answered
// before the handler returns, while the two dialog commands post their work to the main-thread
// hop, return a deferred reply and answer once the dialog has closed. The posted functions hold
// copies of the texts and options and never the Call, which the handlers have only by reference.
// The hop has to be registered under "mainThread" in the services of the call.
void post_to_main_thread(Call& call, std::function<void()> fn) {
    call.service<MainThreadHop>("mainThread")->post(std::move(fn));
}

Reply emit_event(Call& call) {
    auto event = call.args.get<std::string>("event");
    Json payload = call.args.opt<Json>("payload").value_or(Json(nullptr));
    // Checked first, so that an invalid name reaches neither the observer nor the event sink.
    if (!is_valid_event_name(event)) return Reply::error("Ungültiger Eventname: `" + event + "`");
    // A page saying it is ready releases what waits for it (the window registry records it).
    if (auto observer = call.app.services.find<PageEmitObserver>(); observer && observer->seen)
        observer->seen(call.window, event);
    call.app.events->emit(event, payload);
    return Reply::null();
}

Reply open_with_default_program(Call& call) {
    auto target = call.args.get<std::string>("path");
    auto st = call.app.launcher->open(target);
    return st ? Reply::null() : Reply::error(st.error());
}

Reply show_message(Call& call) {
    auto message = call.args.get<std::string>("message");
    auto title = call.args.opt<std::string>("title").value_or(std::string("Velmora"));
    DialogProvider* dialogs = call.app.dialogs;
    // defer() is evaluated while the function object is being built, when the Call is still at
    // hand; the later run needs only the reply function.
    post_to_main_thread(call, [dialogs, message, title, reply = call.defer()] {
        dialogs->message(title, message);
        reply(Reply::null());
    });
    return Reply::deferred();
}

Reply pick_directory(Call& call) {
    // Options may come wrapped in `options` or flat.
    std::optional<Args> wrapped;
    // An "options" value that is not an object is ignored, and the keys are then read from the top
    // level.
    if (const Json* given = call.args.opt_ref("options"); given && given->is_object())
        wrapped.emplace(call.command, *given);
    const Args& options_args = wrapped ? *wrapped : call.args;
    // Only an explicit false is refused; a missing "directory" counts as true.
    if (options_args.opt<bool>("directory").value_or(true) == false)
        return Reply::error("Nur die Verzeichnisauswahl wird unterstützt");
    if (options_args.opt<bool>("multiple").value_or(false))
        return Reply::error("Mehrfachauswahl wird nicht unterstützt");
    DirectoryPickerOptions options;
    options.title = options_args.opt<std::string>("title").value_or(std::string("Verzeichnis wählen"));
    options.start_directory = options_args.opt<std::string>("defaultPath");
    DialogProvider* dialogs = call.app.dialogs;
    post_to_main_thread(call, [dialogs, options, reply = call.defer()] {
        auto chosen = dialogs->pick_directory(options);
        // A cancelled picker is not an error: the page gets null.
        reply(chosen ? Reply::value(Json(*chosen)) : Reply::null());
    });
    return Reply::deferred();
}

// Every plugin command answers on the main thread: dialogs and the launcher belong to it.
constexpr std::array kPluginCommands{
    CommandEntry{"plugin:event|emit", RunMode::main_thread, emit_event},
    CommandEntry{"plugin:shell|open", RunMode::main_thread, open_with_default_program},
    CommandEntry{"plugin:dialog|message", RunMode::main_thread, show_message},
    CommandEntry{"plugin:dialog|open", RunMode::main_thread, pick_directory},
};

}  // namespace

std::span<const CommandEntry> plugin_commands() { return kPluginCommands; }

}  // namespace velmora
