// Reach the bridge, then let it settle.
#include "bridge/reach_bridge.hpp"

#include "bridge/daemon_process.hpp"
#include "bridge/request_lines.hpp"
#include "core/timer_wait.hpp"

namespace velmora::bridge {

void reach_bridge(AppContext& app, std::chrono::milliseconds settle, std::function<void(Status)> next) {
    // Here and on a failed start, `next` runs on the calling thread before this returns, so the
    // caller must not hold a lock that `next` takes.
    if (bridge_connected(app)) return next(ok_status());
    if (auto started = ensure_bridge(app); !started) return next(std::move(started));
    continue_after(app, settle, [next = std::move(next)] { next(ok_status()); });
}

}  // namespace velmora::bridge
