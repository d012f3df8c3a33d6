// The watch thread of awaited runs: one epoll loop over every awaited child's pipes and pidfd, with
// their deadlines and capture limits, that reports each child's end through its callback. Waiting
// on a child therefore holds no thread of its caller, however many children hang.
#include "core/fd_write.hpp"
#include "core/os_error.hpp"
#include "core/process_runner.hpp"
#include "core/process_runner_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmora {

using namespace process_detail;

namespace {

using Clock = std::chrono::steady_clock;

// What an epoll event is about; the child's id is kept in the upper bits.
enum Slot : std::uint64_t { slot_stdin = 0, slot_stdout = 1, slot_stderr = 2, slot_pidfd = 3 };
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};
// Without pidfds (old kernels) the end of a child is polled this often.
constexpr int kPollWithoutPidfdMs = 20;

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes what the pipe takes; false when everything is written or the reader is gone (`error` then
// holds the errno, EPIPE without a SIGPIPE).
bool write_some(int fd, std::string_view data, std::size_t& done, int& error) {
    error = write_available_without_sigpipe(fd, data, done);
    return error == 0 && done < data.size();
}

enum class ReadOutcome { more, done, over_limit };

// Reads what is there into `into`, never beyond `limit` bytes in all.
ReadOutcome read_some(int fd, std::string& into, std::size_t limit) {
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            std::size_t room = limit - std::min(limit, into.size());
            if (static_cast<std::size_t>(n) > room) {
                into.append(buf, room);
                return ReadOutcome::over_limit;
            }
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? ReadOutcome::more : ReadOutcome::done;
    }
}

struct Awaited {
    std::uint64_t id = 0;
    pid_t pid = -1;
    UniqueFd pidfd;
    UniqueFd in, out, err;
    std::string stdin_bytes;
    std::size_t written = 0;
    std::size_t out_limit = 0, err_limit = 0;
    std::optional<Clock::time_point> deadline;        // the whole run (or the wait after writing)
    std::optional<Clock::time_point> write_deadline;  // writing stdin, when it has a bound of its own
    std::optional<std::chrono::milliseconds> timeout_after_write;
    // The child has ended but is not reaped: a zombie, whose pid and process group id stay reserved,
    // so its group can still be killed when something it started holds its pipes.
    bool ended = false;
    bool reaped = false;
    bool killed = false;
    ProcessOutput result;
    ProcessDone done;

    bool streams_open() const { return in || out || err; }
    bool finished() const { return reaped; }
};

class ChildWatcher {
public:
    static ChildWatcher& instance() {
        // Never destroyed: children may still be reported while the program winds down.
        static ChildWatcher* watcher = new ChildWatcher();
        return *watcher;
    }

    // Takes the child only when it can be watched.
    Status add(std::unique_ptr<Awaited>& child) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            if (auto s = start(); !s) return s;
        }
        live_.insert(child->pid);
        incoming_.push_back(std::move(child));
        std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        return ok_status();
    }

    void end_all() {
        std::lock_guard lock(mutex_);
        for (pid_t pid : live_) ::kill(-pid, SIGKILL);
    }

    std::size_t running() const {
        std::lock_guard lock(mutex_);
        return live_.size();
    }

    bool on_thread() const { return started_ && std::this_thread::get_id() == thread_id_; }

