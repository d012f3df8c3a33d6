// Bundle archive listing through libarchive (the same reader the extraction uses, so the check and
// the unpacking see the same members), then the members checked against the bundle directory.
#include "update/archive_check.hpp"

#include "update/archive_reader.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <unordered_map>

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

// The archive's symbolic links as a tree of path parts: whether a path passes through one of them
// is answered in one walk along its parts, linear in its length however deep it goes.
class LinkTree {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    LinkTree() : nodes_(1) {}

    void add(const std::vector<std::string>& parts) {
        std::size_t at = 0;
        for (const auto& part : parts) {
            auto [it, inserted] = nodes_[at].children.try_emplace(part, nodes_.size());
            if (inserted) nodes_.emplace_back();
            at = it->second;
        }
        nodes_[at].link = true;
    }

    // The node of `part` below `at` (kNone when there is none, or `at` is kNone).
    std::size_t child(std::size_t at, const std::string& part) const {
        if (at == kNone) return kNone;
        auto it = nodes_[at].children.find(part);
        return it == nodes_[at].children.end() ? kNone : it->second;
    }
    bool is_link(std::size_t at) const { return at != kNone && nodes_[at].link; }

    // True when a proper prefix of `parts` is one of the links.
    bool passes_through(const std::vector<std::string>& parts) const {
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            at = child(at, parts[i]);
            if (at == kNone) return false;
            if (nodes_[at].link) return true;
        }
        return false;
    }

private:
    struct Node {
        std::unordered_map<std::string, std::size_t> children;
        bool link = false;
    };
    std::vector<Node> nodes_;
};

// A symbolic link's target, resolved from the link's directory, stays inside and passes through
// none of the archive's links on the way.
bool link_target_inside(const std::vector<std::string>& link_parts, const std::string& target, const LinkTree& links) {
    if (target.empty() || target.front() == '/') return false;
    // The way from the bundle directory to where the target leads, as nodes of the link tree.
    std::vector<std::size_t> at{0};
    for (std::size_t i = 0; i + 1 < link_parts.size(); ++i) at.push_back(links.child(at.back(), link_parts[i]));
    std::vector<std::string> steps;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        std::string part = target.substr(start, end - start);
        if (!part.empty() && part != ".") steps.push_back(std::move(part));
        start = end + 1;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] == "..") {
            if (at.size() == 1) return false;
            at.pop_back();
            continue;
        }
        at.push_back(links.child(at.back(), steps[i]));
        if (i + 1 < steps.size() && links.is_link(at.back())) return false;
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

std::string unsafe_member_text(const std::string& name) {
    const std::string prefix = "Bundle enthält unzulässige Einträge: ";
    if (name.size() <= kMaxMemberPath) return prefix + name;
    std::size_t cut = 100;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    return prefix + name.substr(0, cut) + "… (Pfad mit " + std::to_string(name.size()) +
           " Bytes, länger als die Grenze des Systems von " + std::to_string(kMaxMemberPath) + " Bytes)";
}

Result<std::vector<ArchiveMember>> list_tar_gz(const ArchiveSource& archive) {
    auto reader = open_bundle_reader(archive);
    if (!reader) return std::move(reader).take_error();
    std::vector<ArchiveMember> members;
    for (;;) {
        archive_entry* entry = nullptr;
        auto next = next_bundle_member(reader->get(), &entry);
        if (!next) return std::move(next).take_error();
        if (!*next) break;
        ArchiveMember member = member_of(entry);
        // No such path could be made here; refused before the rest is read.
        if (member.name.size() > kMaxMemberPath) return Err{unsafe_member_text(member.name)};
        if (member.link.size() > kMaxMemberPath) return Err{unsafe_member_text(member.name)};
        members.push_back(std::move(member));
        if (archive_read_data_skip(reader->get()) != ARCHIVE_OK)
            return Err{"Bundle-Archiv nicht lesbar: " + archive_error_text(reader->get())};
    }
    return members;
}

std::optional<std::string> first_unsafe_member(const std::vector<ArchiveMember>& members) {
    LinkTree links;
    for (const auto& m : members) {
        if (m.type != '2') continue;
        if (auto parts = relative_parts(m.name); parts && !parts->empty()) links.add(*parts);
    }
    for (const auto& m : members) {
        if (m.name.size() > kMaxMemberPath || m.link.size() > kMaxMemberPath) return m.name;
        auto parts = relative_parts(m.name);
        if (!parts || links.passes_through(*parts)) return m.name;
        switch (m.type) {
            case '0':
            case '\0':
            case '7':
            case '5':
                if (parts->empty() && m.type != '5') return m.name;
                break;
            case '1': {
                auto target = relative_parts(m.link);
                if (parts->empty() || !target || target->empty() || links.passes_through(*target)) return m.name;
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

Status check_bundle_archive(const ArchiveSource& archive) {
    auto members = list_tar_gz(archive);
    if (!members) return Err{members.error()};
    if (auto bad = first_unsafe_member(*members)) return Err{unsafe_member_text(*bad)};
    return ok_status();
}

}  // namespace velmora
