// The extraction: the bundle reader, libarchive's disk writer with its secure flags for directories
// and links, member names placed below the (link-free, resolved) target directory. The bytes of
// regular files are written here, through descriptors whose every write and close is checked: the
// disk writer reports a failed write as a mere warning and never checks the close.
#include "update/archive_extract.hpp"

#include "update/archive_check.hpp"
#include "update/archive_reader.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

struct ArchiveWriteFree {
    void operator()(archive* a) const {
        if (a) archive_write_free(a);
    }
};

bool has_dot_dot(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

bool safe_name(const std::string& name) { return !name.empty() && name.front() != '/' && !has_dot_dot(name); }

// Writes all of `data` at `offset`, retrying on EINTR and after short writes: 0 or the errno (EFBIG,
// ENOSPC, EIO, ...). A write that makes no progress counts as a full disk.
int write_all_at(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return 0;
}

// The directory `parts` names below `root`, opened one part at a time without following a link;
// missing parts are made (as tar makes them).
Result<UniqueFd> open_parent(int root, const std::vector<std::string>& parts) {
    UniqueFd at(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!at) return Err{os_error_text(errno)};
    for (const auto& part : parts) {
        if (::mkdirat(at.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return Err{os_error_text(errno)};
        UniqueFd next(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return Err{os_error_text(errno)};
        at = std::move(next);
    }
    return at;
}

std::vector<std::string> name_parts(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// One regular file member: created (or replaced, for a name that comes twice) below `root`, its
// data written block by block, its size, mode and time set, and the close checked.
Status write_regular_file(archive* reader, archive_entry* entry, int root, const std::string& name) {
    auto failed = [&](const std::string& cause) {
        return Err{"Bundle-Entpacken fehlgeschlagen: " + name + ": Schreibfehler: " + cause};
    };
    std::vector<std::string> parts = name_parts(name);
    if (parts.empty()) return Err{"Bundle enthält unzulässige Einträge: " + name};
    const std::string leaf = parts.back();
    parts.pop_back();
    auto parent = open_parent(root, parts);
    if (!parent) return Err{"Bundle-Entpacken fehlgeschlagen: " + name + ": " + parent.error()};
    // Whatever stood under the name goes first, so no link left there is written through.
    if (::unlinkat(parent->get(), leaf.c_str(), 0) != 0 && errno != ENOENT)
        return Err{"Bundle-Entpacken fehlgeschlagen: " + name + ": " + os_error_text(errno)};
    const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;  // never writable by others
    UniqueFd fd(::openat(parent->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return Err{"Bundle-Entpacken fehlgeschlagen: " + name + ": " + os_error_text(errno)};

    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return Err{"Bundle-Archiv nicht lesbar: " + archive_error_text(reader)};
        if (int err = write_all_at(fd.get(), static_cast<const char*>(block), size, static_cast<off_t>(offset)))
            return failed(os_error_text(err));
    }
    // Holes at the end of a sparse member: the file gets its full length.
    if (::ftruncate(fd.get(), static_cast<off_t>(archive_entry_size(entry))) != 0) return failed(os_error_text(errno));
    if (::fchmod(fd.get(), mode) != 0) return failed(os_error_text(errno));
    if (archive_entry_mtime_is_set(entry)) {
        const timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
        ::futimens(fd.get(), times);  // a time that cannot be set changes nothing of the bundle's content
    }
    if (int err = fd.close()) return failed(os_error_text(err));
    return ok_status();
}

}  // namespace

Status extract_bundle_archive(const ArchiveSource& source, const std::filesystem::path& dir_in) {
    std::error_code ec;
    // The writer refuses any link on a member's path, so the directory's own path is resolved first.
    const std::filesystem::path dir = std::filesystem::canonical(dir_in, ec);
    if (ec) return Err{"Bundle-Entpacken fehlgeschlagen: " + ec.message()};

    UniqueFd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return Err{"Bundle-Entpacken fehlgeschlagen: " + os_error_text(errno)};

    auto reader = open_bundle_reader(source);
    if (!reader) return std::move(reader).take_error();
    std::unique_ptr<archive, ArchiveWriteFree> writer(archive_write_disk_new());
    // The member names are made absolute below `dir` here, after they were checked to be relative
    // and free of "..": the writer's own refusal of absolute names would refuse them all.
    archive_write_disk_set_options(
        writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_TIME);

    for (;;) {
        archive_entry* entry = nullptr;
        auto next = next_bundle_member(reader->get(), &entry);
        if (!next) return std::move(next).take_error();
        if (!*next) break;
        const ArchiveMember member = member_of(entry);
        const bool kind_ok = member.type == '0' || member.type == '5' || member.type == '1' || member.type == '2';
        if (!kind_ok || !safe_name(member.name) || (member.type == '1' && !safe_name(member.link)))
            return Err{"Bundle enthält unzulässige Einträge: " + member.name};

        if (member.type == '0') {
            if (auto written = write_regular_file(reader->get(), entry, root.get(), member.name); !written)
                return written;
            continue;
        }
        archive_entry_set_pathname(entry, (dir / member.name).c_str());
        if (member.type == '1') archive_entry_set_hardlink(entry, (dir / member.link).c_str());
        auto failed = [&](archive* a) {
            return Err{"Bundle-Entpacken fehlgeschlagen: " + member.name + ": " + archive_error_text(a)};
        };
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return failed(writer.get());
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return failed(writer.get());
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        return Err{"Bundle-Entpacken fehlgeschlagen: " + archive_error_text(writer.get())};
    return ok_status();
}

}  // namespace velmora
