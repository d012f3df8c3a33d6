// Routing of the shell's own plugin commands.
#include "shell/plugin_router.hpp"

#include "core/args.hpp"

#include <memory>

namespace velmora {

std::string command_not_found_text(std::string_view name) {
    return "Befehl `" + std::string(name) + "` nicht gefunden";
}

PluginRouter::PluginRouter(EventSink& events, UriLauncher& launcher, DialogProvider& dialogs, Defer defer)
    : events_(events), launcher_(launcher), dialogs_(dialogs), defer_(std::move(defer)) {}

namespace {

Json parse_args(const std::string& args_json) {
    if (args_json.empty()) return Json::object();
    Json j = Json::parse(args_json);
    return j.is_null() ? Json::object() : j;
}

}  // namespace

void PluginRouter::handle(std::string_view name, const std::string& args_json, ReplyFn reply) {
    const std::string command(name);
    Json raw;
    try {
        raw = parse_args(args_json);
    } catch (const Json::exception& e) {
        reply(Reply::error("invalid args for command `" + command + "`: " + e.what()));
        return;
    }

    try {
        if (command == "plugin:event|emit") {
            Args args(command, raw);
            auto event = args.get<std::string>("event");
            Json payload = raw.is_object() && raw.contains("payload") ? raw["payload"] : Json(nullptr);
            if (!is_valid_event_name(event)) {
                reply(Reply::error("Ungültiger Eventname: `" + event + "`"));
                return;
            }
            events_.emit(event, payload);
            reply(Reply::null());
        } else if (command == "plugin:shell|open") {
            Args args(command, raw);
            auto target = args.get<std::string>("path");
            auto st = launcher_.open(target);
            reply(st ? Reply::null() : Reply::error(st.error()));
        } else if (command == "plugin:dialog|message") {
            Args args(command, raw);
            auto message = args.get<std::string>("message");
            auto title = args.opt<std::string>("title").value_or(std::string("Velmora"));
            defer_([this, message, title, reply]() {
                dialogs_.message(title, message);
                reply(Reply::null());
            });
        } else if (command == "plugin:dialog|open") {
            // Options may come wrapped in `options` or flat.
            const Json opts_json = raw.is_object() && raw.contains("options") && raw["options"].is_object()
                                       ? raw["options"]
                                       : raw;
            Args opts(command, opts_json);
            if (opts.opt<bool>("directory").value_or(true) == false) {
                reply(Reply::error("Nur die Verzeichnisauswahl wird unterstützt"));
                return;
            }
            if (opts.opt<bool>("multiple").value_or(false)) {
                reply(Reply::error("Mehrfachauswahl wird nicht unterstützt"));
                return;
            }
            DirectoryPickerOptions options;
            options.title = opts.opt<std::string>("title").value_or(std::string("Verzeichnis wählen"));
            options.start_directory = opts.opt<std::string>("defaultPath");
            defer_([this, options, reply]() {
                auto chosen = dialogs_.pick_directory(options);
                reply(chosen ? Reply::value(Json(*chosen)) : Reply::null());
            });
        } else {
            reply(Reply::error(command_not_found_text(command)));
        }
    } catch (const ArgError& e) {
        reply(Reply::error(e.what()));
    }
}

}  // namespace velmora
