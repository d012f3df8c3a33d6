// XvfbState: what this program remembers of the virtual X server it started (running, display,
// process id, resolution), one record for the whole process behind one poisonable mutex.
#pragma once

#include "core/json.hpp"
#include "core/poison_lock.hpp"
#include "core/unique_fd.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

inline constexpr std::uint16_t kDefaultXvfbDisplay = 1;
inline constexpr const char* kDefaultXvfbResolution = "1920x1080x24";

// The record as replies show it. It says what this program did and is never compared with the
// real process: a server that died on its own still shows as running.
struct XvfbRecord {
    bool running = false;
    std::uint16_t display_num = kDefaultXvfbDisplay;  // of the last start, or the default
    std::optional<std::uint32_t> pid;                 // of the started server; none when stopped
    std::string resolution = kDefaultXvfbResolution;  // of the last start, or the default
};

// Keys in the order running, display_num, pid (null when none), resolution.
void to_json(OrderedJson& out, const XvfbRecord& record);

struct XvfbStateData {
    XvfbRecord record;
    // The started server held by its pidfd: a stop signals exactly that process, never whatever
    // program has taken its pid after it ended.
    UniqueFd server;
};

// The managed service; starts not running, display 1, no pid, "1920x1080x24".
class XvfbState : public Guarded<XvfbStateData> {
public:
    XvfbState() : Guarded<XvfbStateData>() {}
};

}  // namespace velmora
