// The atomic file replace on owned descriptors; see atomic_file.hpp.
#include "core/atomic_file.hpp"

#include "core/fd_write.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace velmora {

namespace {

// Joins eight random hex digits with the low 16 bits of a process-wide counter, so calls from
// several threads get different counter parts until it wraps after 65536 names.
std::string random_suffix() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08x%04x", rd(), counter.fetch_add(1) & 0xffff);
    return buf;
}

}  // namespace

std::optional<AtomicWriteFailure> replace_file_atomically(const std::string& target, std::string_view content,
                                                          const AtomicWriteOptions& options) {
    using Stage = AtomicWriteFailure::Stage;
    const auto slash = target.find_last_of('/');
    // "/etc/app.conf" splits into "/etc" and "app.conf", a bare "notes" uses ".", and "/x" keeps
    // "/" as its directory.
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    std::string tmp;
    UniqueFd fd;
    // Only a name collision is worth another try; an error such as a missing directory would hit
    // each new name too.
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        tmp = (dir == "/" ? "" : dir) + "/." + base + ".velmora-" + random_suffix();
        fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) return AtomicWriteFailure{Stage::TempFile, errno};

    // The caller's errno arrives by value, so the close and unlink here cannot overwrite the
    // reported error.
    auto abandon = [&](Stage stage, int err) {
        fd.reset();
        ::unlink(tmp.c_str());
        return AtomicWriteFailure{stage, err};
    };
    if (options.owner && ::fchown(fd.get(), options.owner->first, options.owner->second) != 0)
        return abandon(Stage::Owner, errno);
    // The mode is set after the owner because changing ownership can clear the set-user-ID and
    // set-group-ID bits.
    if (options.mode && ::fchmod(fd.get(), *options.mode) != 0) return abandon(Stage::Write, errno);
    if (int err = options.write ? options.write(fd.get(), content) : write_all(fd.get(), content))
        return abandon(Stage::Write, err);
    // Content is synced before the rename; otherwise a crash could leave the target's name
    // pointing at incomplete data.
    if (::fsync(fd.get()) != 0) return abandon(Stage::Write, errno);
    // Some file systems report write errors only at close, so its result decides whether the
    // rename may go ahead.
    if (int err = fd.close()) return abandon(Stage::Write, err);
    if (options.before_rename && !options.before_rename()) return abandon(Stage::Abandoned, 0);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon(Stage::Write, errno);
    // The rename is durable once the directory entry is on disk.
    if (UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir_fd) ::fsync(dir_fd.get());
    return std::nullopt;
}

}  // namespace velmora
