// Reading a pipe or socket line by line until it ends: the loop every reader thread runs.
#pragma once

#include <functional>
#include <string_view>

namespace velmora {

enum class StreamKind { pipe, socket };

// Reads `fd` in 8192-byte chunks and hands each line (without "\n" and one "\r" before it) to
// `on_line`. Ends at the end of the stream (delivering a last line without "\n"), at a read error,
// or at a line that is not valid UTF-8, which is not delivered. The descriptor stays open.
void read_utf8_lines(int fd, StreamKind kind, const std::function<void(std::string_view)>& on_line);

}  // namespace velmora
