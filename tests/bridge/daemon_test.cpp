// Starting, joining, falling back, reconnecting and stopping, against the stand-in daemon run by
// the real `node` in temp paths.
#include "bridge_fixture.hpp"

#include "bridge/agent_control.hpp"
#include "bridge/send_pipeline.hpp"
#include "bridge/protocol.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <future>

using namespace bridge_test;
using namespace velmora::bridge;

namespace {

// Turns raw bytes into text that fits in a JSON control command, so a test can make the daemon
// send bytes that no JSON string may hold, such as 0xff. Three bytes become four characters of six
// bits each. "Hi" is 0x48 0x69, shifted to 0x486900, whose first three groups are 18, 6 and 36,
// giving "SGk=".
std::string b64(const std::string& bytes) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because the size is unsigned: size - 2 would wrap to a huge number
    // for an empty or one-byte string and the loop would read past the end.
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the casts a byte like 0xff would be negative where char is signed, set all the
        // upper bits of v and push the index v >> 18 out of the table.
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    // Zero, one or two bytes are left here. Zero adds nothing, so an empty input gives an empty
    // output. One byte fills two characters and needs two signs of padding: "A" is 0x410000,
    // groups 16 and 16, so "QQ==".
    if (bytes.size() - i == 1) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

// stoul throws on a file without a leading number, which fails the test, so this is called only
// once a daemon has been started and has written its pid.
std::uint32_t pid_in_file(BridgeWorld& w) { return static_cast<std::uint32_t>(std::stoul(read_file(w.pid_file))); }

// A child of another program (not the bridge) whose pid a stale pid file may name.
struct ForeignProcess {
    // The fork runs in the member's initializer, so both processes go through the constructor
    // body: the child sees 0 there, the parent the child's pid.
    pid_t pid = ::fork();
    ForeignProcess() {
        // The child must not return into the test program. If the exec fails, _exit ends it
        // without running the exit handlers and destructors it copied from the parent.
        if (pid == 0) {
            ::execlp("sleep", "sleep", "60", nullptr);
            ::_exit(127);
        }
    }
    // With WNOHANG, waitpid gives 0 only while the child has not ended. Probing with signal 0
    // would not do, since that also succeeds for a killed child that nobody has reaped yet. A
    // false answer reaps the child.
    bool alive() { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
    // The second waitpid blocks until the kill has taken effect, so no zombie is left. Should the
    // test process die first, the sleep ends by itself after 60 seconds.
    ~ForeignProcess() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// A program of our own user that is not the bridge daemon and listens on the socket path first
// (optionally imitating the daemon's "ready"); it counts every byte it receives.
class ForeignListener {
public:
    // Binding and listening happen in the constructor and not in the thread, so once it returns a
    // connect succeeds even if run() has not yet reached its first poll.
    ForeignListener(const fs::path& path, bool says_ready) : says_ready_(says_ready) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path with its terminating zero must fit in sun_path, which is why the test worlds
        // need short directories.
        std::strcpy(addr.sun_path, path.c_str());
        // Kept as a flag since a constructor has no result; a test asserts bound() first,
        // otherwise "nothing received" would hold for a listener that never listened.
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
        // Started last, because run() reads fd_ and says_ready_ from its first step on.
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: the flag lets run() leave its loop, the join waits for that, and only
    // then is the descriptor closed. Closed earlier, its number could be reused while the thread
    // still polls it.
    ~ForeignListener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    // The counters are atomic because run() raises them on its own thread while the test reads
    // them.
    std::size_t accepted() const { return accepted_; }
    std::size_t received() const { return received_; }

private:
    // One thread serves the listening socket and all its peers. The peers list belongs to this
    // thread alone and needs no lock.
    void run() {
        std::vector<int> peers;
        while (!stop_) {
            // Slot 0 is the listening socket and slots 1 onwards are the peers known when the
            // round begins. The list is rebuilt each round, so joined and departed peers need no
            // bookkeeping.
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (int p : peers) fds.push_back({p, POLLIN, 0});
            // The 20 ms limit bounds how long the destructor waits for the stop flag to be seen.
            // Timeouts and errors both just start another round.
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                // Close-on-exec keeps this connection out of programs the test process starts; an
                // inherited copy would hold it open after the close here.
                int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer >= 0) {
                    ++accepted_;
                    // The greeting goes out before anything is read, as a daemon's would.
                    // MSG_NOSIGNAL turns a peer that has already hung up into an error return,
                    // where SIGPIPE would end the whole test program.
                    if (says_ready_) {
                        std::string ready = R"({"type":"event","event":"ready","payload":{"version":"x"}})"
                                            "\n";
                        ::send(peer, ready.data(), ready.size(), MSG_NOSIGNAL);
                    }
                    peers.push_back(peer);
                }
            }
            // Walks the round's snapshot and not peers: a peer accepted just above is in peers but
            // has no poll result yet, and erasing from peers leaves these indices valid.
            for (std::size_t i = 1; i < fds.size(); ++i) {
                // A hang-up may come without POLLIN. Were it skipped, the closed peer would stay
                // in the list and make every poll return at once.
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                // Any byte counts, whatever it says. Zero (the peer closed) and an error both end
                // the peer, which is closed and taken off the list.
                if (n > 0) received_ += static_cast<std::size_t>(n);
                else {
                    ::close(fds[i].fd);
                    std::erase(peers, fds[i].fd);
                }
            }
        }
        for (int p : peers) ::close(p);
    }

    int fd_ = -1;
    bool bound_ = false;
    bool says_ready_;
    std::atomic<bool> stop_{false};
    // Totals over all connections, not per peer.
    std::atomic<std::size_t> accepted_{0}, received_{0};
    std::thread thread_;
};

// Polls `done` until it holds or kWait has passed.
bool wait_until(const std::function<bool()>& done) {
    // The steady clock keeps the limit right when the system time is changed. The condition runs
    // on the calling thread about every 10 ms, so it may take a lock but must release it before
    // returning.
    for (auto deadline = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < deadline;) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One more look after the deadline, since the condition may have come true during the last
    // sleep.
    return done();
}

// Counts by the "command" field of what the daemon recorded; a record without that field yields ""
// and is counted only if "" is asked for.
std::size_t requests_of(BridgeWorld& w, const std::string& command) {
    std::size_t n = 0;
    for (const auto& r : w.requests()) n += r.value("command", "") == command;
    return n;
}

// Copies the child's pid out while the state is locked. std::get throws when the connection is of
// another kind, so the caller first asserts that the mode is "stdio".
pid_t stdio_child(BridgeWorld& w) {
    auto g = w.state->lock();
    return std::get<StdioConnection>(g.value()->connection).child;
}

// Sends one message and waits for its turn to end. It can be used repeatedly in one world, as it
// waits for one more result than there were: with one earlier result it waits for the second. Its
// ASSERTs leave only this helper, so the caller goes on after a failure.
void play_turn(BridgeWorld& w, velmora::AppContext& app) {
    // Taken before the send, because the answer arrives on another thread; counted afterwards, a
    // fast result would be included and the wait would ask for one too many.
    std::size_t results = w.sink.named("claude-result").size();
    auto id = send_bridge_request(app, "message", "Hallo Welt", std::string("ctx"), std::nullopt);
    ASSERT_TRUE(id.ok()) << id.error();
    ASSERT_TRUE(w.sink.wait_for("claude-result", results + 1)) << w.log.dump();
    ASSERT_TRUE(w.sink.wait_for("all-stopped", results + 1));
}

// The plain path from a cold start: launch, connection, status, one turn, and a second call that
// finds everything in place.
TEST(DaemonStart, SocketModeStartsConnectsAndPlaysATurn) {
    BridgeWorld w;
    ASSERT_TRUE(ensure_bridge(*w.app).ok()) << w.log.dump();
    ASSERT_TRUE(w.sink.wait_for("bridge-ready")) << w.log.dump();
    std::uint32_t pid = pid_in_file(w);
    std::string script = *w.state->config().script;
    EXPECT_TRUE(w.log.has("🔌 Starte Bridge-Daemon: " + script + " --socket " + w.socket_path.string()));
    EXPECT_TRUE(w.log.has("✅ Bridge-Daemon gestartet (PID: " + std::to_string(pid) + ")"));
    EXPECT_TRUE(w.log.has("✅ UDS-Verbindung hergestellt"));
    EXPECT_TRUE(w.log.wait_for("🔌 Daemon: Stand-in: lauscht auf " + w.socket_path.string()));
    EXPECT_EQ(::getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));  // outlives the program

