// IdeConnector state; see ide_connector_state.hpp.
#include "desktop/ide_connector_state.hpp"

#include "desktop/ide_event_loop.hpp"
#include "desktop/ide_request_queue.hpp"

namespace velmora {

// Turns the connector's state into status JSON and starts its one loop thread on demand.
OrderedJson IdeConnectorData::status_json() const {
    OrderedJson j;
    j["connected"] = connected;
    j["port"] = port;
    j["last_error"] = last_error ? OrderedJson(*last_error) : OrderedJson(nullptr);
    return j;
}

IdeConnector::IdeConnector() = default;

// Defined here because deleting `loop_thread_` needs the complete IdeLoopThread type.
IdeConnector::~IdeConnector() = default;

std::shared_ptr<ide::IdeEventLoop> IdeConnector::event_loop() {
    // Concurrent first callers wait for one construction; if it throws, the next call tries again.
    std::call_once(loop_started_, [this] { loop_thread_ = std::make_unique<ide::IdeLoopThread>(); });
    return loop_thread_->loop();
}

}  // namespace velmora
