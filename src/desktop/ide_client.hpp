// The four operations of the IDE connector behind its commands: connect (answering the attempt's
// outcome), disconnect, status, and one call to the extension answered by its reply, an
// error text, or a time-out. The waits hold no thread: the core's timer carries them.
#pragma once

#include "core/app_context.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "desktop/ide_connector_state.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::ide {

inline constexpr std::chrono::milliseconds kCallTimeout{10000};

inline constexpr const char* kNotConnectedText = "IDE nicht verbunden. Zuerst ide_connect aufrufen.";
inline constexpr const char* kChannelClosedText = "Kanal geschlossen";
inline constexpr const char* kCallTimeoutText = "IDE-Timeout (10s)";
inline constexpr const char* kAnswerLostText = "IDE-Antwort verloren";

using StatusDone = std::function<void(Result<OrderedJson>)>;
using CallDone = std::function<void(Result<Json>)>;

// Starts a fresh connection to ws://127.0.0.1:{port} (7890 when no port is given) and answers its
// outcome as IdeStatus once the handshake has ended: connected, refused or failed with its reason,
// past `connect_deadline`, or given up for a newer connect or a disconnect. The attempt clears the
// connector's connected flag and last error at its start. Older connections are left to end once
// nothing uses them.
void connect(const std::shared_ptr<IdeConnector>& connector, std::optional<std::uint16_t> port, StatusDone done,
             std::chrono::milliseconds connect_deadline = std::chrono::milliseconds(10'000));

// Drops the current sending end and marks the connector disconnected.
Status disconnect(IdeConnector& connector);

// IdeStatus: connected, port, last_error.
Result<OrderedJson> status(IdeConnector& connector);

// Sends one request through the current connection and answers the extension's result (null when
// it sent none), its error text, or one of the texts above. `timeout` counts from the moment the
// request is queued; the answer text stays "IDE-Timeout (10s)".
void call(AppContext& app, IdeConnector& connector, std::string command, Json args, CallDone done,
          std::chrono::milliseconds timeout = kCallTimeout);

}  // namespace velmora::ide