private:
    ChildWatcher() = default;

    // Under mutex_.
    Status start() {
        epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
        wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!epoll_ || !wake_) return Err{os_error_text(errno)};
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeKey;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev) < 0) return Err{os_error_text(errno)};
        try {
            std::thread thread([this] { loop(); });
            thread_id_ = thread.get_id();
            thread.detach();
        } catch (const std::system_error& e) {
            return Err{std::string(e.what())};
        }
        started_ = true;
        return ok_status();
    }

    void watch(int fd, std::uint64_t id, Slot slot, std::uint32_t events) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = (id << 2) | slot;
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev);
    }

    static void unwatch_and_close(int epoll, UniqueFd& fd) {
        if (!fd) return;
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd.get(), nullptr);
        fd.reset();
    }

    void take_incoming() {
        std::uint64_t count;
        while (::read(wake_.get(), &count, sizeof count) > 0) {}
        std::vector<std::unique_ptr<Awaited>> fresh;
        {
            std::lock_guard lock(mutex_);
            fresh.swap(incoming_);
        }
        for (auto& c : fresh) {
            if (c->in) {
                set_nonblocking(c->in.get());
                // Most inputs fit the pipe at once; what is left waits for room.
                if (write_some(c->in.get(), c->stdin_bytes, c->written, c->result.stdin_error)) {
                    watch(c->in.get(), c->id, slot_stdin, EPOLLOUT);
                } else {
                    c->in.reset();
                    writing_ended(*c);
                }
            }
            if (c->out) {
                set_nonblocking(c->out.get());
                watch(c->out.get(), c->id, slot_stdout, EPOLLIN);
            }
            if (c->err) {
                set_nonblocking(c->err.get());
                watch(c->err.get(), c->id, slot_stderr, EPOLLIN);
            }
            if (c->pidfd) watch(c->pidfd.get(), c->id, slot_pidfd, EPOLLIN);
            const std::uint64_t id = c->id;
            children_.emplace(id, std::move(c));
        }
    }

    void writing_ended(Awaited& c) {
        c.write_deadline.reset();
        if (c.timeout_after_write) c.deadline = Clock::now() + *c.timeout_after_write;
    }

    void kill_group(Awaited& c) {
        if (c.killed) return;
        c.killed = true;
        std::lock_guard lock(mutex_);
        if (live_.count(c.pid)) ::kill(-c.pid, SIGKILL);
    }

    // Ends the run early: the group is killed, what the pipes hold is kept, the pipes are closed.
    void cut_short(Awaited& c) {
        kill_group(c);
        if (c.out) (void)read_some(c.out.get(), c.result.stdout_bytes, c.out_limit);
        if (c.err) (void)read_some(c.err.get(), c.result.stderr_bytes, c.err_limit);
        unwatch_and_close(epoll_.get(), c.in);
        unwatch_and_close(epoll_.get(), c.out);
        unwatch_and_close(epoll_.get(), c.err);
    }

    void read_stream(Awaited& c, UniqueFd& fd, std::string& into, std::size_t limit, CapturedStream which) {
        switch (read_some(fd.get(), into, limit)) {
            case ReadOutcome::more: return;
            case ReadOutcome::done: unwatch_and_close(epoll_.get(), fd); return;
            case ReadOutcome::over_limit:
                if (c.result.over_limit == CapturedStream::none) c.result.over_limit = which;
                cut_short(c);
                return;
        }
    }

    // Notes that the child has ended, without reaping it: until it is reaped, its pid and group id
    // cannot be given to another process.
    void note_end(Awaited& c) {
        if (c.ended) return;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
            // Not ours to wait for (reaped elsewhere): nothing is left to wait on.
            c.ended = errno == ECHILD;
            return;
        }
        c.ended = info.si_pid == c.pid;
    }

    // Collects the status of an ended child once nothing can be read from it any more: its pipes
    // are closed (their writers, the child's and anything it started, are gone) or its group was
    // killed. A grandchild holding the pipes is thereby still reachable through the group.
    void try_reap(Awaited& c) {
        if (c.reaped || !c.ended || c.streams_open()) return;
        int status = 0;
        std::lock_guard lock(mutex_);
        pid_t r;
        while ((r = ::waitpid(c.pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
        if (r == 0) return;
        c.reaped = true;
        c.result.status = r == c.pid ? exit_status_of(status) : ExitStatus{};
        live_.erase(c.pid);
    }

    void handle(std::uint64_t key, std::uint32_t events) {
        auto it = children_.find(key >> 2);
        if (it == children_.end()) return;
        Awaited& c = *it->second;
        switch (static_cast<Slot>(key & 3)) {
            case slot_stdin:
                if (!c.in) return;
                if (!write_some(c.in.get(), c.stdin_bytes, c.written, c.result.stdin_error) ||
                    (events & (EPOLLERR | EPOLLHUP))) {
                    if (c.written < c.stdin_bytes.size() && c.result.stdin_error == 0 && (events & EPOLLERR))
                        c.result.stdin_error = EPIPE;
                    unwatch_and_close(epoll_.get(), c.in);
                    writing_ended(c);
                }
                return;
            case slot_stdout:
                if (c.out) read_stream(c, c.out, c.result.stdout_bytes, c.out_limit, CapturedStream::stdout_stream);
                return;
            case slot_stderr:
                if (c.err) read_stream(c, c.err, c.result.stderr_bytes, c.err_limit, CapturedStream::stderr_stream);
                return;
            case slot_pidfd:
                note_end(c);
                if (c.ended) unwatch_and_close(epoll_.get(), c.pidfd);
                return;
        }
    }

    void check_deadlines(Clock::time_point now) {
        for (auto& [id, child] : children_) {
            Awaited& c = *child;
            if (c.write_deadline && now >= *c.write_deadline && c.in) {
                c.result.stdin_timed_out = true;
                c.write_deadline.reset();
                cut_short(c);
            }
            const bool ran_its_course = c.finished() || (c.ended && !c.streams_open());
            if (c.deadline && now >= *c.deadline && !ran_its_course && !c.result.timed_out) {
                c.result.timed_out = true;
                c.result.output_held = c.ended;
                cut_short(c);
            }
        }
    }

    int wait_ms(Clock::time_point now) const {
        std::optional<Clock::time_point> next;
        bool unwatched_exit = false;
        for (const auto& [id, child] : children_) {
            const Awaited& c = *child;
            for (const auto& d : {c.deadline, c.write_deadline})
                if (d && (!next || *d < *next)) next = d;
            if (!c.ended && !c.pidfd) unwatched_exit = true;
        }
        int ms = -1;
        if (next) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
            ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        if (unwatched_exit) ms = ms < 0 ? kPollWithoutPidfdMs : std::min(ms, kPollWithoutPidfdMs);
        return ms;
    }

    void report_finished() {
        std::vector<std::unique_ptr<Awaited>> done;
        for (auto it = children_.begin(); it != children_.end();) {
            Awaited& c = *it->second;
            if (!c.pidfd) note_end(c);
            try_reap(c);
            if (c.finished()) {
                unwatch_and_close(epoll_.get(), c.pidfd);
                done.push_back(std::move(it->second));
                it = children_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& c : done) {
            try {
                c->done(std::move(c->result));
            } catch (const std::exception& e) {
                std::cerr << "❌ Kindprozess-Meldung fehlgeschlagen: " << e.what() << std::endl;
            } catch (...) {
                std::cerr << "❌ Kindprozess-Meldung fehlgeschlagen" << std::endl;
            }
        }
    }

    void loop() {
        epoll_event events[64];
        for (;;) {
            int n = ::epoll_wait(epoll_.get(), events, 64, wait_ms(Clock::now()));
            if (n < 0 && errno != EINTR) {
                std::cerr << "❌ Kindprozess-Überwachung: " << os_error_text(errno) << std::endl;
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollWithoutPidfdMs));
            }
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == kWakeKey) take_incoming();
                else handle(events[i].data.u64, events[i].events);
            }
            check_deadlines(Clock::now());
            report_finished();
        }
    }

    mutable std::mutex mutex_;  // incoming_, live_, started_ and every kill or reap of a watched pid
    bool started_ = false;
    std::thread::id thread_id_;
    UniqueFd epoll_, wake_;
    std::vector<std::unique_ptr<Awaited>> incoming_;
    std::set<pid_t> live_;  // started and not yet reaped: their pids cannot have been reused
    std::unordered_map<std::uint64_t, std::unique_ptr<Awaited>> children_;  // watch thread only
};

