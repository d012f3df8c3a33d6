// The daemon process: finding its script, the pid file, joining a running daemon or starting one
// (with the stdio fallback), the warm start, its status and stopping it.
#include "bridge/daemon_process.hpp"

#include "bridge/daemon_connection.hpp"
#include "core/os_error.hpp"
#include "core/process_runner.hpp"
#include "core/regular_file.hpp"
#include "knowledge/session_topic.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <thread>

#ifndef VELMORA_SOURCE_DIR
#define VELMORA_SOURCE_DIR "."
#endif

namespace velmora::bridge {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScriptRel = "scripts/claude-bridge.js";

fs::path script_workdir(const fs::path& script) {
    fs::path dir = script.parent_path().parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

bool socket_exists(const BridgeConfig& cfg) {
    std::error_code ec;
    return fs::exists(cfg.socket_path, ec);
}

}  // namespace

// ---- script, pid file --------------------------------------------------------------------------

std::vector<fs::path> script_candidates(const fs::path& exe_dir, const fs::path& source_dir,
                                        const std::optional<fs::path>& cwd) {
    fs::path parent = exe_dir.has_parent_path() && exe_dir.parent_path() != exe_dir ? exe_dir.parent_path() : exe_dir;
    return {parent / kScriptRel, exe_dir / kScriptRel, source_dir / ".." / kScriptRel,
            cwd ? *cwd / kScriptRel : fs::path(kScriptRel)};
}

Result<fs::path> find_bridge_script(const BridgeConfig& config) {
    // A redirected script is the one candidate.
    if (config.script) return first_existing_script({fs::path(*config.script)});
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Err{os_error_text(ec.value())};
    if (!exe.has_parent_path()) return Err{"Kein Parent-Verzeichnis"};
    std::optional<fs::path> cwd;
    if (auto c = fs::current_path(ec); !ec) cwd = c;
    return first_existing_script(script_candidates(exe.parent_path(), VELMORA_SOURCE_DIR, cwd));
}

Result<fs::path> first_existing_script(const std::vector<fs::path>& candidates) {
    std::error_code ec;
    std::string list;
    for (const auto& c : candidates) {
        if (fs::exists(c, ec)) return c;
        list += (list.empty() ? "" : ", ") + ("\"" + c.string() + "\"");
    }
    return Err{"claude-bridge.js nicht gefunden. Gesucht in: [" + list + "]"};
}

namespace {

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && is_ws(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ws(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    if (v == 0 || v > 2147483647u) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::uint32_t> read_bridge_pid(const BridgeConfig& config) {
    auto text = read_regular_utf8_file(config.pid_file, FollowLinks::yes);
    if (!text) return std::nullopt;
    auto pid = parse_pid(*text);
    if (!pid) return std::nullopt;
    if (::kill(static_cast<pid_t>(*pid), 0) != 0) return std::nullopt;
    return pid;
}

bool is_own_bridge_daemon(const BridgeConfig& config, std::uint32_t pid) {
    uid_t me = ::getuid();
    struct stat st;
    if (::lstat(config.pid_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) return false;
    std::string proc = "/proc/" + std::to_string(pid);
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != me) return false;
    // Arguments may hold any bytes: no UTF-8 check here.
    auto cmdline = read_regular_file(proc + "/cmdline", FollowLinks::yes);
    if (!cmdline) return false;
    std::string_view rest(*cmdline);
    while (!rest.empty()) {
        auto end = rest.find('\0');
        std::string_view arg = rest.substr(0, end);
        if (fs::path(std::string(arg)).filename() == "claude-bridge.js") return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// ---- ensure_bridge -------------------------------------------------------------------------------

namespace {

bool already_connected(ClaudeState& state) {
    auto guard = state.lock();
    if (guard && is_connected(guard.value()->connection)) {
        state.log("🔌 Bridge bereits verbunden");
        return true;
    }
    return false;
}

Status start_stdio_fallback(AppContext& app, const std::shared_ptr<ClaudeState>& state, const fs::path& script) {
    fs::path dir = script_workdir(script);
    state->log("🔌 Starte Claude Bridge (stdio): " + script.string());
    state->log("📂 Bridge Arbeitsverzeichnis: " + dir.string());
    ProcessOptions pipes;
    pipes.dir = dir;
    pipes.stdin_from = StdinFrom::pipe;
    auto child = spawn_process({state->config().node, "--max-old-space-size=4096", script.string()}, pipes);
    if (!child) return Err{"Bridge konnte nicht gestartet werden: " + child.error()};
    SpawnedProcess& c = child.value();
    {
        auto guard = state->lock();
        if (!guard) return Err{guard.error()};
        StdioConnection conn;
        conn.child = c.pid;
        conn.stdin_pipe = std::move(c.stdin_w);
        store_connection(guard.value().get(), std::move(conn));
    }
    start_stderr_forwarder(state, std::move(c.stderr_r), "🔌 Bridge stderr: ");
    start_stdout_reader(app, state, std::move(c.stdout_r), c.pid);
    return ok_status();
}

}  // namespace

Status ensure_bridge(AppContext& app) {
    knowledge::reset_session_topic();
    auto state = claude_state(app);
    if (already_connected(*state)) return ok_status();
    // Two callers at a cold start must not start two daemons: the second waits here and then finds
    // the first one's connection.
    std::lock_guard start_lock(state->start_mutex());
    if (already_connected(*state)) return ok_status();

    const auto& cfg = state->config();
    auto script_found = find_bridge_script(cfg);
    if (!script_found) return Err{script_found.error()};
    const fs::path script = script_found.value();

    if (auto pid = read_bridge_pid(cfg)) {
        state->log("🔌 Existierender Bridge-Daemon gefunden (PID: " + std::to_string(*pid) + ")");
        // Joined only when the peer is the live daemon of ours that the pid file names.
        auto failure = connect_daemon_socket(app, state, std::nullopt);
        if (!failure) return ok_status();
        // Another program on the socket path: nothing may go there, and a daemon of ours could not
        // take the path anyway.
        if (failure->kind == ConnectFailure::foreign) return Err{failure->text};
        state->log("⚠️ Verbindung zu bestehendem Daemon fehlgeschlagen, starte neu...");
        // A stale pid file can name any process of the user: only our own daemon is signalled.
        if (is_own_bridge_daemon(cfg, *pid)) {
            ::kill(static_cast<pid_t>(*pid), SIGTERM);
            std::this_thread::sleep_for(cfg.stale_grace);
        }
    }

    fs::path dir = script_workdir(script);
    state->log("🔌 Starte Bridge-Daemon: " + script.string() + " --socket " + cfg.socket_path);
    std::string start_error;
    // Detached: stdin and stdout on /dev/null, leading its own session; its stderr is still forwarded.
    ProcessOptions detached;
    detached.dir = dir;
    detached.stdout_to = OutputTo::discard;
    detached.own_session = true;
    auto daemon =
        spawn_process({cfg.node, "--max-old-space-size=4096", script.string(), "--socket", cfg.socket_path}, detached);
    if (!daemon) {
        start_error = "Bridge-Daemon konnte nicht gestartet werden: " + daemon.error();
    } else {
        pid_t pid = daemon.value().pid;
        start_stderr_forwarder(state, std::move(daemon.value().stderr_r), "🔌 Daemon: ");
        // Wait until the socket accepts, not only until its file exists: a file left by a crashed
        // daemon exists at once but refuses until the new daemon has replaced it. A peer that is
        // not ours may be a daemon of ours that has not written its pid file yet: tried again too.
        bool file_seen = false;
        std::optional<ConnectError> failure;
        for (int i = 0; i < 20; ++i) {
            if (socket_exists(cfg)) {
                file_seen = true;
                failure = connect_daemon_socket(app, state, static_cast<std::uint32_t>(pid));
                if (!failure) {
                    state->log("✅ Bridge-Daemon gestartet (PID: " + std::to_string(pid) + ")");
                    return ok_status();
                }
                if (failure->kind == ConnectFailure::not_ready) break;
            }
            std::this_thread::sleep_for(cfg.socket_poll);
        }
        if (failure && failure->kind == ConnectFailure::foreign) return Err{failure->text};
        if (failure && failure->kind == ConnectFailure::not_ready) {
            // Never two daemons: the one started here and still silent ends before the fallback
            // starts another (a late "ready" finds no one left to store its connection).
            ::kill(pid, SIGTERM);
            state->log("🔌 Bridge-Daemon (PID: " + std::to_string(pid) + ") ohne Bereitmeldung beendet");
        }
        if (file_seen && failure) {
            state->log("⚠️ UDS-Verbindung nach Daemon-Start fehlgeschlagen: " + failure->text +
                       " — Fallback auf stdio");
            return start_stdio_fallback(app, state, script);
        }
        start_error = "Bridge-Daemon gestartet (PID: " + std::to_string(pid) + "), aber Socket " + cfg.socket_path +
                      " nicht erstellt";
    }
    state->log("⚠️ Daemon-Start fehlgeschlagen: " + start_error + " — Fallback auf stdio");
    return start_stdio_fallback(app, state, script);
}

void bridge_warm_start(AppContext& app) {
    auto state = claude_state(app);
    auto r = ensure_bridge(app);
    if (r) state->log("🔌 Bridge beim Start initialisiert (warm)");
    else
        state->log("⚠️ Bridge-Start beim App-Start fehlgeschlagen: " + r.error() +
                   " (wird bei erster Nachricht erneut versucht)");
}

// ---- commands' cores -------------------------------------------------------------------------------

OrderedJson get_bridge_status(ClaudeState& state) {
    OrderedJson j;
    auto guard = state.lock();
    const BridgeConnection none;
    const BridgeConnection& c = guard ? guard.value()->connection : none;
    j["connected"] = is_connected(c);
    j["mode"] = std::string(connection_mode(c));
    const auto* uds = std::get_if<UdsConnection>(&c);
    if (uds && uds->daemon_pid) j["daemon_pid"] = *uds->daemon_pid;
    else j["daemon_pid"] = nullptr;
    j["socket_path"] = state.config().socket_path;
    return j;
}

std::string stop_bridge_daemon(ClaudeState& state) {
    {
        auto guard = state.lock();
        if (guard) {
            // Shut down, not only closed: a request line still being written to a daemon that
            // stopped reading ends at once instead of holding its own copy of the socket open.
            if (auto* uds = std::get_if<UdsConnection>(&guard.value()->connection); uds && uds->stream)
                ::shutdown(uds->stream.get(), SHUT_RDWR);
            guard.value()->connection = std::monostate{};
            guard.value()->turn_open = false;
        }
    }
    const auto& cfg = state.config();
    auto pid = read_bridge_pid(cfg);
    if (pid && is_own_bridge_daemon(cfg, *pid)) {
        ::kill(static_cast<pid_t>(*pid), SIGTERM);
        state.log("🔌 Bridge-Daemon (PID: " + std::to_string(*pid) + ") wird gestoppt");
        return "Daemon PID " + std::to_string(*pid) + " gestoppt";
    }
    return "Kein aktiver Daemon gefunden";
}

}  // namespace velmora::bridge
