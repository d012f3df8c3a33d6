// The listing check of a bundle archive (gzip-compressed tar) before anything of it is unpacked:
// every member must stay inside the directory it is unpacked into.
#pragma once

#include "core/result.hpp"
#include "update/archive_reader.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct archive_entry;

namespace velmora {

// One member as the archive names it (after long-name and pax records are applied).
struct ArchiveMember {
    char type = '0';   // the tar type flag ('0' file, '5' directory, '1' hard link, '2' symbolic link, ...)
    std::string name;  // as stored, e.g. "package/index.js" or "./lib/"
    std::string link;  // target of a link member
};

// The kind of a member as a tar type flag ('0', '5', '1', '2', '3', '4', '6'; '?' for anything else)
// and the member itself.
char member_kind(archive_entry* entry);
ArchiveMember member_of(archive_entry* entry);

// The longest member or link name a bundle may hold: the system's path limit (PATH_MAX less its NUL).
inline constexpr std::size_t kMaxMemberPath = 4095;

// "Bundle enthält unzulässige Einträge: {name}", a name over kMaxMemberPath shown by its first 100
// bytes and its length.
std::string unsafe_member_text(const std::string& name);

// The members of a gzip-compressed tar archive in their order, or why it cannot be read
// ("Bundle-Archiv nicht lesbar: {cause}"). Several gzip members in a row are read as one stream.
// A member whose name or link is longer than kMaxMemberPath ends the listing at once with
// unsafe_member_text.
Result<std::vector<ArchiveMember>> list_tar_gz(const ArchiveSource& archive);

// The first member that could write outside the bundle directory, or nothing: a name that is
// absolute or has a ".." part, a path that passes through one of the archive's own symbolic links,
// a hard link naming such a path, a symbolic link that is absolute or leads out of the directory,
// a device or FIFO, or any kind of member other than files, directories and links. Linear in the
// total length of the names.
std::optional<std::string> first_unsafe_member(const std::vector<ArchiveMember>& members);

// Both together: fails with "Bundle-Archiv nicht lesbar: {cause}" or
// "Bundle enthält unzulässige Einträge: {name}".
Status check_bundle_archive(const ArchiveSource& archive);

}  // namespace velmora
