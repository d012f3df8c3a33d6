// Writing bytes to a descriptor; see fd_write.hpp.
#include "core/fd_write.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace velmora {

namespace {

// Writes from `done` on; stops at the end (0), at a failed write (its errno) or, with
// `stop_when_full`, where a non-blocking descriptor would block (0).
int write_from(int fd, std::string_view data, std::size_t& done, bool stop_when_full) {
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (stop_when_full && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return errno;
    }
    return 0;
}

// SIGPIPE blocked on this thread for the object's life; the previous mask comes back at the end.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_set_);
    }
    ~SigpipeBlocked() { pthread_sigmask(SIG_SETMASK, &old_set_, nullptr); }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

    // Takes the SIGPIPE a failed write left pending, so restoring the mask does not deliver it.
    void consume_pending() {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set_, nullptr, &zero) > 0) {}
    }

private:
    sigset_t pipe_set_;
    sigset_t old_set_;
};

int write_from_without_sigpipe(int fd, std::string_view data, std::size_t& done, bool stop_when_full) {
    SigpipeBlocked blocked;
    const int err = write_from(fd, data, done, stop_when_full);
    if (err == EPIPE) blocked.consume_pending();
    return err;
}

}  // namespace

int write_all(int fd, std::string_view data) {
    std::size_t done = 0;
    return write_from(fd, data, done, false);
}

int write_all_without_sigpipe(int fd, std::string_view data) {
    std::size_t done = 0;
    return write_from_without_sigpipe(fd, data, done, false);
}

int write_available_without_sigpipe(int fd, std::string_view data, std::size_t& done) {
    return write_from_without_sigpipe(fd, data, done, true);
}

}  // namespace velmora
