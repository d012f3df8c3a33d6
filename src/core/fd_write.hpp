// Writing bytes to a descriptor: every byte through EINTR, and to a pipe or socket whose reader may
// be gone without the SIGPIPE that would end the program.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

// Writes all bytes, retrying on EINTR: 0 or the errno.
int write_all(int fd, std::string_view data);

// The same for a pipe or socket: a vanished reader answers EPIPE, never a SIGPIPE. The signal is
// blocked on this thread while writing, and the one the failed write raised is consumed before the
// mask is restored.
int write_all_without_sigpipe(int fd, std::string_view data);

// For a non-blocking pipe: writes from `done` on (advancing it) until everything is written or the
// pipe is full, answering 0, or the errno of a failed write (EPIPE, without a SIGPIPE, as above).
int write_available_without_sigpipe(int fd, std::string_view data, std::size_t& done);

}  // namespace velmora
