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
#include <functional>
#include <optional>
#include <string>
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
// The largest reply handed to a caller: the reply is decoded into memory and handed to the page,
// whose thread parses it again. A larger one fails its own call with kReplyTooLargeText; the
// connection and the other calls go on.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{8} << 20;
inline constexpr const char* kReplyTooLargeText = "IDE-Antwort zu groß (Limit 8 MiB)";
// The largest message read from the extension at all (the memory one message may take while it
// arrives). Past it the WebSocket client ends the connection, and the calls waiting on it fail with
// kMessageTooLargeText.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;
inline constexpr const char* kMessageTooLargeText = "IDE-Nachricht zu groß (Limit 64 MiB), Verbindung beendet";

// How one connect attempt came out: connected, or not with the reason (none when the attempt was
// given up for a newer connect or a disconnect before its handshake ended). Called once, on the
// loop thread.
using ConnectOutcome = std::function<void(bool connected, std::optional<std::string> error)>;

// A connection with its own request queue, posting to `loop`; nothing happens until start_connection().
// `attempt` is the connector's attempt number this connection belongs to.
NewConnection create_connection(const std::shared_ptr<IdeEventLoop>& loop,
                                const std::shared_ptr<IdeConnector>& connector, std::uint16_t port,
                                std::uint64_t attempt, ConnectOutcome outcome,
                                std::chrono::milliseconds connect_deadline = kConnectDeadline);

// Hands the connection to the loop thread, which connects and then serves its queue until the
// queue closes or a send fails. The connection keeps itself alive there; nothing waits for it.
void start_connection(const std::shared_ptr<IdeEventLoop>& loop, std::shared_ptr<IdeConnection> connection);

}  // namespace velmora::ide
