// The extraction: the bundle reader, libarchive's disk writer with its secure flags, member names
// placed below the (link-free, resolved) target directory.
#include "update/archive_extract.hpp"

#include "update/archive_check.hpp"
#include "update/archive_reader.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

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

}  // namespace

Status extract_bundle_archive(std::string_view bytes, const std::filesystem::path& dir_in) {
    std::error_code ec;
    // The writer refuses any link on a member's path, so the directory's own path is resolved first.
    const std::filesystem::path dir = std::filesystem::canonical(dir_in, ec);
    if (ec) return Err{"Bundle-Entpacken fehlgeschlagen: " + ec.message()};

    auto reader = open_bundle_reader(bytes);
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

        archive_entry_set_pathname(entry, (dir / member.name).c_str());
        if (member.type == '1') archive_entry_set_hardlink(entry, (dir / member.link).c_str());
        auto failed = [&](archive* a) {
            return Err{"Bundle-Entpacken fehlgeschlagen: " + member.name + ": " + archive_error_text(a)};
        };
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return failed(writer.get());
        if (member.type == '0' && archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int r = archive_read_data_block(reader->get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN) return Err{"Bundle-Archiv nicht lesbar: " + archive_error_text(reader->get())};
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                    return failed(writer.get());
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return failed(writer.get());
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        return Err{"Bundle-Entpacken fehlgeschlagen: " + archive_error_text(writer.get())};
    return ok_status();
}

}  // namespace velmora