    auto status = get_bridge_status(*w.state);
    // Comparing the dumped text also fixes the order of the keys and that the pid is a number,
    // which comparing single fields would let slip.
    EXPECT_EQ(status.dump(), "{\"connected\":true,\"mode\":\"uds\",\"daemon_pid\":" + std::to_string(pid) +
                                 ",\"socket_path\":\"" + w.socket_path.string() + "\"}");

    play_turn(w, *w.app);
    EXPECT_EQ(w.sink.named("claude-text").size(), 5u);
    EXPECT_EQ(w.sink.named("agent-started").size(), 1u);
    auto result = w.sink.named("claude-result")[0].payload;
    EXPECT_TRUE(result["session_id"].is_string());
    EXPECT_TRUE(result["tokens"]["input"].is_number_integer());
    auto requests = w.requests();
    // Exactly one request: starting and connecting put none on the record, so the first message
    // carries the first id, req-1.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].dump(), R"({"command":"message","context":"ctx","id":"req-1","message":"Hallo Welt"})");

    // The second call must take the existing connection: it logs that once, and the count of
    // daemon starts stays at one.
    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    EXPECT_EQ(w.log.count("🔌 Bridge bereits verbunden"), 1u);
    EXPECT_EQ(w.log.count("🔌 Starte Bridge-Daemon"), 1u);
}

TEST(DaemonStart, TheDaemonInheritsNoDescriptorsOfTheProgram) {
    BridgeWorld w;
    fs::path marker = w.dir / "marker";
    int leaky = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);  // deliberately without close-on-exec
    ASSERT_GE(leaky, 0);
    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    fs::path fds = "/proc/" + std::to_string(pid_in_file(w)) + "/fd";
    std::size_t checked = 0;
    // Each entry under /proc is a link from a descriptor of the daemon to the file it has open, so
    // this shows what really passed through the exec.
    for (const auto& entry : fs::directory_iterator(fds)) {
        // A descriptor may be closed between listing the directory and reading its link; such an
        // entry is passed over and does not throw.
        std::error_code ec;
        auto target = fs::read_symlink(entry.path(), ec);
        if (ec) continue;
        ++checked;
        EXPECT_NE(target, marker);
        // Searched as a part of the target, so files whose names merely begin with the database's
        // path are caught too.
        EXPECT_EQ(target.string().find((w.dir / "velmora.db").string()), std::string::npos) << target;
    }
    // Guards against passing with an empty loop, in which neither check above would have run.
    EXPECT_GT(checked, 0u);
    ::close(leaky);
}

TEST(WarmStart, PrintsItsSuccessOrFailureLine) {
    {
        // This world lives in its own block so that its daemon and files are gone before the
        // failing world is set up.
        BridgeWorld w;
        bridge_warm_start(*w.app);
        EXPECT_TRUE(w.log.has("🔌 Bridge beim Start initialisiert (warm)"));
    }
    BridgeWorld w(false, [](BridgeConfig& c) { c.script = "/nonexistent/scripts/claude-bridge.js"; });
    // The failure shows only in the log: the start of the app goes on, and the line promises
    // another try with the first message.
    bridge_warm_start(*w.app);
    EXPECT_TRUE(
        w.log.has("⚠️ Bridge-Start beim App-Start fehlgeschlagen: claude-bridge.js nicht gefunden. Gesucht in: "
                  "[\"/nonexistent/scripts/claude-bridge.js\"] (wird bei erster Nachricht erneut versucht)"));
}

TEST(DaemonStart, ARunningDaemonIsJoinedWithoutStartingNode) {
    BridgeWorld w;
    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    std::uint32_t pid = pid_in_file(w);

    // A second app in the same world stands for the program started again while the daemon kept
    // running. Log and event sink are shared by both, so the counts below are totals.
    auto* next_run = w.restarted_app();
    ASSERT_TRUE(ensure_bridge(*next_run).ok());
    // The second "bridge-ready" is the one for the new connection; the first belongs to the
    // earlier app.
    ASSERT_TRUE(w.sink.wait_for("bridge-ready", 2));
    EXPECT_TRUE(w.log.has("🔌 Existierender Bridge-Daemon gefunden (PID: " + std::to_string(pid) + ")"));
    EXPECT_EQ(w.log.count("🔌 Starte Bridge-Daemon"), 1u);
    EXPECT_EQ(get_bridge_status(*claude_state(*next_run))["daemon_pid"], pid);
    play_turn(w, *next_run);
}

// Either thread may come first. The later one has to wait until the start is complete and then
// find the connection, so exactly one start line and one "already connected" line appear whichever
// wins.
TEST(DaemonStart, TwoColdCallersStartOneDaemon) {
    BridgeWorld w;
    std::thread other([&] { EXPECT_TRUE(ensure_bridge(*w.app).ok()); });
    // EXPECT and not ASSERT: returning here before the join would destroy a running std::thread,
    // which terminates the program.
    EXPECT_TRUE(ensure_bridge(*w.app).ok());
    other.join();
    EXPECT_EQ(w.log.count("🔌 Starte Bridge-Daemon"), 1u) << w.log.dump();
    EXPECT_EQ(w.log.count("🔌 Bridge bereits verbunden"), 1u);
}

