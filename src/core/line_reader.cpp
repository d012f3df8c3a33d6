// The blocking read loop over a descriptor, cut into lines by LineSplitter.
#include "core/line_reader.hpp"

#include "core/line_splitter.hpp"
#include "core/unicode.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace velmora {

namespace {

constexpr std::size_t kReadBuffer = 8192;

}  // namespace

void read_utf8_lines(int fd, StreamKind kind, const std::function<void(std::string_view)>& on_line) {
    LineSplitter splitter;
    std::array<char, kReadBuffer> buf;
    auto deliver = [&](std::string_view line) {
        if (!unicode::is_valid_utf8(line)) return false;
        on_line(line);
        return true;
    };
    for (;;) {
        ssize_t n =
            kind == StreamKind::socket ? ::recv(fd, buf.data(), buf.size(), 0) : ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) splitter.finish(deliver);
            return;
        }
        if (!splitter.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), deliver)) return;
    }
}

}  // namespace velmora
