// The start-up clean-up of abandoned update files: the folders and name prefixes, the process-id
// test that keeps what a running instance is still writing, and the removals with their log lines.
#include "update/update_leftovers.hpp"

#include "core/temporary_directory.hpp"
#include "update/bundle_update.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <system_error>

namespace velmora {

namespace {

namespace fs = std::filesystem;

bool process_runs(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<LeftoverPlace> update_leftover_places(const fs::path& cache_dir, const EnvLookup& env) {
    std::vector<LeftoverPlace> places;
    if (!cache_dir.empty()) places.push_back({cache_dir, kDownloadTempPrefix});
    places.push_back({temporary_directory(env("TMPDIR")), kBundleArchivePrefix});
    if (auto home = env("HOME"); home && !home->empty()) {
        const fs::path bundle_dir = fs::path(*home) / ".local/share/velmora";
        std::set<fs::path> beside{bundle_dir.parent_path()};
        std::error_code ec;
        if (auto resolved = fs::canonical(bundle_dir, ec); !ec) beside.insert(resolved.parent_path());
        for (const auto& dir : beside) places.push_back({dir, kBundleStagingPrefix});
    }
    return places;
}

bool is_abandoned_leftover(const std::string& name, const char* prefix) {
    const std::size_t plen = std::strlen(prefix);
    if (name.size() <= plen || name.compare(0, plen, prefix) != 0) return false;
    const std::string rest = name.substr(plen);
    const bool archive = std::strcmp(prefix, kBundleArchivePrefix) == 0;
    if (archive && !ends_with(rest, ".tar.gz")) return false;
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    const bool with_pid = digits > 0 && digits < rest.size() &&
                          (rest[digits] == '-' || (archive && rest.compare(digits, std::string::npos, ".tar.gz") == 0));
    if (!with_pid) return !archive;  // a name of an earlier build, which wrote no process id
    return !process_runs(std::stol(rest.substr(0, digits)));
}

std::size_t remove_update_leftovers(const std::vector<LeftoverPlace>& places, std::ostream& log) {
    std::size_t removed = 0;
    for (const auto& place : places) {
        std::error_code ec;
        fs::directory_iterator it(place.dir, ec), end;
        if (ec) continue;  // no such folder: nothing was left there
        for (; it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!is_abandoned_leftover(name, place.prefix)) continue;
            // Files of the previous bundle that an update moved aside and could not put back are
            // the only copies left: such a staging folder stays, and the log says where it is.
            std::error_code old_ec;
            if (std::strcmp(place.prefix, kBundleStagingPrefix) == 0 && !fs::is_empty(it->path() / "old", old_ec) &&
                !old_ec) {
                log << "⚠️ Update-Rest bleibt erhalten, er enthält Dateien des bisherigen Bundles: "
                    << it->path().string() << std::endl;
                continue;
            }
            std::error_code rm;
            fs::remove_all(it->path(), rm);  // never follows a link
            if (rm) {
                log << "⚠️ Update-Rest konnte nicht entfernt werden: " << it->path().string() << ": "
                    << rm.message() << std::endl;
            } else {
                log << "🧹 Update-Rest entfernt: " << it->path().string() << std::endl;
                ++removed;
            }
        }
        if (ec)
            log << "⚠️ Update-Reste in " << place.dir.string() << " nicht vollständig geprüft: " << ec.message()
                << std::endl;
    }
    return removed;
}

}  // namespace velmora