TEST(PidFile, OnlyALivePositiveNumberCounts) {
    BridgeWorld w(false);
    // Alive but no bridge: reading the pid file asks only whether the process exists. Whether it
    // is our daemon is a separate question, put by is_own_bridge_daemon.
    ForeignProcess live;
    std::string self = std::to_string(::getpid());
    // An absent content means no file at all. 0 and -5 must be refused because kill() takes them
    // for process groups; 2147483648 is 2^31, one more than a signed 32-bit pid holds, and
    // 99999999999 exceeds 32 bits altogether. Whitespace around the number and a plus sign are
    // accepted, but nothing between digits or after them.
    struct Case {
        std::optional<std::string> content;
        std::optional<std::uint32_t> pid;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"2147483648", std::nullopt},
        {"99999999999", std::nullopt},
        {"12 34", std::nullopt},
        {"\xff", std::nullopt},
        {"4194304", std::nullopt},  // above pid_max: no such process
        {" \n+" + self + "\t\n", static_cast<std::uint32_t>(::getpid())},
        {std::to_string(live.pid), static_cast<std::uint32_t>(live.pid)},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, which the case without a file depends on.
        fs::remove(w.pid_file);
        if (c.content) write_file(w.pid_file, *c.content);
        EXPECT_EQ(read_bridge_pid(w.state->config()), c.pid) << (c.content ? *c.content : "(none)");
    }
}

TEST(PidFile, AForeignProcessIsNeverSignalled) {
    BridgeWorld w;
    ForeignProcess foreign;
    // A pid file outliving its daemon may name any process that later got the number; a live one
    // is the hard case, since a check for existence alone would accept it.
    write_file(w.pid_file, std::to_string(foreign.pid));
    EXPECT_FALSE(is_own_bridge_daemon(w.state->config(), foreign.pid));

    // Joining fails (no socket); the stale pid is not ours, so nothing is sent and a daemon starts.
    ASSERT_TRUE(ensure_bridge(*w.app).ok()) << w.log.dump();
    // The pid is believed enough to try the socket, but not enough to send a signal: after the
    // failed attempt a new daemon is started and the foreign process lives on.
    EXPECT_TRUE(w.log.has("🔌 Existierender Bridge-Daemon gefunden (PID: " + std::to_string(foreign.pid) + ")"));
    EXPECT_TRUE(w.log.has("⚠️ Verbindung zu bestehendem Daemon fehlgeschlagen, starte neu..."));
    EXPECT_TRUE(foreign.alive());
    EXPECT_EQ(w.status_mode(), "uds");

    // Kept in a variable because the pid file is overwritten below, while the last line still
    // needs the number to end this daemon.
    std::uint32_t daemon = pid_in_file(w);
    EXPECT_TRUE(is_own_bridge_daemon(w.state->config(), daemon));
    fs::path link = w.dir / "link.pid";
    fs::create_symlink(w.pid_file, link);
    auto via_link = w.state->config();
    // Only the path of the pid file differs from the configuration accepted above, and it leads to
    // the same content, so the refusal can come only from the file being a link.
    via_link.pid_file = link.string();
    EXPECT_FALSE(is_own_bridge_daemon(via_link, daemon));

    // stop_bridge_daemon with the foreign pid in the file: nothing signalled, connection cleared.
    write_file(w.pid_file, std::to_string(foreign.pid));
    // A daemon of ours is running, but the file no longer names it, so the answer is that none was
    // found. The program's own connection is let go all the same.
    EXPECT_EQ(stop_bridge_daemon(*w.state), "Kein aktiver Daemon gefunden");
    EXPECT_EQ(w.status_mode(), "disconnected");
    EXPECT_TRUE(foreign.alive());
    ::kill(static_cast<pid_t>(daemon), SIGTERM);
}

TEST(DaemonStart, AStaleSocketFileIsReplacedAndTheNewDaemonJoined) {
    BridgeWorld w;
    {
        // Bound but never listening: bind creates the file and close does not remove it, so a
        // connect finds a socket file and is refused.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, w.socket_path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);  // the file stays, nobody listens: what a crashed daemon leaves
    }
    // The wait ends when the socket accepts, not when its file exists: one daemon, no stdio child.
    ASSERT_TRUE(ensure_bridge(*w.app).ok()) << w.log.dump();
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    // The refused file must not be mistaken for a finished start. Were the wait to end on the
    // file's existence, the connect would fail at once and the fallback would leave a stdio child
    // beside the daemon.
    EXPECT_EQ(w.status_mode(), "uds") << w.log.dump();
    EXPECT_EQ(get_bridge_status(*w.state)["daemon_pid"], pid_in_file(w));
    EXPECT_FALSE(w.log.has("Fallback auf stdio")) << w.log.dump();
    EXPECT_FALSE(w.log.has("Starte Claude Bridge (stdio)"));
    play_turn(w, *w.app);
}

TEST(DaemonStart, ARegularFileAtTheSocketPathSurvivesTheDaemonStart) {
    BridgeWorld w;
    // Neither the program nor the daemon may clear the path by deleting what is there. The daemon
    // reports why it cannot listen, and the program falls back to its own child.
    write_file(w.socket_path, "meine Notizen\n");
    ASSERT_TRUE(ensure_bridge(*w.app).ok()) << w.log.dump();
    EXPECT_TRUE(w.log.wait_for("🔌 Daemon: Stand-in: " + w.socket_path.string() +
                               " ist kein Socket, sondern eine andere Datei — nichts gelöscht"))
        << w.log.dump();
    // symlink_status does not follow links, so a link put in the file's place would not pass as
    // the regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(w.socket_path)));
    EXPECT_EQ(read_file(w.socket_path), "meine Notizen\n");
    EXPECT_EQ(w.status_mode(), "stdio");  // our own child, never the file's owner
}

