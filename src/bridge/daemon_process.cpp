// Finding, joining, starting and reconnecting the bridge daemon; the reader and forwarder threads;
// get_bridge_status and stop_bridge_daemon.
#include "bridge/bridge.hpp"
#include "bridge/daemon.hpp"
#include "knowledge/session_topic.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

#ifndef VELMORA_SOURCE_DIR
#define VELMORA_SOURCE_DIR "."
#endif

namespace velmora::bridge {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr const char* kScriptRel = "scripts/claude-bridge.js";

// ---- child processes -----------------------------------------------------------------------

struct Spawned {
    pid_t pid = -1;
    UniqueFd stdin_w, stdout_r, stderr_r;
};

// Reaps exactly this child when it ends (never waitpid(-1): other subsystems wait for their own).
void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie after it ends; nothing else depends on it.
    }
}

// Starts `node` with argv (no shell) in `dir`: default signal dispositions, an empty signal mask and
// no inherited descriptors beyond 0-2. Socket mode: stdin/stdout on /dev/null, own session.
Result<Spawned> spawn_node(const BridgeConfig& config, const std::vector<std::string>& args, const fs::path& dir,
                           bool socket_mode) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
    };
    int devnull = -1;
    if (socket_mode) {
        devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devnull < 0) return Err{os_error_text(errno)};
    } else if (::pipe2(in, O_CLOEXEC) < 0 || ::pipe2(out, O_CLOEXEC) < 0) {
        int e = errno;
        close_all();
        return Err{os_error_text(e)};
    }
    if (::pipe2(err, O_CLOEXEC) < 0) {
        int e = errno;
        close_all();
        if (devnull >= 0) ::close(devnull);
        return Err{os_error_text(e)};
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, socket_mode ? devnull : in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, socket_mode ? devnull : out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (socket_mode) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(config.node.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, config.node.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (devnull >= 0) ::close(devnull);
    if (rc != 0) {
        close_all();
        return Err{os_error_text(rc)};
    }
    Spawned s;
    s.pid = pid;
    if (!socket_mode) {
        ::close(in[0]);
        ::close(out[1]);
        s.stdin_w.reset(in[1]);
        s.stdout_r.reset(out[0]);
    }
    ::close(err[1]);
    s.stderr_r.reset(err[0]);
    reap_in_background(pid);
    return s;
}

// ---- line readers ----------------------------------------------------------------------------

// Reads fd in 8192-byte chunks and hands each valid UTF-8 line to on_line. Ends at the end of the
// stream, at a read error, or at a line that is not UTF-8.
template <class F>
void read_lines(int fd, bool is_socket, F&& on_line) {
    LineSplitter splitter;
    std::array<char, kReadBuffer> buf;
    bool go_on = true;
    auto deliver = [&](std::string_view line) {
        if (!is_valid_utf8(line)) return false;
        on_line(line);
        return true;
    };
    while (go_on) {
        ssize_t n = is_socket ? ::recv(fd, buf.data(), buf.size(), 0) : ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) splitter.finish(deliver);
            return;
        }
        go_on = splitter.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), deliver);
    }
}

// Starts a detached thread; when the system cannot create one, the failure is printed and the
// stream it would have served is closed with the callable's arguments.
template <class F, class... A>
bool start_detached(ClaudeState& state, F&& f, A&&... args) {
    try {
        std::thread(std::forward<F>(f), std::forward<A>(args)...).detach();
        return true;
    } catch (const std::system_error& e) {
        state.log(std::string("⚠️ Bridge-Thread konnte nicht gestartet werden: ") + e.what());
        return false;
    }
}

void stderr_forwarder(std::shared_ptr<ClaudeState> state, UniqueFd fd, std::string prefix) {
    read_lines(fd.get(), false, [&](std::string_view line) { state->log(prefix + std::string(line)); });
}

