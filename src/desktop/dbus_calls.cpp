// ListNames parsing, name checks and the dbus-send runs of the D-Bus commands.
#include "desktop/dbus_calls.hpp"

#include "core/child_wait.hpp"
#include "core/process_runner.hpp"
#include "core/unicode.hpp"

#include <algorithm>

namespace velmora::desktop {

namespace {

// Builds dbus-send command lines and turns what the tool prints into names or a CommandOutput.
// Both operations hand a child to continue_after_child and finish in its callback, which looks at
// launch failure, then at a run cut short, and only then at the output. A method call passes
// dbus_name_error before a child is started, while the listing uses fixed arguments apart from the
// bus option.
const char* bus_option(bool session) { return session ? "--session" : "--system"; }

// Every character is a Unicode letter or digit or one of `separators`.
bool only_alphanumeric_and(std::string_view name, std::u32string_view separators) {
    // The walk has no early exit, so a bad character only clears the flag and the rest is still
    // visited. An empty name visits nothing and leaves it true.
    bool ok = true;
    unicode::for_each_code_point(name, [&](char32_t cp, std::size_t, std::size_t) {
        if (!unicode::is_alphanumeric(cp) && separators.find(cp) == std::u32string_view::npos) ok = false;
    });
    return ok;
}

}  // namespace

std::vector<std::string> list_dbus_names(std::string_view reply) {
    constexpr std::string_view kOpen = "string \"";
    std::vector<std::string> names;
    std::size_t start = 0;
    // The bound includes the size because the last line may lack a newline. For "a\nb" (size 3)
    // start goes 0, 2, 4, and 4 ends the loop; an empty reply gives one empty line, which is
    // skipped below.
    while (start <= reply.size()) {
        std::size_t end = reply.find('\n', start);
        if (end == std::string_view::npos) end = reply.size();
        std::string_view line = reply.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = unicode::trim(line);
        // The size test keeps a bare `string "` from counting, as its one quote would match both
        // the opening and the closing. The opening is 8 characters, so `string "a.b"` with 12
        // yields 12 - 8 - 1 = 3 characters, a.b.
        if (line.size() <= kOpen.size() || !line.starts_with(kOpen) || !line.ends_with('"')) continue;
        std::string_view name = line.substr(kOpen.size(), line.size() - kOpen.size() - 1);
        if (name.starts_with(':')) continue;
        names.emplace_back(name);
    }
    return names;
}

void dbus_list_services(AppContext& app, bool session, Done<std::vector<std::string>> done) {
    const ProcessOptions options = tool_options(kDesktopToolTimeout);
    continue_after_child(app,
                         {"dbus-send", "--print-reply", bus_option(session), "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"},
                         options, [options, done = std::move(done)](Result<ProcessOutput> run) {
                             if (!run) return done(Err{"dbus-send ListNames: " + run.error()});
                             // Checked before the exit status and the parsing, so a listing cut
                             // off by the limit or the deadline is reported as an error, not as a
                             // shorter list.
                             if (auto cut = cut_short_text("dbus-send", *run, options)) return done(Err{*cut});
                             if (!run->status.success()) return done(Err{utf8_lossy(run->stderr_bytes)});
                             auto names = list_dbus_names(utf8_lossy(run->stdout_bytes));
                             // std::unique drops only neighbouring repeats, so the sort has to
                             // come first.
                             std::sort(names.begin(), names.end());
                             names.erase(std::unique(names.begin(), names.end()), names.end());
                             done(std::move(names));
                         });
}

std::optional<std::string> dbus_name_error(const DbusCallRequest& request) {
    if (!only_alphanumeric_and(request.service, U"-._")) return "Ungültiger Service-Name";
    // dbus-send takes anything that starts with "-" before the method as one of its options.
    if (!only_alphanumeric_and(request.path, U"-./_") || request.path.starts_with('-')) return "Ungültiger D-Bus Pfad";
    if (!only_alphanumeric_and(request.method, U"-._") || request.method.starts_with('-'))
        return "Ungültiger Methodenname";
    // The index in the text counts from zero: a NUL in the second argument is reported for
    // args[1].
    for (std::size_t i = 0; i < request.args.size(); ++i)
        if (auto refused = nul_refusal("args[" + std::to_string(i) + "]", request.args[i])) return refused;
    return std::nullopt;
}

void dbus_call(AppContext& app, const DbusCallRequest& request, Done<CommandOutput> done) {
    if (auto error = dbus_name_error(request)) return done(Err{*error});
    // The service is joined to "--dest=", so a leading "-" in it cannot form an option of its own;
    // path and method stand alone as entries.
    std::vector<std::string> argv = {
        "dbus-send",  "--print-reply", bus_option(request.session), "--dest=" + request.service,
        request.path, request.method};
    argv.insert(argv.end(), request.args.begin(), request.args.end());
    const ProcessOptions options = tool_options(kDesktopToolTimeout);
    continue_after_child(app, argv, options, [options, done = std::move(done)](Result<ProcessOutput> run) {
        if (!run) return done(Err{"dbus-send Fehler: " + run.error()});
        if (auto cut = cut_short_text("dbus-send", *run, options)) return done(Err{*cut});
        // Unlike the listing, a non-zero exit is not an Err here: the caller gets the exit code
        // and both streams.
        done(command_output_of(*run));
    });
}

}  // namespace velmora::desktop
