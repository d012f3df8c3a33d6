// Writes to a reader that is gone answer EPIPE and leave no SIGPIPE behind, over a pipe and a
// socket alike; a full non-blocking pipe stops the write without an error.
#include "core/fd_write.hpp"

#include "core/unique_fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velmora {
namespace {

struct Channel {
    UniqueFd reader;
    UniqueFd writer;
};

Channel make_pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Channel make_socket_pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool sigpipe_blocked() {
    sigset_t set;
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    return sigismember(&set, SIGPIPE) == 1;
}

bool sigpipe_pending() {
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, SIGPIPE) == 1;
}

TEST(FdWrite, VanishedReaderAnswersEpipeWithoutSignal) {
    // The default action would end this test program, so surviving is part of the check.
    struct sigaction deflt = {};
    struct sigaction old = {};
    deflt.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &deflt, &old);
    const struct {
        const char* name;
        Channel (*make)();
    } cases[] = {{"pipe", &make_pipe}, {"socket", &make_socket_pair}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Channel channel = c.make();
        channel.reader.reset();
        EXPECT_EQ(write_all_without_sigpipe(channel.writer.get(), "line\n"), EPIPE);
        EXPECT_FALSE(sigpipe_blocked()) << "the mask is restored";
        EXPECT_FALSE(sigpipe_pending()) << "no SIGPIPE is left pending";

        std::size_t done = 0;
        EXPECT_EQ(write_available_without_sigpipe(channel.writer.get(), "line\n", done), EPIPE);
        EXPECT_EQ(done, 0u);
        EXPECT_FALSE(sigpipe_blocked());
        EXPECT_FALSE(sigpipe_pending());
    }
    ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(FdWrite, FullNonBlockingPipeStopsAndResumes) {
    Channel channel = make_pipe();
    ::fcntl(channel.writer.get(), F_SETFL, O_NONBLOCK);
    const std::string data(1 << 20, 'x');  // beyond any pipe buffer
    std::size_t done = 0;
    ASSERT_EQ(write_available_without_sigpipe(channel.writer.get(), data, done), 0);
    ASSERT_GT(done, 0u);
    ASSERT_LT(done, data.size());

    // Reading makes room; the next call goes on where the first stopped, and all bytes arrive.
    std::size_t received = 0;
    char buf[65536];
    while (done < data.size()) {
        ssize_t n = ::read(channel.reader.get(), buf, sizeof buf);
        ASSERT_GT(n, 0);
        received += static_cast<std::size_t>(n);
        ASSERT_EQ(write_available_without_sigpipe(channel.writer.get(), data, done), 0);
    }
    channel.writer.reset();
    ssize_t n;
    while ((n = ::read(channel.reader.get(), buf, sizeof buf)) > 0) received += static_cast<std::size_t>(n);
    EXPECT_EQ(received, data.size());
}

}  // namespace
}  // namespace velmora
