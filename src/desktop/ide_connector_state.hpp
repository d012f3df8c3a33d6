// IdeConnector: the shared state of the IDE extension connection (port, status, last error and the
// sending end of the current connection's request queue), one object behind one poisonable mutex.
#pragma once

#include "core/json.hpp"
#include "core/poison_lock.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

// The request queue of one connection; defined with the connection tasks.
struct IdeRequestChannel;

namespace ide {
class IdeEventLoop;
class IdeLoopThread;
}  // namespace ide

inline constexpr std::uint16_t kDefaultIdePort = 7890;

struct IdeConnectorData {
    std::uint16_t port = kDefaultIdePort;       // port of the most recent connect
    bool connected = false;                     // true from a handshake until the link is found lost
    std::optional<std::string> last_error;      // last failed connect or send; cleared by a handshake
    std::shared_ptr<IdeRequestChannel> sender;  // set by a connect, dropped by a disconnect
    // Counts connects and disconnects: only the connection of the newest attempt writes `connected`
    // and `last_error`, so an older one ending later never shows its outcome as the current one.
    std::uint64_t attempt = 0;

    // IdeStatus: connected, port, last_error (null when absent).
    OrderedJson status_json() const;
};

// The managed service; starts disconnected on port 7890 with no error and no queue.
class IdeConnector : public Guarded<IdeConnectorData> {
public:
    IdeConnector();
    ~IdeConnector();  // stops the connection thread; calls still waiting learn their answer is lost

    // The thread that carries this connector's connections, started by the first use.
    std::shared_ptr<ide::IdeEventLoop> event_loop();

private:
    std::once_flag loop_started_;
    std::unique_ptr<ide::IdeLoopThread> loop_thread_;
};

}  // namespace velmora
