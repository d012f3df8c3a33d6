// The blocking read loop over a descriptor, cut into lines by LineSplitter, noting when the stream
// was last seen empty.
#include "core/line_reader.hpp"

#include "core/line_splitter.hpp"
#include "core/unicode.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace velmora {

namespace {

constexpr std::size_t kReadBuffer = 8192;

thread_local std::optional<timespec> t_line_arrived_after;

// Sets the delivery time for the lines of one chunk and clears it again, also when a callback throws.
class DeliveryTime {
public:
    explicit DeliveryTime(const timespec& t) { t_line_arrived_after = t; }
    ~DeliveryTime() { t_line_arrived_after.reset(); }
    DeliveryTime(const DeliveryTime&) = delete;
    DeliveryTime& operator=(const DeliveryTime&) = delete;
};

timespec coarse_now() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return t;
}

// Waits until `fd` has something to read (data, its end or an error). `empty_at` becomes the time of
// the last look that found nothing waiting; the clock is read before the look, so anything that
// arrives afterwards arrived after that time.
void wait_readable(int fd, timespec& empty_at) {
    for (int timeout = 0;;) {
        const timespec before = coarse_now();
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR) continue;
        if (r != 0) return;  // readable, hung up or failed: the read says which
        if (timeout == 0) {
            empty_at = before;
            timeout = kStreamEmptyCheckMs;
        } else {
            timeout = 0;  // look again at once, with a fresh time
        }
    }
}

}  // namespace

std::optional<timespec> line_arrived_after() { return t_line_arrived_after; }

void read_utf8_lines(int fd, StreamKind kind, const std::function<void(std::string_view)>& on_line) {
    LineSplitter splitter;
    std::array<char, kReadBuffer> buf;
    timespec empty_at{};
    auto deliver = [&](std::string_view line) {
        if (!unicode::is_valid_utf8(line)) return false;
        on_line(line);
        return true;
    };
    for (;;) {
        wait_readable(fd, empty_at);
        ssize_t n =
            kind == StreamKind::socket ? ::recv(fd, buf.data(), buf.size(), 0) : ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        DeliveryTime delivering(empty_at);
        if (n <= 0) {
            if (n == 0) splitter.finish(deliver);
            return;
        }
        if (!splitter.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), deliver)) return;
    }
}

}  // namespace velmora
