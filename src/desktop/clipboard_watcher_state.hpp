// ClipboardWatcher: the shared state of the clipboard watch loop (whether it is wanted, which start
// the current loop belongs to and the last text it accepted), one object behind one poisonable mutex.
#pragma once

#include "core/poison_lock.hpp"

#include <cstdint>
#include <string>

namespace velmora {

struct ClipboardWatcherData {
    bool running = false;      // the loop is wanted; set by start, cleared by stop
    std::string last_content;  // last accepted clipboard text (trimmed); never cleared
    // Counted up by every start. A loop carries the number of the start that made it and ends when
    // it no longer matches, so a stop and a start within one interval leave one loop, not two.
    std::uint64_t generation = 0;
    int live_loops = 0;  // loops whose thread has not ended yet (the old one may outlive a restart briefly)
};

// The managed service; starts stopped with no text. Nothing starts the loop at program start.
class ClipboardWatcher : public Guarded<ClipboardWatcherData> {
public:
    ClipboardWatcher() : Guarded<ClipboardWatcherData>() {}
};

}  // namespace velmora