std::uint64_t next_id() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

}  // namespace

bool process_detail::on_watch_thread() { return ChildWatcher::instance().on_thread(); }

void run_process_async(const std::vector<std::string>& argv, const ProcessOptions& options, ProcessDone done) {
    if (options.stdin_from == StdinFrom::pipe) {
        done(Err{os_error_text(EINVAL)});
        return;
    }
    auto spawned = spawn_with(argv, options, grouping_of(options, Grouping::own_group));
    if (!spawned) {
        done(Err{spawned.error()});
        return;
    }
    auto child = std::make_unique<Awaited>();
    child->id = next_id();
    child->pid = spawned->pid;
    // Opened before anyone can reap the child, so it always means this process.
    child->pidfd = open_pidfd(child->pid);
    child->in = std::move(spawned->stdin_w);
    child->out = std::move(spawned->stdout_r);
    child->err = std::move(spawned->stderr_r);
    if (child->in) child->stdin_bytes = options.stdin_bytes;
    child->out_limit = options.stdout_limit;
    child->err_limit = options.stderr_limit;
    const auto now = Clock::now();
    if (options.stdin_timeout && child->in) {
        child->write_deadline = now + *options.stdin_timeout;
        child->timeout_after_write = options.timeout;
    } else if (options.timeout) {
        child->deadline = now + *options.timeout;
    }
    child->done = std::move(done);
    if (auto added = ChildWatcher::instance().add(child); !added) {
        // Nothing can watch it: it is ended at once and the run fails with the reason.
        ::kill(-child->pid, SIGKILL);
        int status = 0;
        while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {}
        child->done(Err{added.error()});
    }
}

void end_awaited_children() { ChildWatcher::instance().end_all(); }

std::size_t awaited_children_running() { return ChildWatcher::instance().running(); }

}  // namespace velmora
