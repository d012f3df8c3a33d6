// RunningBuild: the version stamp of the running program as the self-updater compares it, handed
// in as a managed service by the application (which owns the stamp).
#pragma once

#include <string>

namespace velmora {

struct RunningBuild {
    std::string version;  // e.g. "20260427-1558"
};

}  // namespace velmora
