// ClipboardWatcher: the shared state of the clipboard watch loop (whether it is wanted and the last
// text it accepted), one object behind one poisonable mutex.
#pragma once

#include "core/poison_lock.hpp"

#include <string>

namespace velmora {

struct ClipboardWatcherData {
    bool running = false;      // the loop is wanted; set by start, cleared by stop
    std::string last_content;  // last accepted clipboard text (trimmed); never cleared
};

// The managed service; starts stopped with no text. Nothing starts the loop at program start.
class ClipboardWatcher : public Guarded<ClipboardWatcherData> {
public:
    ClipboardWatcher() : Guarded<ClipboardWatcherData>() {}
};

}  // namespace velmora
