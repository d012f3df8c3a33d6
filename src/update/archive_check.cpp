// Bundle archive listing through libarchive (the same reader the extraction uses, so the check and
// the unpacking see the same members), then the members checked against the bundle directory.
#include "update/archive_check.hpp"

#include "update/archive_reader.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <set>

namespace velmora {

namespace {

// The parts of a member path, "." and empty parts dropped; nullopt for an absolute path or one
// with a ".." part.
std::optional<std::vector<std::string>> relative_parts(const std::string& path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// True when a proper prefix of `parts` is one of the archive's symbolic links.
bool passes_through_link(const std::vector<std::string>& parts, const std::set<std::string>& links) {
    for (std::size_t n = 1; n < parts.size(); ++n)
        if (links.count(join(parts, n))) return true;
    return false;
}

// A symbolic link's target, resolved from the link's directory, stays inside and passes through
// none of the archive's links on the way.
bool link_target_inside(const std::vector<std::string>& link_parts, const std::string& target,
                        const std::set<std::string>& links) {
    if (target.empty() || target.front() == '/') return false;
    std::vector<std::string> at(link_parts.begin(), link_parts.end() - 1);
    std::size_t start = 0;
    std::vector<std::string> steps;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        std::string part = target.substr(start, end - start);
        if (!part.empty() && part != ".") steps.push_back(std::move(part));
        start = end + 1;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(steps[i]);
        if (i + 1 < steps.size() && links.count(join(at, at.size()))) return false;
    }
    return true;
}

}  // namespace

char member_kind(archive_entry* entry) {
    if (archive_entry_hardlink(entry)) return '1';
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG: return '0';
        case AE_IFDIR: return '5';
        case AE_IFLNK: return '2';
        case AE_IFCHR: return '3';
        case AE_IFBLK: return '4';
        case AE_IFIFO: return '6';
        default: return '?';
    }
}

ArchiveMember member_of(archive_entry* entry) {
    ArchiveMember m;
    m.type = member_kind(entry);
    const char* name = archive_entry_pathname(entry);
    m.name = name ? name : "";
    const char* link = m.type == '1'   ? archive_entry_hardlink(entry)
                       : m.type == '2' ? archive_entry_symlink(entry)
                                       : nullptr;
    if (link) m.link = link;
    return m;
}

Result<std::vector<ArchiveMember>> list_tar_gz(std::string_view archive) {
    auto reader = open_bundle_reader(archive);
    if (!reader) return std::move(reader).take_error();
    std::vector<ArchiveMember> members;
    for (;;) {
        archive_entry* entry = nullptr;
        auto next = next_bundle_member(reader->get(), &entry);
        if (!next) return std::move(next).take_error();
        if (!*next) break;
        members.push_back(member_of(entry));
        if (archive_read_data_skip(reader->get()) != ARCHIVE_OK)
            return Err{"Bundle-Archiv nicht lesbar: " + archive_error_text(reader->get())};
    }
    return members;
}

std::optional<std::string> first_unsafe_member(const std::vector<ArchiveMember>& members) {
    std::set<std::string> links;
    for (const auto& m : members) {
        if (m.type != '2') continue;
        if (auto parts = relative_parts(m.name); parts && !parts->empty()) links.insert(join(*parts, parts->size()));
    }
    for (const auto& m : members) {
        auto parts = relative_parts(m.name);
        if (!parts || passes_through_link(*parts, links)) return m.name;
        switch (m.type) {
            case '0':
            case '\0':
            case '7':
            case '5':
                if (parts->empty() && m.type != '5') return m.name;
                break;
            case '1': {
                auto target = relative_parts(m.link);
                if (parts->empty() || !target || target->empty() || passes_through_link(*target, links)) return m.name;
                break;
            }
            case '2':
                if (parts->empty() || !link_target_inside(*parts, m.link, links)) return m.name;
                break;
            default:  // devices, FIFOs and kinds tar would unpack in ways of its own
                return m.name;
        }
    }
    return std::nullopt;
}

Status check_bundle_archive(std::string_view archive) {
    auto members = list_tar_gz(archive);
    if (!members) return Err{members.error()};
    if (auto bad = first_unsafe_member(*members)) return Err{"Bundle enthält unzulässige Einträge: " + *bad};
    return ok_status();
}

}  // namespace velmora