TEST(PeerCheck, AForeignListenerOnTheSocketPathReceivesNothing) {
    struct Case {
        const char* what;
        // The cases grow harder: the second peer says what a daemon says, and the third is also
        // the process the pid file names. None of this is enough for the program to write to it.
        bool says_ready;
        bool named_in_pid_file;
    } cases[] = {
        {"a silent listener", false, false},
        {"a listener imitating ready", true, false},
        {"a listener named in the pid file", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BridgeWorld w;
        // Takes the path before the bridge is used. Declared after the world, it is destroyed
        // first, so its thread has ended before the world is taken down.
        ForeignListener listener(w.socket_path, c.says_ready);
        ASSERT_TRUE(listener.bound());
        // The listener is a thread of this test, so this process's pid is the one the peer check
        // sees, and pid file and peer agree.
        if (c.named_in_pid_file) write_file(w.pid_file, std::to_string(::getpid()));
        auto sent = velmora::bridge::send_chat_message(*w.app, "Geheime Nachricht");
        // An error and no fallback: a foreign program on the path is reported to the user with its
        // pid and user, and no stdio child is started behind their back.
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error(), "Socket " + w.socket_path.string() + " gehört zu einem anderen Programm (PID " +
                                    std::to_string(::getpid()) + ", Benutzer " + std::to_string(::getuid()) +
                                    "), nicht zum Bridge-Daemon — nichts gesendet");
        // The listener counts on its own thread, which may lag behind the failed send. Up to 500
        // rounds of 10 ms, 5 seconds, are allowed; without a connection the zero bytes below would
        // prove nothing.
        for (int i = 0; i < 500 && listener.accepted() == 0; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_GE(listener.accepted(), 1u);
        std::this_thread::sleep_for(100ms);  // anything written would have arrived by now
        // Not one byte, so neither the message nor any greeting went out before the peer was
        // checked.
        EXPECT_EQ(listener.received(), 0u);
        EXPECT_EQ(w.status_mode(), "disconnected");
        EXPECT_FALSE(w.log.has("✅ UDS-Verbindung hergestellt")) << w.log.dump();
        EXPECT_FALSE(w.log.has("Starte Claude Bridge (stdio)"));
        EXPECT_TRUE(w.sink.named("bridge-ready").empty());
        fs::remove(w.pid_file);  // it names this test process, which the world's end must not signal
    }
}

TEST(PeerCheck, ADaemonThatNeverSaysReadyIsNeverWrittenTo) {
    // A short wait for "ready" keeps the test quick, since the time always runs out here.
    BridgeWorld w(true, [](BridgeConfig& c) { c.ready_wait = 500ms; });
    // The scenario has to be in place, and its variable set, before ensure_bridge, because the
    // daemon gets its environment when it is started.
    write_file(w.dir / "scenario.json", R"({"ready": null})");
    ::setenv("VELMORA_TEST_BRIDGE_SCENARIO", (w.dir / "scenario.json").c_str(), 1);
    ASSERT_TRUE(ensure_bridge(*w.app).ok()) << w.log.dump();
    // Begins with the closing bracket because the pid before it is not known to the test.
    EXPECT_TRUE(w.log.has(") hat sich nicht bereit gemeldet — nichts gesendet — Fallback auf stdio")) << w.log.dump();
    EXPECT_FALSE(w.log.has("✅ UDS-Verbindung hergestellt"));
    EXPECT_EQ(w.status_mode(), "stdio");
    EXPECT_TRUE(w.requests().empty());
    // Never two daemons: the silent one started here has been ended before the fallback.
    const std::string ended = "🔌 Bridge-Daemon (PID: ";
    auto lines = w.log.lines();
    // The pid of the silent daemon can be learned only from this line, so it is found by its fixed
    // beginning and end.
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.starts_with(ended) && l.ends_with(") ohne Bereitmeldung beendet");
    });
    ASSERT_NE(it, lines.end()) << w.log.dump();
    // The text after the prefix starts with the number and stoi stops at the bracket: "4711) ohne
    // ..." gives 4711.
    const pid_t silent = std::stoi(it->substr(ended.size()));
    // Signal 0 only asks whether the pid exists. An ended process that is not yet reaped still
    // counts as existing, so this waits for the reaping as well.
    EXPECT_TRUE(wait_until([&] { return ::kill(silent, 0) != 0; })) << "Daemon " << silent << " läuft noch";
}

TEST(Status, DaemonPidNamesTheDaemonActuallyConnected) {
    BridgeWorld w;
    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    const std::uint32_t running = pid_in_file(w);
    // As after a second start whose own daemon gave way to the running one: the pid it started
    // is not the one it talks to.
    ForeignProcess started;
    auto* next_run = w.restarted_app();
    // Hands over the pid of a live process that has nothing to do with the socket; the status must
    // name the process at the other end of the connection and not this argument.
    ASSERT_TRUE(connect_bridge_socket(*next_run, claude_state(*next_run), started.pid).ok()) << w.log.dump();
    EXPECT_EQ(get_bridge_status(*claude_state(*next_run))["daemon_pid"], running);
}

TEST(Fallback, NoSocketAfterTheWaitLeadsToStdio) {
    // The directory does not exist, so no daemon can create its socket there and the wait for it
    // has to run out.
    BridgeWorld w(true, [](BridgeConfig& c) { c.socket_path = "/nonexistent-dir/s.sock"; });
    ASSERT_TRUE(ensure_bridge(*w.app).ok()) << w.log.dump();
    auto lines = w.log.dump();
    EXPECT_NE(lines.find("aber Socket /nonexistent-dir/s.sock nicht erstellt — Fallback auf stdio"), std::string::npos)
        << lines;
    std::string script = *w.state->config().script;
    EXPECT_TRUE(w.log.has("🔌 Starte Claude Bridge (stdio): " + script));
    // The working directory is two steps above the script: for /repo/scripts/claude-bridge.js it
    // is /repo.
    EXPECT_TRUE(w.log.has("📂 Bridge Arbeitsverzeichnis: " + fs::path(script).parent_path().parent_path().string()));
    EXPECT_EQ(w.status_mode(), "stdio");
    play_turn(w, *w.app);

    // Stopping closes the child's stdin; the stand-in then ends and its stdout reader reports it.
    EXPECT_EQ(stop_bridge_daemon(*w.state), "Kein aktiver Daemon gefunden");
    EXPECT_TRUE(w.log.wait_for("⚠️ Bridge stdout geschlossen"));
    // A plain request does not start the bridge; without a connection it fails at once.
    EXPECT_EQ(send_bridge_request(*w.app, "stop", "").error(), "Bridge nicht verbunden");
}

TEST(Fallback, NodeMissingFailsWithTheStartErrors) {
    // Both ways of starting need node, so both fail. The caller gets the error of the stdio
    // attempt, the last one tried, while the daemon's error is only logged.
    BridgeWorld w(false, [](BridgeConfig& c) { c.node = "/nonexistent/node"; });
    auto r = ensure_bridge(*w.app);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Bridge konnte nicht gestartet werden: No such file or directory (os error 2)");
    EXPECT_TRUE(
        w.log.has("⚠️ Daemon-Start fehlgeschlagen: Bridge-Daemon konnte nicht gestartet werden: No such file or "
                  "directory (os error 2) — Fallback auf stdio"));
}

TEST(PeerCheck, APeerOfAnotherUserIsRefusedWithoutAFallback) {
    // Moves the expected user one up, which makes our own daemon look like another user's without
    // a second account or special rights.
    BridgeWorld w(true, [](BridgeConfig& c) { c.expected_peer_uid = ::getuid() + 1; });
    auto r = ensure_bridge(*w.app);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("Socket " + w.socket_path.string() + " gehört einem anderen Benutzer (PID "),
              std::string::npos)
        << r.error();
    EXPECT_EQ(w.status_mode(), "disconnected");
    // The refusal is final for this call. Falling back would hide from the user that the path is
    // in other hands.
    EXPECT_FALSE(w.log.has("Starte Claude Bridge (stdio)"));
    EXPECT_TRUE(w.requests().empty());
}