void start_stderr_forwarder(const std::shared_ptr<ClaudeState>& state, UniqueFd fd, const char* prefix) {
    start_detached(*state, stderr_forwarder, state, std::move(fd), std::string(prefix));
}

void bridge_stdout_reader(AppContext* app, std::shared_ptr<ClaudeState> state, UniqueFd fd) {
    read_lines(fd.get(), false, [&](std::string_view line) { process_bridge_line(*app, *state, line); });
    fd.reset();
    state->log("⚠️ Bridge stdout geschlossen");
}

void emit_null(AppContext& app, std::string_view name) {
    if (app.events) app.events->emit(name);
}

// How a new socket connection is stored: replacing whatever is stored (a join or a start), or only
// while none is stored (a reconnect, which must never replace a connection made meanwhile).
enum class StorePolicy { replace, only_when_none };
enum class Stored { yes, kept_existing };

Result<Stored> connect_socket(AppContext& app, const std::shared_ptr<ClaudeState>& state,
                              std::optional<std::uint32_t> daemon_pid, StorePolicy policy);

bool connection_stored(ClaudeState& state) {
    auto guard = state.lock();
    return guard && is_connected(guard.value()->connection);
}

void bridge_socket_reader(AppContext* app, std::shared_ptr<ClaudeState> state, std::optional<std::uint32_t> pid,
                          UniqueFd fd, std::uint64_t generation) {
    read_lines(fd.get(), true, [&](std::string_view line) { process_bridge_line(*app, *state, line); });
    fd.reset();

    // A reader whose connection was replaced ends quietly; otherwise (its connection is still the
    // stored one, or the connection was cleared) it clears the connection and tries to reconnect.
    {
        auto guard = state->lock();
        if (!guard) return;
        ClaudeStateData& s = guard.value().get();
        if (s.retired.erase(generation)) return;
        const auto* uds = std::get_if<UdsConnection>(&s.connection);
        bool own = uds && uds->generation == generation;
        if (!own && is_connected(s.connection)) return;
        s.connection = std::monostate{};
    }
    state->log("⚠️ UDS-Verbindung getrennt — versuche Reconnect...");

    // Someone else may connect meanwhile (the next chat message starts or joins a daemon): then
    // this loop ends without a word, and its own new socket is never stored over that connection.
    const auto& cfg = state->config();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::this_thread::sleep_for(cfg.reconnect_unit * attempt);
        if (connection_stored(*state)) return;
        std::error_code ec;
        if (!fs::exists(cfg.socket_path, ec)) continue;
        state->log("🔄 UDS Reconnect Versuch " + std::to_string(attempt) + "/3...");
        auto connected = connect_socket(*app, state, pid, StorePolicy::only_when_none);
        if (connected && *connected == Stored::kept_existing) return;
        if (connected) {
            state->log("✅ UDS Reconnect erfolgreich");
            emit_null(*app, "bridge-ready");
            return;
        }
        state->log("⚠️ UDS Reconnect fehlgeschlagen: " + connected.error());
    }
    if (connection_stored(*state)) return;
    state->log("❌ UDS Reconnect endgültig fehlgeschlagen");
    emit_null(*app, "bridge-disconnected");
}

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

std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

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
    auto text = read_small_file(config.pid_file);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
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
    auto cmdline = read_small_file(proc + "/cmdline");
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

// ---- connection ----------------------------------------------------------------------------------

Status connect_bridge_socket(AppContext& app, const std::shared_ptr<ClaudeState>& state,
                             std::optional<std::uint32_t> daemon_pid) {
    auto connected = connect_socket(app, state, daemon_pid, StorePolicy::replace);
    if (!connected) return Err{connected.error()};
    return ok_status();
}

