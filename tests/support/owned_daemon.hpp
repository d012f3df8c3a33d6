// OwnedDaemon: a real daemon a test starts (Xvfb, dbus-daemon), held by a pidfd and ended when the
// test ends, also when it fails.
#pragma once

#include "core/process_runner.hpp"
#include "core/unique_fd.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace velmora::testing {

// A daemon the test starts (Xvfb, dbus-daemon) that prints one line when it is ready on its
// standard output: its display number or bus address. Ended with SIGTERM (then SIGKILL) through
// its pidfd when the object goes, so a failing test leaves nothing running.
class OwnedDaemon {
public:
    explicit OwnedDaemon(const std::vector<std::string>& argv) {
        ProcessOptions options;
        options.stderr_to = OutputTo::discard;
        auto spawned = spawn_process(argv, options);
        if (!spawned) {
            error_ = spawned.error();
            return;
        }
        pid_ = spawned->pid;
        pidfd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
        stdout_ = std::move(spawned->stdout_r);
        first_line_ = read_first_line(std::chrono::seconds(10));
        if (first_line_.empty()) error_ = "no ready line from " + argv[0];
    }
    OwnedDaemon(const OwnedDaemon&) = delete;
    OwnedDaemon& operator=(const OwnedDaemon&) = delete;
    ~OwnedDaemon() {
        if (!pidfd_) return;
        send_signal(pidfd_, SIGTERM);
        if (!ended_within(std::chrono::seconds(5))) {
            send_signal(pidfd_, SIGKILL);
            EXPECT_TRUE(ended_within(std::chrono::seconds(5))) << "daemon " << pid_ << " still runs";
        }
    }

    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& first_line() const { return first_line_; }

private:
    bool ended_within(std::chrono::milliseconds bound) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(bound.count())) > 0;
    }

    std::string read_first_line(std::chrono::milliseconds bound) {
        std::string got;
        auto until = std::chrono::steady_clock::now() + bound;
        while (got.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{stdout_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char buf[256];
            ssize_t n = ::read(stdout_.get(), buf, sizeof buf);
            if (n <= 0) return {};
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got.substr(0, got.find('\n'));
    }

    std::string error_;
    pid_t pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd stdout_;
    std::string first_line_;
};

}  // namespace velmora::testing