TEST(Fallback, ADeadStdioChildCountsAsDisconnectedAndTheNextSendStartsAgain) {
    BridgeWorld w(true, [](BridgeConfig& c) { c.socket_path = "/nonexistent-dir/s.sock"; });
    ASSERT_TRUE(ensure_bridge(*w.app).ok()) << w.log.dump();
    // Has to hold before stdio_child, which throws for any other kind of connection.
    ASSERT_EQ(w.status_mode(), "stdio");
    ::kill(stdio_child(w), SIGKILL);
    // The loss is noticed by the reader of the child's stdout, which reaches the end of the
    // stream; nothing has to be sent first.
    ASSERT_TRUE(w.sink.wait_for("bridge-connection-lost")) << w.log.dump();
    EXPECT_TRUE(w.log.has("⚠️ Bridge stdout geschlossen"));
    EXPECT_EQ(w.status_mode(), "disconnected");
    // This call leaves the bridge down, in contrast to send_chat_message below, which starts it
    // when there is no connection.
    EXPECT_EQ(send_bridge_request(*w.app, "stop", "").error(), "Bridge nicht verbunden");

    auto sent = velmora::bridge::send_chat_message(*w.app, "Wieder da?");
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(w.log.count("🔌 Starte Claude Bridge (stdio)"), 2u);
    ASSERT_TRUE(w.sink.wait_for("claude-result")) << w.log.dump();
}

// Starts the daemon with a turn of 50 text pieces, 200 ms apart, and sends the message that plays
// it; returns once two pieces have arrived.
void start_long_turn(BridgeWorld& w) {
    // Fifty pieces 200 ms apart make a turn of about ten seconds. After the second piece most of
    // it is still to come, so whatever the caller does next falls in the middle of the turn.
    Json turn = Json::array();
    turn.push_back({{"type", "event"}, {"event", "agent-started"}, {"payload", {{"id", "a1"}, {"type", "Main"}}}});
    for (int i = 0; i < 50; ++i)
        turn.push_back({{"type", "event"}, {"event", "text"}, {"payload", {{"text", "Teil " + std::to_string(i)}}}});
    // Written before ensure_bridge, as the daemon takes the scenario's path from the environment
    // it is started with.
    write_file(w.dir / "scenario.json", Json{{"turn", turn}, {"turnDelayMs", 200}}.dump());
    ::setenv("VELMORA_TEST_BRIDGE_SCENARIO", (w.dir / "scenario.json").c_str(), 1);
    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    ASSERT_TRUE(send_bridge_request(*w.app, "message", "Lange Antwort").ok());
    ASSERT_TRUE(w.sink.wait_for("claude-text", 2)) << w.log.dump();
}

TEST(Reconnect, ADaemonDyingMidTurnEndsTheTurnAtOnce) {
    BridgeWorld w;
    start_long_turn(w);
    // An ASSERT inside the helper ends only the helper; without this check the test would go on
    // with no turn running.
    if (::testing::Test::HasFatalFailure()) return;
    ::kill(static_cast<pid_t>(pid_in_file(w)), SIGKILL);

    // At once, not after the reconnect attempts: every window ends the turn on this event.
    ASSERT_TRUE(w.sink.wait_for("bridge-connection-lost")) << w.log.dump();
    // This event stands for giving up after the last attempt and must not have come yet; the
    // turn's end does not wait for it.
    EXPECT_TRUE(w.sink.named("bridge-disconnected").empty());
    EXPECT_TRUE(w.log.has("⚠️ Turn abgebrochen: Verbindung zum Bridge-Daemon verloren"));
    EXPECT_EQ(w.status_mode(), "disconnected");
    // With the turn still marked open, later events or sends would be treated as part of one that
    // can no longer finish.
    EXPECT_FALSE(w.state->lock().value()->turn_open);
}

// The turn every window ended when the connection dropped is ended at the daemon too, once the
// program is connected again; the daemon's next edit still gets its before-copy in the session.
TEST(Reconnect, ATurnCutByADroppedConnectionIsStoppedAtTheDaemonAndALaterEditKeepsItsCheckpoint) {
    BridgeWorld w;
    {
        // The block ends before the bridge starts, and with it the database lock, which other
        // threads need to store checkpoints.
        velmora::Session s;
        s.id = "s1";
        s.title = "Test";
        s.created_at = s.updated_at = "2026-01-01T00:00:00+00:00";
        auto g = w.db->lock();
        ASSERT_TRUE(velmora::store::insert_session(g.value().get(), s).ok());
    }
    w.set_setting("active_session_id", "s1");
    start_long_turn(w);
    if (::testing::Test::HasFatalFailure()) return;

    // Only the connection is cut. The daemon lives on and would keep playing the turn that every
    // window has already ended.
    ASSERT_EQ(w.control({{"op", "drop"}}), "ok");
    ASSERT_TRUE(w.sink.wait_for("bridge-connection-lost")) << w.log.dump();
    ASSERT_TRUE(w.log.wait_for("✅ UDS Reconnect erfolgreich")) << w.log.dump();
    // One stop, sent after the reconnect without anyone asking for it. The message itself is not
    // repeated, which would start the turn a second time.
    EXPECT_TRUE(wait_until([&] { return requests_of(w, "stop") == 1; })) << w.log.dump();
    EXPECT_EQ(requests_of(w, "message"), 1u);

    const fs::path file = w.dir / "datei.txt";
    write_file(file, "vorher");
    wait_until_at_rest(file);
    ASSERT_EQ(w.control({{"op", "checkpoint"}, {"path", file.string()}, {"content", "nachher"}, {"toolId", "t-spät"}}),
              "ok");
    // The lock is taken anew for each look and released in between, otherwise the thread that
    // stores the checkpoint could never get in.
    ASSERT_TRUE(wait_until([&] {
        auto g = w.db->lock();
        auto cp = velmora::store::get_checkpoint(g.value().get(), "t-spät");
        return cp.ok() && cp.value().has_value();
    })) << w.log.dump();
    auto g = w.db->lock();
    auto cp = velmora::store::get_checkpoint(g.value().get(), "t-spät");
    EXPECT_EQ(cp.value()->session_id, "s1");
    // The copy holds the content before the daemon's write, so it was taken first and the edit can
    // be undone.
    EXPECT_EQ(cp.value()->content_before, "vorher");
}