namespace {

Result<Stored> connect_socket(AppContext& app, const std::shared_ptr<ClaudeState>& state,
                              std::optional<std::uint32_t> daemon_pid, StorePolicy policy) {
    const auto& cfg = state->config();
    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return Err{"UDS-Verbindung fehlgeschlagen: " + os_error_text(errno)};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (cfg.socket_path.size() >= sizeof(addr.sun_path))
        return Err{"UDS-Verbindung fehlgeschlagen: " + os_error_text(ENAMETOOLONG)};
    std::memcpy(addr.sun_path, cfg.socket_path.c_str(), cfg.socket_path.size() + 1);
    int rc;
    do {
        rc = ::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return Err{"UDS-Verbindung fehlgeschlagen: " + os_error_text(errno)};

    // Chat text, memory and MCP secrets go over this socket: only a peer of our own user qualifies.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != cfg.expected_peer_uid)
        return Err{"UDS-Verbindung fehlgeschlagen: " + os_error_text(EPERM)};

    UniqueFd reader_fd(::fcntl(sock.get(), F_DUPFD_CLOEXEC, 0));
    if (!reader_fd) return Err{"UDS-Stream klonen fehlgeschlagen: " + os_error_text(errno)};

    std::uint64_t generation;
    {
        // The test and the store are one step: a connection stored meanwhile is kept, and the new
        // socket closes unused.
        auto guard = state->lock();
        if (!guard) return Err{guard.error()};
        if (policy == StorePolicy::only_when_none && is_connected(guard.value()->connection))
            return Stored::kept_existing;
        UdsConnection c;
        c.daemon_pid = daemon_pid;
        c.stream = std::move(sock);
        generation = store_connection(guard.value().get(), std::move(c));
    }
    start_detached(*state, bridge_socket_reader, &app, state, daemon_pid, std::move(reader_fd), generation);
    state->log("✅ UDS-Verbindung hergestellt");
    return Stored::yes;
}

}  // namespace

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
    auto child = spawn_node(state->config(), {"--max-old-space-size=4096", script.string()}, dir, false);
    if (!child) return Err{"Bridge konnte nicht gestartet werden: " + child.error()};
    Spawned& c = child.value();
    {
        auto guard = state->lock();
        if (!guard) return Err{guard.error()};
        StdioConnection conn;
        conn.child = c.pid;
        conn.stdin_pipe = std::move(c.stdin_w);
        store_connection(guard.value().get(), std::move(conn));
    }
    start_stderr_forwarder(state, std::move(c.stderr_r), "🔌 Bridge stderr: ");
    start_detached(*state, bridge_stdout_reader, &app, state, std::move(c.stdout_r));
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
        if (connect_bridge_socket(app, state, *pid)) return ok_status();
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
    auto daemon = spawn_node(cfg, {"--max-old-space-size=4096", script.string(), "--socket", cfg.socket_path}, dir, true);
    if (!daemon) {
        start_error = "Bridge-Daemon konnte nicht gestartet werden: " + daemon.error();
    } else {
        pid_t pid = daemon.value().pid;
        start_stderr_forwarder(state, std::move(daemon.value().stderr_r), "🔌 Daemon: ");
        bool found = false;
        for (int i = 0; i < 20 && !found; ++i) {
            found = socket_exists(cfg);
            if (!found) std::this_thread::sleep_for(cfg.socket_poll);
        }
        if (found) {
            state->log("✅ Bridge-Daemon gestartet (PID: " + std::to_string(pid) + ")");
            auto connected = connect_bridge_socket(app, state, static_cast<std::uint32_t>(pid));
            if (connected) return ok_status();
            state->log("⚠️ UDS-Verbindung nach Daemon-Start fehlgeschlagen: " + connected.error() +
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
    if (r)
        state->log("🔌 Bridge beim Start initialisiert (warm)");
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
    if (uds && uds->daemon_pid)
        j["daemon_pid"] = *uds->daemon_pid;
    else
        j["daemon_pid"] = nullptr;
    j["socket_path"] = state.config().socket_path;
    return j;
}

std::string stop_bridge_daemon(ClaudeState& state) {
    {
        auto guard = state.lock();
        if (guard) guard.value()->connection = std::monostate{};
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
