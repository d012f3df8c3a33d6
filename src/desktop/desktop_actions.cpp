// Desktop action table and the program runs behind each action. The user's argument is handed to
// the program as one argv entry; opening what the user names is the purpose of these actions.
#include "desktop/desktop_actions.hpp"

#include "core/child_wait.hpp"
#include "core/process_runner.hpp"

namespace velmora::desktop {

namespace {

// Maps an action id and its optional argument to a program run. run_desktop_action checks the
// argument and picks program and arguments, then run_desktop_program builds argv and chooses
// between two ways of running. Programs named here are awaited and report their real output;
// others are started detached and report only that they started. Errors and results both travel
// through `done`.
bool is_awaited_program(const std::string& program) {
    return program == "loginctl" || program == "dbus-send" || program == "notify-send";
}

bool has_web_scheme(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

void run_awaited(AppContext& app, const std::string& program, const std::vector<std::string>& argv,
                 Done<CommandOutput> done) {
    const ProcessOptions options = tool_options(kDesktopToolTimeout);
    // Program name and options are captured by value because the callback runs after this function
    // has returned, and the error texts still need them.
    continue_after_child(app, argv, options, [program, options, done = std::move(done)](Result<ProcessOutput> run) {
        if (!run) return done(Err{program + " Fehler: " + run.error()});
        if (auto cut = cut_short_text(program, *run, options)) return done(Err{*cut});
        done(command_output_of(*run));
    });
}

Result<CommandOutput> start_program(const std::string& program, const std::vector<std::string>& argv) {
    ProcessOptions options;
    options.stdin_from = StdinFrom::inherit;
    options.stdout_to = OutputTo::inherit;
    options.stderr_to = OutputTo::inherit;
    // A session of its own: a desktop application keeps running when this program's terminal or
    // process group is signalled or goes away.
    options.own_session = true;
    // Success here covers the launch alone; how the application later exits does not reach the
    // caller.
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

// The ids must stay in step with the comparisons in run_desktop_action: an entry added only here
// would be listed but answered as an unknown action.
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

void run_desktop_program(AppContext& app, const std::string& program, const std::vector<std::string>& args,
                         Done<CommandOutput> done) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    // The awaited path answers later from its callback; the other calls `done` before this
    // function returns.
    if (is_awaited_program(program)) return run_awaited(app, program, argv, std::move(done));
    done(start_program(program, argv));
}

void run_desktop_action(AppContext& app, const std::string& action_id, const std::optional<std::string>& arg,
                        Done<CommandOutput> done) {
    // Applies to every action, even those that ignore the argument, such as "kate".
    if (arg) {
        if (auto refused = nul_refusal("arg", *arg)) return done(Err{*refused});
    }
    // Moves `done` out of the enclosing function, so it may be used once only. Each branch
    // therefore returns straight after calling either `run` or `done`.
    auto run = [&](const std::string& program, const std::vector<std::string>& args) {
        run_desktop_program(app, program, args, std::move(done));
    };
    // Without an argument "." is passed, which is the working directory the child starts in.
    if (action_id == "dolphin") return run("dolphin", {arg.value_or(".")});
    if (action_id == "dolphin_path") {
        if (!arg) return done(Err{"Pfad-Argument fehlt"});
        return run("dolphin", {*arg});
    }
    if (action_id == "kate") return run("kate", {});
    if (action_id == "kate_file") {
        if (!arg) return done(Err{"Datei-Argument fehlt"});
        return run("kate", {*arg});
    }
    if (action_id == "notify") return run("notify-send", {"Velmora", arg.value_or("Velmora Benachrichtigung")});
    if (action_id == "konsole") return run("konsole", {});
    if (action_id == "konsole_cmd") {
        if (!arg) return done(Err{"Befehl-Argument fehlt"});
        // The typed command stays a single entry: "ls -l" gives argv {"konsole", "-e", "ls -l"},
        // with no splitting at the space.
        return run("konsole", {"-e", *arg});
    }
    if (action_id == "firefox") return run("firefox", {});
    if (action_id == "firefox_url") {
        if (!arg) return done(Err{"URL-Argument fehlt"});
        if (!has_web_scheme(*arg)) return done(Err{"URL muss mit http:// oder https:// beginnen"});
        return run("firefox", {*arg});
    }
    if (action_id == "lock_screen") return run("loginctl", {"lock-session"});
    // Reached when no id matched, so `done` has not been moved yet.
    done(Err{"Unbekannte Aktion: " + action_id});
}

}  // namespace velmora::desktop