// A daemon that stops reading while a long line is written: status and stop answer at once, the
// line fails in German when the stall limit passes and the connection is dropped; stopping the
// daemon meanwhile ends it and the line at once.
TEST(StalledDaemon, StatusAndStopAnswerWhileALineIsStuckAndTheStallDropsTheConnection) {
    // Both ways out of the same stuck line, each with a fresh world: waiting for the limit, and
    // stopping the daemon.
    for (bool stop_daemon : {false, true}) {
        SCOPED_TRACE(stop_daemon ? "stop_bridge_daemon while stuck" : "stall limit passes");
        BridgeWorld w(true, [](BridgeConfig& c) { c.write_stall = 1500ms; });
        ASSERT_TRUE(ensure_bridge(*w.app).ok());
        ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
        const pid_t daemon_pid = static_cast<pid_t>(pid_in_file(w));
        // Far longer than the 1500 ms limit, so the line cannot get free because the daemon reads
        // again.
        ASSERT_EQ(w.control({{"op", "stall"}, {"ms", 120000}}), "ok");

        auto sending = std::async(std::launch::async, [&] {
            // Eight times 2^20 is 8,388,608 bytes, more than the socket buffers take, so the write
            // blocks once they are full.
            return send_bridge_request(*w.app, "message", std::string(std::size_t{8} << 20, 'x'));
        });
        // Stuck: the line holds the writer and has not finished.
        ASSERT_TRUE(wait_until([&] {
            // Tries the writer's lock without waiting. If it is free the probe lets go of it at
            // once and the sender can still take it; if not, the line is being written.
            std::unique_lock probe(w.state->write_mutex(), std::try_to_lock);
            return !probe.owns_lock();
        }));
        ASSERT_EQ(sending.wait_for(0ms), std::future_status::timeout);

        auto status = std::async(std::launch::async, [&] { return get_bridge_status(*w.state); });
        // 100 ms is far below the stall limit, so an answer in time cannot be owed to the stuck
        // line having failed meanwhile. The status must therefore not need the write lock.
        ASSERT_EQ(status.wait_for(100ms), std::future_status::ready) << "Status wartet auf die Schreibsperre";
        EXPECT_EQ(status.get()["mode"], "uds");
        auto stop = std::async(std::launch::async, [&] { return stop_all_agents(*w.app); });
        ASSERT_EQ(stop.wait_for(100ms), std::future_status::ready) << "Stopp wartet auf die Schreibsperre";
        // Success means accepted, not delivered: the stop is queued behind the stuck line.
        EXPECT_TRUE(stop.get().ok());

        if (stop_daemon) {
            auto stopped = std::async(std::launch::async, [&] { return stop_bridge_daemon(*w.state); });
            ASSERT_EQ(stopped.wait_for(100ms), std::future_status::ready);
            EXPECT_EQ(stopped.get(), "Daemon PID " + std::to_string(daemon_pid) + " gestoppt");
            // Stopping has to release the sender too, with an error, and not leave it waiting for
            // the stall limit.
            ASSERT_EQ(sending.wait_for(kWait), std::future_status::ready);
            EXPECT_FALSE(sending.get().ok());
            EXPECT_TRUE(wait_until([&] { return ::kill(daemon_pid, 0) != 0; }));
            continue;
        }
        ASSERT_EQ(sending.wait_for(kWait), std::future_status::ready);
        auto sent = sending.get();
        ASSERT_FALSE(sent.ok());
        // The number in the text is the configured limit. Half a line may already be on the wire,
        // so the connection cannot be used for another one and is dropped.
        EXPECT_EQ(sent.error(),
                  "Bridge-Daemon nimmt seit 1500 ms nichts an — Anfrage nicht gesendet, Verbindung getrennt");
        ASSERT_TRUE(w.sink.wait_for("bridge-connection-lost")) << w.log.dump();
        EXPECT_FALSE(w.state->lock().value()->turn_open);
        // The stop that waited behind the stuck line followed it (and failed with the connection).
        EXPECT_TRUE(w.log.wait_for("⚠️ UDS-Verbindung getrennt — versuche Reconnect...")) << w.log.dump();
        // Nothing has ended the daemon process on this path, so it is told to go and to take its
        // socket file along.
        w.control({{"op", "exit"}, {"unlink", true}});
    }
}

TEST(ScriptSearch, CandidatesInOrderAndTheNotFoundList) {
    // The first two candidates come from the program's directory, its parent before itself, the
    // third from the sources and the last from the optional directory.
    auto c = script_candidates("/opt/app/bin", "/src/velmora/src", fs::path("/home/u"));
    std::vector<fs::path> expected = {"/opt/app/scripts/claude-bridge.js", "/opt/app/bin/scripts/claude-bridge.js",
                                      "/src/velmora/src/../scripts/claude-bridge.js",
                                      "/home/u/scripts/claude-bridge.js"};
    EXPECT_EQ(c, expected);
    // The parent of "/" is "/" again, so the search also works for a program in the root
    // directory.
    EXPECT_EQ(script_candidates("/", "/s", std::nullopt)[0], fs::path("/scripts/claude-bridge.js"));
    // Without the optional directory the candidate stays in the list as a relative path, so there
    // are always four.
    EXPECT_EQ(script_candidates("/", "/s", std::nullopt)[3], fs::path("scripts/claude-bridge.js"));
    // Every path tried is named in the order of the search, which tells the user where the script
    // may be put. The check relies on none of them existing on the machine.
    EXPECT_EQ(first_existing_script(expected).error(),
              "claude-bridge.js nicht gefunden. Gesucht in: [\"/opt/app/scripts/claude-bridge.js\", "
              "\"/opt/app/bin/scripts/claude-bridge.js\", \"/src/velmora/src/../scripts/claude-bridge.js\", "
              "\"/home/u/scripts/claude-bridge.js\"]");
    BridgeWorld w(false, [](BridgeConfig& c) { c.script = "/nonexistent/scripts/claude-bridge.js"; });
    auto missing = ensure_bridge(*w.app);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "claude-bridge.js nicht gefunden. Gesucht in: [\"/nonexistent/scripts/claude-bridge.js\"]");
    // Without an override the repository's script is found through the sources' directory.
    BridgeConfig real;
    auto found = find_bridge_script(real);
    ASSERT_TRUE(found.ok()) << found.error();
    // Compares the files and not the spelling, since the path found may go through "..".
    EXPECT_TRUE(fs::equivalent(found.value(), fs::path(VELMORA_REPO_DIR) / "scripts/claude-bridge.js"));
}

TEST(Reconnect, ADroppedConnectionIsRestoredAndIdsKeepCounting) {
    BridgeWorld w;
    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    play_turn(w, *w.app);  // req-1
    ASSERT_EQ(w.control({{"op", "drop"}}), "ok");
    // The log line is awaited first because the connection is made anew in the background; the
    // checks after it need the attempts to be over.
    ASSERT_TRUE(w.log.wait_for("✅ UDS Reconnect erfolgreich")) << w.log.dump();
    EXPECT_TRUE(w.log.has("⚠️ UDS-Verbindung getrennt — versuche Reconnect..."));
    EXPECT_TRUE(w.log.has("🔄 UDS Reconnect Versuch 1/3..."));
    ASSERT_TRUE(w.sink.wait_for("bridge-ready", 3));  // first ready, the reconnect's, the new connection's
    EXPECT_EQ(w.status_mode(), "uds");
    EXPECT_EQ(get_bridge_status(*w.state)["daemon_pid"], pid_in_file(w));
    play_turn(w, *w.app);
    auto requests = w.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The counter belongs to the program and not to the connection. Starting again at req-1 would
    // make two requests to the same daemon indistinguishable.
    EXPECT_EQ(requests[1]["id"], "req-2");
}

TEST(Reconnect, GivesUpWhenTheDaemonIsGoneAndTheNextCallStartsAnother) {
    BridgeWorld w;
    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    // Uses up the first id, so that the last check can show the counter surviving even a new
    // daemon.
    ASSERT_TRUE(send_bridge_request(*w.app, "set-model", "haiku").ok());  // req-1
    ASSERT_EQ(w.control({{"op", "exit"}, {"unlink", true}}), "ok");
    ASSERT_TRUE(w.sink.wait_for("bridge-disconnected")) << w.log.dump();
    EXPECT_TRUE(w.log.has("❌ UDS Reconnect endgültig fehlgeschlagen"));
    EXPECT_FALSE(w.log.has("Reconnect Versuch"));  // the socket file was gone each time
    // The event carries null, so a window must not expect any details in it.
    EXPECT_TRUE(w.sink.named("bridge-disconnected")[0].payload.is_null());
    EXPECT_EQ(w.status_mode(), "disconnected");

    ASSERT_TRUE(ensure_bridge(*w.app).ok()) << w.log.dump();
    EXPECT_EQ(w.log.count("🔌 Starte Bridge-Daemon"), 2u);
    ASSERT_TRUE(w.sink.wait_for("bridge-ready", 2));
    play_turn(w, *w.app);
    // req-2 although this daemon has seen no req-1.
    EXPECT_EQ(w.requests().back()["id"], "req-2");
}

