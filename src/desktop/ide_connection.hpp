// One connection to the IDE extension, from its connect to its end: the WebSocket handshake to
// ws://127.0.0.1:{port}, the writer that sends queued requests under fresh ids, the reader that
// hands each reply to the request waiting for it, and what both record in the IdeConnector.
// Everything but create() and start() runs on the IDE loop thread.
#pragma once

#include "desktop/ide_connector_state.hpp"
#include "desktop/ide_event_loop.hpp"
#include "desktop/ide_request_queue.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace velmora::ide {

class IdeConnection;

struct NewConnection {
    std::shared_ptr<IdeConnection> connection;  // not started yet
    std::shared_ptr<IdeRequestChannel> sender;  // the sending end of its fresh request queue
};

// How long the handshake may take before the attempt ends as failed: an extension (or anything
// else on the port) that accepts but never answers must not keep a socket open for ever.
inline constexpr std::chrono::milliseconds kConnectDeadline{10'000};
// The largest reply taken from the extension. A larger one ends the connection, and the calls
// waiting on it fail with kReplyTooLargeText: the whole reply is decoded into memory and handed to
// the page, whose thread parses it again.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{8} << 20;
inline constexpr const char* kReplyTooLargeText = "IDE-Antwort zu groß (Limit 8 MiB)";

// A connection with its own request queue, posting to `loop`; nothing happens until start_connection().
NewConnection create_connection(const std::shared_ptr<IdeEventLoop>& loop,
                                const std::shared_ptr<IdeConnector>& connector, std::uint16_t port,
                                std::chrono::milliseconds connect_deadline = kConnectDeadline);

// Hands the connection to the loop thread, which connects and then serves its queue until the
// queue closes or a send fails. The connection keeps itself alive there; nothing waits for it.
void start_connection(const std::shared_ptr<IdeEventLoop>& loop, std::shared_ptr<IdeConnection> connection);

}  // namespace velmora::ide
