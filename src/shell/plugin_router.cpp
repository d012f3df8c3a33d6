// Routing of the shell's own plugin commands.
#include "shell/plugin_router.hpp"

#include "core/args.hpp"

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
            Json payload = args.opt<Json>("payload").value_or(Json(nullptr));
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
            const Json* wrapped = Args(command, raw).opt_ref("options");
            Args opts(command, wrapped && wrapped->is_object() ? *wrapped : raw);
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