TEST(Reconnect, AReplacedConnectionsReaderEndsQuietly) {
    BridgeWorld w;
    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    // Connects once more while a connection is up. The new one takes its place and the old reader
    // must see that it has been replaced, not that the connection was lost.
    ASSERT_TRUE(connect_bridge_socket(*w.app, w.state, pid_in_file(w)).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready", 2));
    // The daemon sees the old connection close: one client remains.
    for (int i = 0; i < 300 && w.control({{"op", "clients"}}) != "1"; ++i) std::this_thread::sleep_for(20ms);
    // Checked again after up to 300 rounds of 20 ms, so that a timeout fails the test. Two clients
    // would mean each event is delivered twice.
    EXPECT_EQ(w.control({{"op", "clients"}}), "1");
    play_turn(w, *w.app);
    EXPECT_EQ(w.sink.named("claude-text").size(), 5u);  // delivered once, by the new reader only
    EXPECT_FALSE(w.log.has("UDS-Verbindung getrennt"));
    // A replaced reader that reported a loss would end the turn in every window while the new
    // connection works.
    EXPECT_TRUE(w.sink.named("bridge-disconnected").empty());
}

TEST(Reconnect, AConnectionMadeMeanwhileIsKeptAndTheTurnOnItArrivesWhole) {
    // Reconnect attempts at 1.5 s and 4.5 s after the loss; a chat turn of ten chunks, 250 ms
    // apart, on the connection the send made spans the first one.
    BridgeWorld w(true, [](BridgeConfig& c) { c.reconnect_unit = 1500ms; });
    // Ten pieces at 250 ms take about 2.5 seconds, so the first attempt at 1.5 s falls among them.
    // A reader replacing the connection then would lose the rest.
    Json turn = Json::array();
    for (int i = 0; i < 10; ++i)
        turn.push_back({{"type", "event"}, {"event", "text"}, {"payload", {{"text", "Stück " + std::to_string(i)}}}});
    turn.push_back({{"type", "event"}, {"event", "all-stopped"}, {"payload", Json::object()}});
    write_file(w.dir / "scenario.json", Json{{"turn", turn}, {"turnDelayMs", 250}}.dump());
    ::setenv("VELMORA_TEST_BRIDGE_SCENARIO", (w.dir / "scenario.json").c_str(), 1);

    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    ASSERT_EQ(w.control({{"op", "exit"}, {"unlink", true}}), "ok");
    ASSERT_TRUE(w.log.wait_for("⚠️ UDS-Verbindung getrennt — versuche Reconnect...")) << w.log.dump();
    auto t0 = std::chrono::steady_clock::now();

    // Within the retry window: the send starts a new daemon and writes on its connection.
    auto sent = velmora::bridge::send_chat_message(*w.app, "Während des Reconnects");
    // The send does not wait for the old reader's attempts but starts a daemon itself, which is
    // why the log now shows two starts.
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(w.log.count("🔌 Starte Bridge-Daemon"), 2u);
    ASSERT_TRUE(w.sink.wait_for("all-stopped")) << w.log.dump();
    auto texts = w.sink.named("claude-text");
    // Count and order together show that no piece was lost, doubled or overtaken by another.
    ASSERT_EQ(texts.size(), 10u) << w.log.dump();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(texts[i].payload["text"], "Stück " + std::to_string(i));

    // Past the first attempt the old reader has ended without a word; the send's connection stays.
    std::this_thread::sleep_until(t0 + 2000ms);
    // The time reached is 2 s after the loss, between the attempts at 1.5 s and 4.5 s. The old
    // reader found a connection in place and reported neither success nor failure.
    EXPECT_FALSE(w.log.has("✅ UDS Reconnect erfolgreich")) << w.log.dump();
    EXPECT_FALSE(w.log.has("❌ UDS Reconnect endgültig fehlgeschlagen"));
    EXPECT_EQ(w.sink.named("bridge-ready").size(), 2u);  // the first daemon's and the new one's
    EXPECT_TRUE(w.sink.named("bridge-disconnected").empty());
    EXPECT_EQ(w.status_mode(), "uds");
    EXPECT_EQ(get_bridge_status(*w.state)["daemon_pid"], pid_in_file(w));
    EXPECT_EQ(w.control({{"op", "clients"}}), "1");
}

TEST(Stop, SignalsOurDaemonAndTheReaderThenGivesUp) {
    BridgeWorld w;
    // Before any start the pid is null and not 0, and the socket path is given all the same.
    EXPECT_EQ(get_bridge_status(*w.state).dump(),
              "{\"connected\":false,\"mode\":\"disconnected\",\"daemon_pid\":null,\"socket_path\":\"" +
                  w.socket_path.string() + "\"}");
    EXPECT_EQ(stop_bridge_daemon(*w.state), "Kein aktiver Daemon gefunden");
    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    std::uint32_t pid = pid_in_file(w);
    // The stop counts only when the file names our own running daemon, and the answer carries its
    // pid.
    EXPECT_EQ(stop_bridge_daemon(*w.state), "Daemon PID " + std::to_string(pid) + " gestoppt");
    EXPECT_TRUE(w.log.has("🔌 Bridge-Daemon (PID: " + std::to_string(pid) + ") wird gestoppt"));
    EXPECT_EQ(w.status_mode(), "disconnected");
    // The stop itself does not raise this event; the reader does, after its attempts find no
    // daemon.
    ASSERT_TRUE(w.sink.wait_for("bridge-disconnected")) << w.log.dump();
}

TEST(Wire, MalformedSplitCrlfAndFloodedLines) {
    BridgeWorld w;
    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    w.open_turn();
    // Given as raw text, because a Json object cannot hold the same key twice. The second "event"
    // key occupies columns 32 to 38 of the line, hence the column 38 in the message.
    ASSERT_EQ(w.control({{"op", "emit"}, {"line", R"({"type":"event","event":"text","event":"x","payload":{}})"}}),
              "ok");
    ASSERT_TRUE(w.log.wait_for("⚠️ Bridge-Nachricht nicht parsbar: duplicate field `event` at line 1 column 38"));

    // The line arrives in small pieces and ends in CRLF: the reader has to collect up to the
    // newline and drop the carriage return. It also shows that the bad line before did not end the
    // connection.
    std::string split = std::string(R"({"type":"event","event":"text","payload":{"text":"geteilt 😀"}})") + "\r\n";
    ASSERT_EQ(
        w.control({{"op", "split"}, {"base64", b64(split)}, {"sizes", {1, 2, 3, 5, 8, 13, 21, 34}}, {"delayMs", 2}}),
        "ok");
    ASSERT_TRUE(w.sink.wait_for("claude-text"));
    EXPECT_EQ(w.sink.named("claude-text")[0].payload["text"], "geteilt 😀");

    ASSERT_EQ(w.control({{"op", "flood"}, {"n", 2000}}), "ok");
    // 2000 from the flood and the one split line before them.
    ASSERT_TRUE(w.sink.wait_for("claude-text", 2001));
    auto texts = w.sink.named("claude-text");
    // Index i + 1 skips the split line's text. ASSERT stops at the first gap, which would
    // otherwise be reported for every number after it.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(texts[i + 1].payload["seq"], i);

    ASSERT_EQ(w.control({{"op", "subagents"}, {"n", 2}}), "ok");
    ASSERT_TRUE(w.sink.wait_for("agent-stopped", 2));
    EXPECT_EQ(w.sink.named("agent-started").size(), 2u);
}

TEST(Wire, ABrokenUtf8LineEndsTheConnectionAfterTheLinesBeforeIt) {
    BridgeWorld w;
    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    w.open_turn();
    // Three lines in one burst, the middle one with the byte 0xff, which never occurs in UTF-8.
    // What came before must be delivered; what comes after goes down with the connection.
    std::string bytes = std::string(R"({"type":"event","event":"text","payload":{"text":"vorher"}})") + "\n" +
                        "{\"type\":\"event\",\"event\":\"text\",\"payload\":{\"text\":\"\xff\"}}\n" +
                        R"({"type":"event","event":"text","payload":{"text":"nachher"}})" + "\n";
    ASSERT_EQ(w.control({{"op", "raw"}, {"base64", b64(bytes)}}), "ok");
    // Once the reconnect is through, the old reader is done with the burst, so a "nachher" would
    // already be in the sink.
    ASSERT_TRUE(w.log.wait_for("✅ UDS Reconnect erfolgreich")) << w.log.dump();
    auto texts = w.sink.named("claude-text");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].payload["text"], "vorher");
}

