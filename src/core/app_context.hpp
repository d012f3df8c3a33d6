// AppContext: what every handler can reach: the managed services, the event broadcast, the worker
// pool, the desktop seams and the application's directories.
#pragma once

#include "core/events.hpp"
#include "core/platform.hpp"
#include "core/services.hpp"

#include <filesystem>

namespace velmora {

class WorkerPool;

struct AppContext {
    Services services;
    EventSink* events = nullptr;
    WorkerPool* pool = nullptr;
    UriLauncher* launcher = nullptr;
    DialogProvider* dialogs = nullptr;
    std::filesystem::path data_dir;   // per-user application data directory (set by the setup hook)
    std::filesystem::path cache_dir;  // per-user application cache directory
    bool automation = false;          // VELMORA_AUTOMATION=1
};

}  // namespace velmora
