// What update runs that ended abruptly (a kill, a crash, a removal that failed) left behind, found
// and removed at start: private download files in the cache directory, bundle archives in the
// temporary directory and staging directories beside the bundle directory. Only the program's own
// names are touched, and only when the process named in them no longer runs.
#pragma once

#include "core/env.hpp"

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <vector>

namespace velmora {

// The prefix of a download's private file in the cache directory (".velmora-download-{pid}-XXXXXX").
inline constexpr const char* kDownloadTempPrefix = ".velmora-download-";

// The folders that hold such leftovers and the name prefix looked for in each.
struct LeftoverPlace {
    std::filesystem::path dir;
    const char* prefix;
};

// The cache directory (when known), the temporary directory (TMPDIR, else /tmp) and the folders
// beside the bundle directory of HOME (and beside the folder it leads to, when it is a link).
std::vector<LeftoverPlace> update_leftover_places(const std::filesystem::path& cache_dir, const EnvLookup& env);

// True for a leftover's name after `prefix`: "{pid}-{rest}" or "{pid}.tar.gz" of a process that has
// ended, or a name without a process id (from builds that wrote none).
bool is_abandoned_leftover(const std::string& name, const char* prefix);

// Removes the abandoned leftovers; each removal and each failed one is written to `log`. A staging
// folder that still holds files of the previous bundle (in its "old" folder) stays and is logged.
// Answers how many were removed.
std::size_t remove_update_leftovers(const std::vector<LeftoverPlace>& places, std::ostream& log);

}  // namespace velmora