TEST(Wire, CheckpointsAroundAnEditByTheDaemon) {
    BridgeWorld w;
    w.set_setting("active_session_id", "s1");
    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    w.open_turn();
    fs::path file = w.dir / "datei.txt";
    write_file(file, "vorher\n");
    wait_until_at_rest(file);
    // The same tool id goes into both events; it ties the content before to the content after.
    Json cp = {{"filePath", file.string()}, {"toolId", "toolu_1"}, {"tool", "Write"}};
    ASSERT_EQ(w.control({{"op", "emit"},
                         {"line", Json{{"type", "event"}, {"event", "checkpoint-before"}, {"payload", cp}}.dump()}}),
              "ok");
    // The daemon may write only after this event: it shows the old content has been read. Without
    // the wait the copy could already hold the new text.
    ASSERT_TRUE(w.sink.wait_for("checkpoint-before"));
    ASSERT_EQ(w.control({{"op", "writefile"}, {"path", file.string()}, {"content", "nachher\n"}}), "ok");
    ASSERT_EQ(w.control({{"op", "emit"},
                         {"line", Json{{"type", "event"}, {"event", "checkpoint-after"}, {"payload", cp}}.dump()}}),
              "ok");
    ASSERT_TRUE(w.sink.wait_for("file-change"));
    auto change = w.sink.named("file-change")[0].payload;
    EXPECT_EQ(change["contentBefore"], "vorher\n");
    EXPECT_EQ(change["contentAfter"], "nachher\n");
    EXPECT_EQ(change["tool"], "Write");
}

TEST(Wire, SpecialFilesAndNulPathsAreUnreadableAndTheReaderGoesOn) {
    BridgeWorld w;
    w.set_setting("active_session_id", "s1");
    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    w.open_turn();
    fs::path fifo = w.dir / "rohr";
    // Opening a FIFO for reading waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path named = w.dir / "echt.txt";
    write_file(named, "anderer Inhalt");
    // A regular file at first, so its content before is stored; only the read after the edit meets
    // a FIFO.
    fs::path swapped = w.dir / "wird-rohr.txt";
    write_file(swapped, "vorher\n");
    wait_until_at_rest(swapped);
    auto emit = [&](const char* event, const std::string& path, const std::string& tool_id) {
        Json payload = {{"filePath", path}, {"toolId", tool_id}, {"tool", "Write"}};
        ASSERT_EQ(w.control({{"op", "emit"},
                             {"line", Json{{"type", "event"}, {"event", event}, {"payload", payload}}.dump()}}),
                  "ok");
    };
    // A FIFO would block the reader, /dev/zero would fill memory, and cut at its NUL the last path
    // would name another file.
    const std::string nul_path = named.string() + std::string("\0.txt", 5);
    emit("checkpoint-before", fifo.string(), "t-fifo");
    emit("checkpoint-before", "/dev/zero", "t-zero");
    emit("checkpoint-before", nul_path, "t-nul");
    emit("checkpoint-before", swapped.string(), "t-swap");
    // All four events have to be through before the file is exchanged, or the last one would
    // already find the FIFO.
    ASSERT_TRUE(w.sink.wait_for("checkpoint-before", 4)) << w.log.dump();
    // Between before and after the file becomes a FIFO: its content after is empty.
    fs::remove(swapped);
    ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
    emit("checkpoint-after", swapped.string(), "t-swap");
    // Serves as a marker: lines are handled in order, so when this text arrives the events before
    // it are done and the reader has not got stuck.
    ASSERT_EQ(w.control({{"op", "emit"}, {"line", R"({"type":"event","event":"text","payload":{"text":"danach"}})"}}),
              "ok");

    ASSERT_TRUE(w.sink.wait_for("claude-text")) << w.log.dump();
    EXPECT_EQ(w.sink.named("claude-text")[0].payload["text"], "danach");
    // In the log the NUL is written as a backslash and a zero, so the message is not cut off and
    // names the path really asked for.
    for (const auto& [path, cause] :
         {std::pair{fifo.string(), "Keine reguläre Datei"}, std::pair{std::string("/dev/zero"), "Keine reguläre Datei"},
          std::pair{named.string() + "\\0.txt", "Pfad enthält ein NUL-Zeichen"}})
        EXPECT_TRUE(w.log.has("⚠️ Checkpoint übersprungen: " + path + " war nicht lesbar (" + cause + ")"))
            << path << "\n"
            << w.log.dump();
    EXPECT_EQ(w.log.count("📸 Checkpoint: "), 1u);  // the regular file's only
    auto changes = w.sink.named("file-change");
    // Only the exchanged file gets a change, since no after-event was sent for the three others.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].payload["toolId"], "t-swap");
    EXPECT_EQ(changes[0].payload["contentBefore"], "vorher\n");
    // An unreadable file counts as empty after the edit, and the change is still reported with its
    // old content.
    EXPECT_EQ(changes[0].payload["contentAfter"], "");
    EXPECT_EQ(w.status_mode(), "uds");
}

}  // namespace
