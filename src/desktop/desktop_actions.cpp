// Desktop action table and the program runs behind each action. The user's argument is handed to
// the program as one argv entry; opening what the user names is the purpose of these actions.
#include "desktop/desktop_actions.hpp"

#include "core/process_runner.hpp"

namespace velmora::desktop {

namespace {

bool is_awaited_program(const std::string& program) {
    return program == "loginctl" || program == "dbus-send" || program == "notify-send";
}

bool has_web_scheme(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

Result<CommandOutput> run_awaited(const std::string& program, const std::vector<std::string>& argv) {
    auto run = run_process(argv);
    if (!run) return Err{program + " Fehler: " + run.error()};
    return command_output_of(*run);
}

Result<CommandOutput> start_program(const std::string& program, const std::vector<std::string>& argv) {
    ProcessOptions options;
    options.stdin_from = StdinFrom::inherit;
    options.stdout_to = OutputTo::inherit;
    options.stderr_to = OutputTo::inherit;
    // A session of its own: a desktop application keeps running when this program's terminal or
    // process group is signalled or goes away.
    options.own_session = true;
    auto started = start_detached(argv, options);
    if (!started) return Err{program + " konnte nicht gestartet werden: " + started.error()};
    return started_program_output(program);
}

}  // namespace

void to_json(OrderedJson& j, const DesktopAction& action) {
    j = OrderedJson::object();
    j["id"] = action.id;
    j["name"] = action.name;
    j["icon"] = action.icon;
    j["category"] = action.category;
    j["description"] = action.description;
}

std::vector<DesktopAction> desktop_action_table() {
    return {
        {"dolphin", "Dolphin öffnen", "📁", "Dateimanager", "Dolphin Dateimanager im aktuellen Verzeichnis öffnen"},
        {"dolphin_path", "Dolphin (Pfad)", "📂", "Dateimanager", "Dolphin in einem bestimmten Verzeichnis öffnen"},
        {"kate", "Kate öffnen", "📝", "Editor", "Kate Texteditor starten"},
        {"kate_file", "Kate (Datei)", "📄", "Editor", "Datei in Kate öffnen"},
        {"notify", "Benachrichtigung", "🔔", "System", "KDE-Desktop-Notification senden"},
        {"konsole", "Konsole öffnen", "\U0001F5A5\uFE0F", "Terminal", "Konsole Terminal-Emulator starten"},
        {"konsole_cmd", "Konsole (Befehl)", "⚡", "Terminal", "Befehl in Konsole ausführen"},
        {"firefox", "Firefox öffnen", "🌐", "Browser", "Firefox-Browser starten"},
        {"firefox_url", "Firefox (URL)", "🔗", "Browser", "URL in Firefox öffnen"},
        {"lock_screen", "Bildschirm sperren", "🔒", "System", "KDE Bildschirmsperre aktivieren"},
    };
}

Result<CommandOutput> run_desktop_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return is_awaited_program(program) ? run_awaited(program, argv) : start_program(program, argv);
}

Result<CommandOutput> run_desktop_action(const std::string& action_id, const std::optional<std::string>& arg) {
    if (action_id == "dolphin") return run_desktop_program("dolphin", {arg.value_or(".")});
    if (action_id == "dolphin_path") {
        if (!arg) return Err{"Pfad-Argument fehlt"};
        return run_desktop_program("dolphin", {*arg});
    }
    if (action_id == "kate") return run_desktop_program("kate", {});
    if (action_id == "kate_file") {
        if (!arg) return Err{"Datei-Argument fehlt"};
        return run_desktop_program("kate", {*arg});
    }
    if (action_id == "notify")
        return run_desktop_program("notify-send", {"Velmora", arg.value_or("Velmora Benachrichtigung")});
    if (action_id == "konsole") return run_desktop_program("konsole", {});
    if (action_id == "konsole_cmd") {
        if (!arg) return Err{"Befehl-Argument fehlt"};
        return run_desktop_program("konsole", {"-e", *arg});
    }
    if (action_id == "firefox") return run_desktop_program("firefox", {});
    if (action_id == "firefox_url") {
        if (!arg) return Err{"URL-Argument fehlt"};
        if (!has_web_scheme(*arg)) return Err{"URL muss mit http:// oder https:// beginnen"};
        return run_desktop_program("firefox", {*arg});
    }
    if (action_id == "lock_screen") return run_desktop_program("loginctl", {"lock-session"});
    return Err{"Unbekannte Aktion: " + action_id};
}

}  // namespace velmora::desktop
