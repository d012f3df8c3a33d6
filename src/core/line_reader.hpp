// Reading a pipe or socket line by line until it ends: the loop every reader thread runs, and when
// the line it hands over can have reached the stream at the earliest.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora {

enum class StreamKind { pipe, socket };

// Reads `fd` in 8192-byte chunks and hands each line (without "\n" and one "\r" before it) to
// `on_line`. Ends at the end of the stream (delivering a last line without "\n"), at a read error,
// or at a line that is not valid UTF-8, which is not delivered. The descriptor stays open.
// While it waits for data it looks at the stream at least every kStreamEmptyCheck, so that
// line_arrived_after() stays close to the moment a line came in.
void read_utf8_lines(int fd, StreamKind kind, const std::function<void(std::string_view)>& on_line);

// How often an idle reader notes that its stream is still empty.
inline constexpr int kStreamEmptyCheckMs = 50;

// Inside `on_line` of read_utf8_lines: a time (CLOCK_REALTIME_COARSE) at which the stream was seen
// empty before the line's last byte reached it, so whatever its writer did after sending the line
// happened after this time, however late the line was read. The epoch when the stream was never seen
// empty; nullopt on a thread that is not delivering a line.
std::optional<timespec> line_arrived_after();

}  // namespace velmora
